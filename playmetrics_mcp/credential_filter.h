// Keeps credentials out of tool results: the service answers some reads with
// session tokens or keys beside the profile (GET /auth/status carries the
// session token), and a tool result goes to an AI client and its model.
#pragma once

#include "common/json_text.h"

namespace orvane {

// The text that stands in for a hidden value.
inline constexpr const char* HIDDEN_VALUE = "(hidden)";

// Replaces, at any depth, the value of every object member named token,
// idToken, refreshToken, accessToken, access_key, accessKey or password by
// HIDDEN_VALUE; the member keeps its place. Walks without recursion, so any
// depth is safe. Never throws (beyond allocation).
void hide_credentials(json& value);

}  // namespace orvane
