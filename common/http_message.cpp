/*
 * Looks up request headers by name, ignoring case; has_header tells an absent header from an empty
 * one, which header returns alike.
 */
#include "common/http_message.h"

#include "common/text.h"

namespace orvane {

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return value;
  }
  return "";
}

bool HttpRequest::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return true;
  }
  return false;
}

}  // namespace orvane
