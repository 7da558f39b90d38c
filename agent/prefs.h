// The manager's standing drafting preferences (name, tone, facts about the
// team, things never to write, and an optional monthly limit on the AI's
// estimated spend) and the TEAM PREFERENCES block they become, plus the
// "Desktop notifications" switch ("desktop_notifications": "on" or "off";
// anything else reads as "on"), which the block leaves out.
//
// The file is the configured preferences path (PLAYMETRICS_PREFS, default
// ~/.playmetrics-prefs.json) mapped through storage_path, so each account has
// its own. Reads never fail and give exactly the keys, in the order of
// PREFS_DEFAULT (the limit as dollars and cents, "5.00", or "" for none or
// for a text that is not an amount; see agent/ai_spend.h), trimmed and cut to
// their read limits (counted in code points). Saves merge a patch, keep values
// at full length, replace the file
// atomically and set it to 0600. Thread-safe; concurrent saves: last wins.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "storage/storage.h"

namespace orvane::agent {

// The tones a draft may take, in the order the status route publishes.
inline constexpr std::array<std::string_view, 3> PREF_TONES = {"warm", "plain", "brief"};

// Read limits in code points.
inline constexpr std::size_t PREF_NAME_LIMIT = 80;
inline constexpr std::size_t PREF_FACTS_LIMIT = 1500;
inline constexpr std::size_t PREF_AVOID_LIMIT = 800;

// {"manager_name": "", "tone": "plain", "team_facts": "", "avoid": "",
//  "desktop_notifications": "on", "ai_monthly_limit": ""}.
const json& PREFS_DEFAULT();

// True for "warm", "plain" and "brief" (exact text).
bool is_pref_tone(const json& value);

// The scoped preferences file.
std::filesystem::path prefs_path(const AgentFiles& files = agent_files());

// The cleaned record; defaults for a missing, unreadable or non-object file.
json load_prefs(const AgentFiles& files = agent_files());

// Merges `patch` (an object; other keys, tones outside PREF_TONES and a
// switch other than "on"/"off" are ignored, null gives "") over the stored record, writes it and
// gives load_prefs() of the result. Throws when the atomic write fails (the old file then stays).
json save_prefs(const json& patch, const AgentFiles& files = agent_files());

// The TEAM PREFERENCES block for a record, or "" when it says nothing beyond
// the defaults. No line break at the end.
std::string prefs_block(const json& prefs);

}  // namespace orvane::agent
