// POST "/api/autostart" {"enabled": true|false}: the Settings page's "Start
// Orvane when I log in" switch. After the trust check and the body rules of
// every POST route; "enabled" must be present and true or false, otherwise 400
// "Invalid start-at-login setting.". true writes the autostart entry for the
// desktop program beside this one (autostart.h), false removes it. Answers 200
// {"ok": true, "background": whether the entry now names this program}; a
// write that fails answers 500 {"ok": false, "error": "Could not change
// Orvane's start at login: <reason>"}, the old entry unchanged. Takes no lock:
// the entry is not shared with the settings file or the dashboard data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/http_message.h"
#include "common/json_text.h"

namespace orvane {

std::optional<std::string> check_autostart_fields(const json& payload);

// `program`: the program the entry runs (desktop_program() for the route).
HttpResponse autostart_answer(const json& payload, const std::filesystem::path& program);

}  // namespace orvane
