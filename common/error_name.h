// How unexpected failures are named where they meet a user or a peer: the
// exception's type name and its message. Pure functions, thread-safe.
#pragma once

#include <exception>
#include <string>

namespace orvane {

// The demangled name of the dynamic type of `error`, whole
// ("std::logic_error", "orvane::finance::FinanceError"): for the error stream.
std::string qualified_error_type_name(const std::exception& error);

// The same without its namespaces or template arguments ("logic_error",
// "FinanceError"): for answers.
std::string error_type_name(const std::exception& error);

// error_type_name(error) + ": " + error.what().
std::string describe_error(const std::exception& error);

}  // namespace orvane
