/*
 * Turns an exception into text in stages, each built on the one before: the demangled type name,
 * its short form, and that form joined with the message.
 */
#include "common/error_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace orvane {

std::string qualified_error_type_name(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

std::string error_type_name(const std::exception& error) {
  std::string name = qualified_error_type_name(error);
  // Template arguments go first: in "a::Box<b::C>" the last "::" is inside the brackets, and
  // cutting there would leave "C>".
  if (const auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

std::string describe_error(const std::exception& error) {
  return error_type_name(error) + ": " + error.what();
}

}  // namespace orvane
