// The decisions of one watch pass, pure: from the account record, the
// previous watch state, what the service listed, the model's answer and now,
// they give the watch state and the dashboard data document to write and the
// result to return. watch.cpp fetches, calls these in the order below and
// saves; nothing here reads a file, the environment or the network.
//
//   watch_team -> state_for_team -> needs_baseline ?
//       baseline_outcome (from current_ids_of and a snapshot)
//   : find_news -> nothing() ? nothing_new_outcome
//   : (prompt) -> answer_object -> stamped_actions -> auto_send_actions (not
//     here: it delivers) -> answer_outcome
//
// `now` is the pass's start in whole epoch seconds; a Clock is taken where
// the local date or a day count is needed. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/events.h"
#include "agent/schedule_snapshot.h"
#include "agent/team_service.h"
#include "common/json_text.h"
#include "common/time_util.h"

namespace orvane::agent {

inline constexpr long WATCH_LOOKBACK_SECONDS = 259200;   // 3 days
inline constexpr long WATCH_BASELINE_SECONDS = 1209600;  // 14 days
inline constexpr int WATCH_MESSAGE_LIMIT = 100;
inline constexpr std::size_t WATCH_SEEN_LIMIT = 800;
inline constexpr std::size_t NOTIFICATION_BODY_LIMIT = 600;
inline constexpr int WATCH_MAX_TOKENS = 4096;

inline constexpr const char* INVALID_ACTIONS_MESSAGE =
    "AI returned invalid actions; no messages sent. Check again to retry drafting.";

// The team a pass works on.
struct WatchTeam {
  json id;                   // the account's first team's id
  json name;                 // its name as the service gives it (null when none)
  std::string club_name;     // the club's name, or ""
  TimeZone tz = nullptr;     // the club's zone (null: the computer's)
  std::string manager_name;  // first and last name, trimmed, lower-cased
};

// The first team of the account record. Throws AgentError("No team is
// available on this account. Existing watch history was not changed.").
WatchTeam watch_team(const json& account);

// `state`, or {} when it names a team other (as text) than `team_id`.
json state_for_team(const json& state, const json& team_id);

// Whether the pass sets the baseline: `reset`, or a state without a truthy
// last_ts.
bool needs_baseline(const json& state, bool reset);

// The previous check: the state's last_ts in whole seconds (0 when it is
// not a number).
long long last_check(const json& state);

// {last_ts: now, last_run: now as ISO UTC, team_id}.
json watch_base(const json& team_id, long long now);

// What a pass saves and gives back. No `document`: the document is not
// written.
struct WatchOutcome {
  json state;
  std::optional<json> document;
  json result;
};

struct CurrentIds {
  json messages = json::array();       // message ids (texts), listing order
  json notifications = json::array();  // this team's notification ids (texts)
};

// The ids of a list_messages and a list_notifications answer (nullopt: that
// listing failed, giving no ids), each list cut to WATCH_SEEN_LIMIT. With a
// non-null `team_id`, a notification tagged for another team (extra.team_id,
// compared as a value) is left out.
CurrentIds current_ids_of(const std::optional<json>& messages,
                          const std::optional<json>& notifications, const json& team_id);

// The baseline: state = base + the ids and the snapshot; the team's
// `document` with empty actions, fyi and filtered and generated_at = now; the
// "baseline_set" result.
WatchOutcome baseline_outcome(const json& base, const CurrentIds& ids,
                              const ScheduleSnapshot& snapshot, json document, long long now);

// What the service listed for one check.
struct WatchListings {
  json messages;                             // the list_messages answer
  std::optional<json> notifications;         // nullopt: the listing failed
  std::optional<ScheduleSnapshot> snapshot;  // nullopt: the calendar read failed
};

// What is new since the previous check.
struct WatchNews {
  json new_messages = json::array();          // unseen, not the manager's, by date
  json notifications = json::array();         // notification records, by date
  json changes = json::array();               // team-worthy change records
  std::set<std::string> own_ids;              // the manager's message ids listed
  ScheduleSnapshot current = json::object();  // the snapshot to store
  json next_state;                            // base + seen lists + current
  bool nothing() const { return new_messages.empty() && notifications.empty() && changes.empty(); }
};

// Compares the listings with `state` (the previous check): new messages
// (not seen, not authored by the manager: direction "sent", the manager's
// e-mail `manager_email` (trimmed, lower-cased) or name), each with
// reply_in_your_thread; this team's unseen notifications as records; the
// team-worthy changes against the stored snapshot (a failed read, or an empty
// calendar after a full one, keeps the stored snapshot and finds none); the
// seen lists and snapshot to store on top of `base`.
WatchNews find_news(const json& state, const WatchTeam& team, const std::string& manager_email,
                    const WatchListings& listings, const json& base, const Clock& clock);

// Nothing new: state = news.next_state; the team's `document` with its
// actions pruned, given only when at least one was dropped; the nothing-new
// result.
WatchOutcome nothing_new_outcome(const WatchNews& news, json document, long long now);

// The ids the answer may draft for: the new messages' ids, the notification
// records' ids and the change keys, as texts.
std::vector<std::string> processed_ids(const WatchNews& news);

// Message id (text) -> body text of a get_message_bodies answer.
json body_map(const json& answer);

// The team's name for the prompt; "(unnamed team)" when it has none.
std::string team_label(const WatchTeam& team);

// The notification record the prompt shows: {id, date, title, context, body
// (tags removed, white space collapsed, cut to NOTIFICATION_BODY_LIMIT), from}.
json notification_record(const json& notification);

// Checks the answer's "actions" (absent: []) against the processed ids.
// Gives the list, or throws AgentError(INVALID_ACTIONS_MESSAGE).
json validate_actions(const json& answer, const std::vector<std::string>& processed);

// The model's reply as a JSON object. Throws extract_json's errors, and
// AgentError when the reply is not an object.
json answer_object(const std::string& reply);

// The answer's validated actions, each stamped drafted_at = now and team_id,
// without the sent_at, delivery_state and auto_sent the model may supply.
// Throws AgentError(INVALID_ACTIONS_MESSAGE).
json stamped_actions(const json& answer, const WatchNews& news, const json& team_id, long long now);

// The AI pass: the queue is `fresh` (the stamped actions after automatic
// sending) followed by the document's earlier actions whose source was not
// processed again and is not the manager's own message, pruned; the
// document takes the queue, the answer's fyi, filtered and (when an object)
// tasks, each task the manager placed held in its list (keep_placed,
// agent/tasks.h), and the team's fields (snapshot = the local date of `clock` when
// the document has none); state = news.next_state; the AI-pass result.
WatchOutcome answer_outcome(const WatchNews& news, json document, const json& answer, json fresh,
                            const WatchTeam& team, const PassContext& context, long long now,
                            const Clock& clock);

}  // namespace orvane::agent
