/*
 * Encodes random bytes as text and keeps the first result in a function-local static.
 */
#include "app/session_token.h"

#include "common/crypto.h"

namespace orvane {

std::string make_session_token() { return base64url(random_bytes(32)); }

const std::string& session_token() {
  static const std::string token = make_session_token();
  return token;
}

}  // namespace orvane
