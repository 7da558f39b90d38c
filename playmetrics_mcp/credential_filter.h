// Keeps credentials out of tool results and log lines: the service answers
// some reads with session tokens or keys beside the profile (GET /auth/status
// carries the session token), its error answers may echo them, and a tool
// result goes to an AI client and its model.
//
// A member is a credential by the shape of its name, not by a list of names:
// compared case-blind with every "-" and "_" removed, the name is or ends with
// token, password, passwd, secret, apikey, accesskey, authorization, cookie
// or sessionid. So `refresh_token`, `apiKey`, `X-Api-Key` and `PASSWORD` are
// hidden, while names that only count or describe (`token_count`,
// `password_set`, `has_key`, `tokens`) stay readable.
// Pure functions; thread-safe.
#pragma once

#include <string_view>

#include "common/json_text.h"

namespace orvane {

// The text that stands in for a hidden value.
inline constexpr const char* HIDDEN_VALUE = "(hidden)";

// True when a member of this name holds a credential (the rule above).
bool is_credential_name(std::string_view name);

// Replaces, at any depth, the value of every object member whose name is a
// credential's by HIDDEN_VALUE; the member keeps its place. Walks without
// recursion, so any depth is safe. Never throws (beyond allocation).
void hide_credentials(json& value);

}  // namespace orvane
