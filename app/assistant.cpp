// The real assistant table: the feed, the watch pass, the AI endpoint choice,
// the action lifecycle and the preferences, all from agent/.
#include "app/assistant.h"

#include "agent/actions.h"
#include "agent/addressees.h"
#include "agent/ai_client.h"
#include "agent/delivery_check.h"
#include "agent/feed.h"
#include "agent/prefs.h"
#include "agent/watch.h"
#include "common/settings.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/client.h"

namespace orvane {
namespace {

// The stale-draft pruning over one action; the drafted_at stamp it may add is
// kept in the action.
bool still_fresh(json& action, const json& schedule_snap, std::int64_t now) {
  // The pruning takes and gives back a list, so the action goes in as a one-element array holding
  // a copy.
  json one = json::array({action});
  agent::PruneResult result =
      agent::prune_stale_actions(one, schedule_snap, static_cast<double>(now));
  // An empty kept list means the pruning dropped the draft. The caller's action is then left
  // exactly as it was.
  if (result.kept.size() != 1) return false;
  // The pruning worked on a copy, so without this move back a stamp it added would be lost.
  action = std::move(result.kept[0]);
  return true;
}

// Nothing is caught here: an exception from the sign-in or the lookup goes on to the caller, which
// has to turn it into an answer.
json preview_addressees(const json& action) {
  load_dotenv();
  PlayMetricsClient client;
  agent::Addressees people = agent::resolve_addressees(action, client);
  return {{"to", people.names}, {"missing", people.missing}};
}

// A look in PlayMetrics with a client of its own (reads only); a sign-in
// that fails is recorded like a failed look.
std::string verify_delivery(json& action) {
  // Asked first, so an action with nothing to check costs no client and no sign-in.
  if (!agent::needs_checking(action)) return "not needed";
  agent::CheckOutcome outcome;
  try {
    load_dotenv();
    PlayMetricsClient client;
    outcome = agent::verify_delivery(action, client);
  } catch (const ApiError& error) {
    // Only ApiError is recorded as a failed look; any other exception goes on to the caller. The
    // error may come before the agent's own check has begun, so the result, the reason and the
    // time are all written here.
    action["check_result"] = "could not check";
    action["check_error"] = error.what();
    action["checked_at"] = iso(system_clock().now());
    outcome = agent::CheckOutcome::failed;
  }
  switch (outcome) {
    case agent::CheckOutcome::found:
      return "found";
    case agent::CheckOutcome::not_found:
      return "not found";
    case agent::CheckOutcome::failed:
      return "could not check";
    // Leaves the switch for the shared return below, which gives the same words as the early exit
    // above.
    case agent::CheckOutcome::not_needed:
      break;
  }
  return "not needed";
}

// N is deduced from the array, so lists of different lengths fit. The strings returned are copies
// that own their text.
template <std::size_t N>
std::vector<std::string> texts(const std::array<std::string_view, N>& values) {
  return {values.begin(), values.end()};
}

Assistant make_assistant() {
  Assistant ops;
  ops.build_feed = [](bool reset) { return agent::build_feed(reset); };
  ops.run_watch = [](bool reset) { return agent::run_watch(reset); };
  ops.ai_configured = [] { return agent::ai_configured(); };
  ops.action_revision = [](const json& action) { return agent::action_revision(action); };
  ops.team_action = [](const json& action) { return agent::team_action(action); };
  ops.sendable_action = [](const json& action) { return agent::sendable_action(action); };
  ops.preview_addressees = preview_addressees;
  ops.still_fresh = still_fresh;
  ops.deliver_action = [](json& action, const std::string& text) {
    return agent::deliver_action(action, json(text));
  };
  // The mode follows the clock and the files in the argument list, so both are passed here just to
  // reach it. The text is wrapped as a JSON string, as for a first delivery.
  ops.resend_action = [](json& action, const std::string& text) {
    return agent::deliver_action(action, json(text), system_clock(), agent::agent_files(),
                                 agent::DeliveryMode::resend);
  };
  ops.reconcile_deliveries = [](json& document) { return agent::reconcile_deliveries(document); };
  ops.verify_delivery = verify_delivery;
  ops.auto_send_enabled = [] { return agent::auto_send_enabled(); };
  ops.auto_send_kinds = [] { return agent::auto_send_kinds(); };
  ops.all_auto_send_kinds = texts(agent::AUTO_SEND_KINDS);
  ops.load_prefs = [] { return agent::load_prefs(); };
  ops.save_prefs = [](const json& patch) { return agent::save_prefs(patch); };
  ops.pref_tones = texts(agent::PREF_TONES);
  return ops;
}

}  // namespace

const Assistant& assistant() {
  // Built once at the first call, which the language makes thread-safe for a local static, and
  // const from then on, so threads can share the reference without a lock.
  static const Assistant ops = make_assistant();
  return ops;
}

}  // namespace orvane
