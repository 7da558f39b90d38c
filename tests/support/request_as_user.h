// Sends one request to a loopback port from a forked child process running
// as another user (tests that run as root), to show what another account on
// the same computer gets: the bytes read until the server closed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace orvane::testing {

// Whether this process may switch users (runs as root).
bool can_switch_users();

// `request` sent to 127.0.0.1:`port` as `uid` (none: this process's own
// user); everything read until the server closed or 20 s passed, or
// std::nullopt when the child could not switch, connect or report.
std::optional<std::string> request_as_user(int port, std::optional<uid_t> uid,
                                           const std::string& request);

}  // namespace orvane::testing
