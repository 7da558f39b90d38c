// The session token: 32 bytes from the cryptographic random source as
// URL-safe Base64 without padding (43 characters). Made once per process on
// first use and held in memory only; the same for every page and request until
// the process ends. Thread-safe.
#pragma once

#include <string>

namespace orvane {

const std::string& session_token();

// A fresh token of the same form (the process token is one of these).
std::string make_session_token();

}  // namespace orvane
