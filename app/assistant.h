// The assistant's operations as the dashboard routes, the status object and
// the background loop call them: one table of functions, so tests can stand a
// fake in for any of them and the routes never reach the assistant another way.
//
// `assistant()` gives the real table (agent/ and the service layer). Each
// member may be called from any thread; the callers hold the feed lock where
// the operation reads and rewrites the dashboard data document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/json_text.h"

namespace orvane {

struct Assistant {
  // Feed refresh and watch pass; each gives its result object and throws the
  // service's ApiError, the assistant's error or a file error.
  std::function<json(bool reset)> build_feed;
  std::function<json(bool reset)> run_watch;
  // Whether an AI endpoint (key or relay) is configured now.
  std::function<bool()> ai_configured;

  // The action lifecycle.
  std::function<std::string(const json& action)> action_revision;
  std::function<bool(const json& action)> team_action;
  // Whether the manager may send `action` from here: a whole-team draft, a
  // reply, the manager's own message or a reminder (the dashboard's
  // can_send). Unset: team_action stands in.
  std::function<bool(const json& action)> sendable_action;
  // Who a reply or reminder would go to now, from PlayMetrics:
  // {"to": [names], "missing": [names]}; throws the sentence for the manager
  // (AgentError) or the service's ApiError.
  std::function<json(const json& action)> preview_addressees;
  // Whether `action` survives the stale-draft pruning against the watch
  // state's schedule snapshot at `now` (it may stamp drafted_at in place).
  std::function<bool(json& action, const json& schedule_snap, std::int64_t now)> still_fresh;
  // Sends `text` for `action`, recording the delivery state in the action
  // itself; gives the send tool's result; throws on failure.
  std::function<json(json& action, const std::string& text)> deliver_action;
  // The manager's "It was not sent: send it now" after a look found nothing:
  // a new attempt that names the uncertain one; throws like deliver_action.
  std::function<json(json& action, const std::string& text)> resend_action;
  // Brings the document's actions in line with the delivery ledger; gives
  // how many changed.
  std::function<std::size_t(json& document)> reconcile_deliveries;
  // Looks for the action's uncertain attempt in PlayMetrics and records the
  // outcome on it: "found", "not found", "could not check" or "not needed".
  std::function<std::string(json& action)> verify_delivery;
  std::function<bool()> auto_send_enabled;
  std::function<std::vector<std::string>()> auto_send_kinds;  // enabled, any order
  std::vector<std::string> all_auto_send_kinds;               // in their fixed order

  // Drafting preferences.
  std::function<json()> load_prefs;
  std::function<json(const json& patch)> save_prefs;
  std::vector<std::string> pref_tones;  // in their fixed order
};

// The real operations.
const Assistant& assistant();

}  // namespace orvane
