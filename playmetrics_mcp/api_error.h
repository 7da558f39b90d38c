// ApiError: the service layer's recoverable failure. Carries the user's
// sentence, the HTTP status when the failure came from an answer, and the
// parsed answer body (JSON value, text, or null).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "common/json_text.h"

namespace orvane {

class ApiError : public std::runtime_error {
 public:
  explicit ApiError(const std::string& message, std::optional<int> status = std::nullopt,
                    json body = nullptr)
      : std::runtime_error(message), status_(status), body_(std::move(body)) {}

  const std::optional<int>& status() const { return status_; }
  const json& body() const { return body_; }

 private:
  std::optional<int> status_;
  json body_;
};

}  // namespace orvane
