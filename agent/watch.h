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

#include <string>

#include "agent/ai_client.h"
#include "agent/team_service.h"
#include "agent/watch_decision.h"
#include "common/json_text.h"
#include "common/time_util.h"
#include "storage/storage.h"

namespace orvane::agent {

// Runs one pass: merges the settings file, signs in with a new client (writes
// only as the settings allow) and runs `watch_pass` over it. `ai` null: the
// configured model (AnthropicClient). Gives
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

// Who the pass runs for, read once by the caller from the settings.
struct WatchIdentity {
  std::string manager_email;  // PLAYMETRICS_EMAIL
  std::string account_scope;  // account_scope()
};

// One pass over the given edges: fetches through `service`, decides with the
// functions of watch_decision.h, asks `ai` once when something is new, lets
// `auto_send_actions` deliver what it allows, then writes the document and
// the state under `files`. Results and errors as run_watch.
json watch_pass(bool reset, TeamService& service, AiClient& ai, const WatchIdentity& identity,
                const Clock& clock, const AgentFiles& files);

// The ids visible now (14 days back), each list cut to WATCH_SEEN_LIMIT. A
// listing that fails with ApiError gives an empty list. With a non-null
// `team_id`, a notification tagged for another team (extra.team_id, compared
// as a value) is left out.
CurrentIds current_ids(TeamService& service, const json& team_id,
                       const Clock& clock = system_clock());

}  // namespace orvane::agent
