// The watch pass: what arrived since the previous check (inbox messages,
// PlayMetrics notifications, schedule changes found by comparing the schedule
// with its last snapshot), triaged by the model in one call into drafted
// team messages, tasks, information and noise, merged into the dashboard
// data document without touching what the dashboard feed wrote, with
// permitted team messages sent automatically; then the watch state advances
// so nothing is triaged twice.
//
// A first run (no baseline, or a state of another team) or `reset` sets the
// baseline: it records what is visible now as seen, takes the schedule
// snapshot, empties the queue and calls no model. A check with nothing new
// saves the state, prunes stale drafts and calls no model.
//
// A pass that fails after the baseline writes neither the document nor the
// state, so the next check offers the same items again (automatic deliveries
// made before the failure are guarded by the delivery ledger).
//
// Not thread-safe by itself: callers in the local app hold the feed lock
// around the whole call; the command line runs it in its own process.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "agent/ai_client.h"
#include "common/json_text.h"
#include "common/time_util.h"
#include "storage/storage.h"

namespace orvane {
class PlayMetricsClient;
}

namespace orvane::agent {

inline constexpr long WATCH_LOOKBACK_SECONDS = 259200;   // 3 days
inline constexpr long WATCH_BASELINE_SECONDS = 1209600;  // 14 days
inline constexpr int WATCH_MESSAGE_LIMIT = 100;
inline constexpr std::size_t WATCH_SEEN_LIMIT = 800;
inline constexpr std::size_t NOTIFICATION_BODY_LIMIT = 600;
inline constexpr int WATCH_MAX_TOKENS = 4096;

inline constexpr const char* INVALID_ACTIONS_MESSAGE =
    "AI returned invalid actions; no messages sent. Check again to retry drafting.";

// Runs one pass. `ai` null: the configured model (AnthropicClient). Gives
//   baseline:    {status "baseline_set", message}
//   nothing new: {status "ok", new_messages 0, notifications 0,
//                 schedule_changes 0, actions, stale_dropped, filtered 0, message}
//   AI pass:     {status "ok", new_messages, notifications, schedule_changes,
//                 actions, stale_dropped, filtered, data_path}
// Throws AgentError ("No team is available on this account. Existing watch
// history was not changed.", the AI client's errors, INVALID_ACTIONS_MESSAGE,
// an answer that is not a JSON object), ApiError from the service, and the
// AI client's other failures (unparseable reply, transport) unchanged; file
// errors from the final writes.
json run_watch(bool reset = false, AiClient* ai = nullptr, const Clock& clock = system_clock(),
               const AgentFiles& files = agent_files());

struct CurrentIds {
  json messages = json::array();       // message ids (texts), listing order
  json notifications = json::array();  // this team's notification ids (texts)
};

// The ids visible now (14 days back), each list cut to WATCH_SEEN_LIMIT. A
// listing that fails with ApiError gives an empty list. With a non-null
// `team_id`, a notification tagged for another team (extra.team_id, compared
// as a value) is left out.
CurrentIds current_ids(PlayMetricsClient& client, const json& team_id,
                       const Clock& clock = system_clock());

// The notification record the prompt shows: {id, date, title, context, body
// (tags removed, white space collapsed, cut to NOTIFICATION_BODY_LIMIT), from}.
json notification_record(const json& notification);

// Checks the answer's "actions" (absent: []) against the processed ids
// (texts of the new message ids, notification ids and change keys). Gives
// the list, or throws AgentError(INVALID_ACTIONS_MESSAGE).
json validate_actions(const json& answer, const std::vector<std::string>& processed);

}  // namespace orvane::agent
