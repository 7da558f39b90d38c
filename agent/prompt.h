// The triage prompt: fixed instructions, the new inbox messages,
// notifications and schedule changes as JSON lines, the coming schedule and
// the previous task list as context, and the answer shape.
//
// Every JSON text in it is one line with ", " and ": " and \uXXXX escapes.
// Message bodies lose their HTML tags, white space runs become one blank, and
// they are cut at 1200 code points; the schedule text is cut at 9000 code
// points and the previous tasks at 3000. Pure apart from reading the clock
// for TODAY (the computer's local date). Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/time_util.h"

namespace orvane::agent {

// The fixed instructions and the required answer shape; each ends with one
// line break.
extern const std::string_view CLASSIFY_RULES;
extern const std::string_view INBOX_SHAPE;

inline constexpr std::size_t PROMPT_BODY_LIMIT = 1200;
inline constexpr std::size_t PROMPT_SCHEDULE_LIMIT = 9000;
inline constexpr std::size_t PROMPT_TASKS_LIMIT = 3000;

// A message body as the prompt shows it: tags replaced by a blank, white
// space runs collapsed to one blank, trimmed, cut to PROMPT_BODY_LIMIT.
std::string prompt_body(std::string_view body);

// The prompt. `messages`: list_messages records with `reply_in_your_thread`;
// `bodies`: message id text -> body text; `notifications`: the watch pass's
// notification records; `schedule`: the dashboard event list; `prev_tasks`:
// the document's tasks object; `schedule_changes`: change records (null:
// none); `prefs`: a preferences record (null: none). Non-list values of the
// three lists count as empty.
std::string build_prompt(std::string_view team, std::string_view club, const json& messages,
                         const json& bodies, const json& notifications, const json& schedule,
                         const json& prev_tasks, const json& schedule_changes = nullptr,
                         const json& prefs = nullptr, const Clock& clock = system_clock());

}  // namespace orvane::agent
