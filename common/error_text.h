// The "kind and message" form of an error for answers and console lines: the
// name of the error's type without namespaces ("ApiError", "runtime_error"),
// a colon, a blank and the error's message. Pure; thread-safe.
#pragma once

#include <exception>
#include <string>

namespace orvane {

// The dynamic type name of `error` without namespaces or template arguments.
std::string error_type_name(const std::exception& error);

// error_type_name(error) + ": " + error.what().
std::string kind_and_message(const std::exception& error);

}  // namespace orvane
