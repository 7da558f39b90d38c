// One watch pass as fetch -> decide -> save: every read of the service and
// of the files comes first, the decisions of watch_decision.h follow, and the
// writes come last (the document, then the state). Everything that can fail
// runs before the first write of a non-baseline pass; automatic delivery is
// the one side effect in between, guarded by the delivery ledger.
#include "agent/watch.h"

#include <cmath>
#include <optional>

#include "agent/actions.h"
#include "agent/agent_error.h"
#include "agent/ai_spend.h"
#include "agent/prefs.h"
#include "agent/prompt.h"
#include "common/env.h"
#include "common/json_util.h"
#include "common/settings.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/client.h"

namespace orvane::agent {
namespace {

// Cuts the time of day off, so a message listing asked for from this date can start some hours
// before the given second.
std::string utc_date(long long epoch) { return iso(static_cast<double>(epoch)).substr(0, 10); }

long long whole_seconds(double seconds) { return static_cast<long long>(std::floor(seconds)); }

// An empty optional means the read failed, which callers can tell from an empty listing. Other
// exceptions than ApiError pass through and end the pass.
template <typename Read>
std::optional<json> unless_api_error(Read read) {
  try {
    return read();
  } catch (const ApiError&) {
    return std::nullopt;
  }
}

}  // namespace

// The two listings are guarded separately, so a failure of one still leaves the ids of the other.
CurrentIds current_ids(TeamService& service, const json& team_id, const Clock& clock) {
  const long long since = whole_seconds(clock.now()) - WATCH_BASELINE_SECONDS;
  std::optional<json> messages =
      unless_api_error([&] { return service.list_messages(utc_date(since), WATCH_MESSAGE_LIMIT); });
  std::optional<json> notifications =
      unless_api_error([&] { return service.list_notifications(since); });
  return current_ids_of(messages, notifications, team_id);
}

json watch_pass(bool reset, TeamService& service, AiClient& ai, const WatchIdentity& identity,
                const Clock& clock, const AgentFiles& files) {
  const WatchTeam team = watch_team(service.account());
  // Both forms are needed: `state` is emptied when it belongs to another team, while the AI spend
  // is still taken from `stored_state`.
  const json stored_state = load_state(files);
  const json state = state_for_team(stored_state, team.id);
  // Read before the listings are fetched and saved as last_ts, so an item arriving during the
  // fetch falls into the next check's window.
  const long long now = whole_seconds(clock.now());
  const json base = watch_base(team.id, now);
  // This month's AI spend belongs to the account: every state written keeps it.
  const std::string month = today(clock).substr(0, 7);
  const json spend = month_record(json_member(stored_state, "ai_month"), month);
  auto with_spend = [&](json next) {
    if (json_member(stored_state, "ai_month").is_object())
      next["ai_month"] = stored_state["ai_month"];
    return next;
  };

  if (needs_baseline(state, reset)) {
    CurrentIds ids = current_ids(service, team.id, clock);
    // Not guarded, unlike the id listings: without a snapshot there is no baseline, and an
    // ApiError here leaves before anything is written.
    ScheduleSnapshot snapshot = service.schedule_snapshot(team.id);
    WatchOutcome out = baseline_outcome(base, ids, snapshot, team_data(team.id, files), now);
    save_state(with_spend(out.state), files);
    try {
      atomic_json(files.dashboard_data, *out.document, files);
    } catch (const std::exception&) {
      // The baseline stands; an old queue shown until the next write is harmless.
    }
    return out.result;
  }

  // The window opens WATCH_LOOKBACK_SECONDS before the last check, so items already handled are
  // listed again; the seen ids in the state keep them from counting as new.
  const long long since = last_check(state);
  WatchListings listings;
  // A failed message listing ends the pass with the state unchanged. The notifications and the
  // snapshot below may fail: find_news then keeps the stored seen ids and the stored snapshot.
  listings.messages =
      service.list_messages(utc_date(since - WATCH_LOOKBACK_SECONDS), WATCH_MESSAGE_LIMIT);
  listings.notifications =
      unless_api_error([&] { return service.list_notifications(since - WATCH_LOOKBACK_SECONDS); });
  listings.snapshot = unless_api_error([&] { return service.schedule_snapshot(team.id); });
  const WatchNews news = find_news(state, team, identity.manager_email, listings, base, clock);

  if (news.nothing()) {
    save_state(with_spend(news.next_state), files);
    WatchOutcome out = nothing_new_outcome(news, team_data(team.id, files), now);
    // There is a document only when stale drafts were dropped; otherwise the file stays untouched.
    if (out.document) atomic_json(files.dashboard_data, *out.document, files);
    return out.result;
  }

  json schedule = service.events(team.id, date_plus(-1, clock), date_plus(22, clock), team.tz);
  json bodies = json::object();
  // News may consist of notifications or schedule changes alone, and then there are no bodies to
  // ask for.
  if (!news.new_messages.empty()) {
    json ids = json::array();
    for (const json& m : news.new_messages) ids.push_back(m["id"]);
    bodies = body_map(service.message_bodies(ids));
  }
  json doc = team_data(team.id, files);
  const json& tasks = json_member(doc, "tasks");
  // A copy, because `doc` is moved into answer_outcome later; anything but an object counts as no
  // tasks.
  json prev_tasks = tasks.is_object() ? tasks : json::object();

  const json prefs = load_prefs(files);
  // Checked before the model is called, so a refused pass costs nothing and leaves document and
  // state as they were.
  if (auto refusal = limit_refusal(spend, month, prefs.value("ai_monthly_limit", ""))) {
    throw AgentError(*refusal);
  }
  std::string prompt =
      build_prompt(team_label(team), team.club_name, news.new_messages, bodies, news.notifications,
                   schedule, prev_tasks, news.changes, prefs, clock);
  json answer = answer_object(ai.complete(prompt, WATCH_MAX_TOKENS));
  const std::optional<AiUsage> usage = ai.last_usage();
  // Validation has to come before auto_send_actions: an invalid answer throws here, while no
  // message has gone out yet.
  json fresh = stamped_actions(answer, news, team.id, now);
  fresh = auto_send_actions(std::move(fresh),
                            auto_send_sources(news.new_messages, news.notifications, news.changes),
                            news.current, static_cast<double>(now), clock, files);

  const PassContext context{identity.account_scope, service.demo(), data_path(files).string()};
  WatchOutcome out =
      answer_outcome(news, std::move(doc), answer, std::move(fresh), team, context, now, clock);
  // The document goes first. If the state write then fails, the same items are offered again, and
  // answer_outcome replaces their queued drafts by src_id instead of doubling them.
  atomic_json(files.dashboard_data, *out.document, files);
  json next_state = with_spend(out.state);
  // Replaces the record with_spend copied over with one that includes this call; without a usage
  // report the copied record stands.
  if (usage) next_state["ai_month"] = add_usage(spend, *usage, month);
  save_state(next_state, files);
  return out.result;
}

json run_watch(bool reset, AiClient* ai, const Clock& clock, const AgentFiles& files) {
  // Must run before the client is made and PLAYMETRICS_EMAIL is read, so that both see the merged
  // settings.
  load_dotenv();
  PlayMetricsClient client;
  ClientTeamService service(client, clock);
  // Stays empty when the caller brings a model, so no AnthropicClient is built then; otherwise it
  // owns the client until the pass returns.
  std::optional<AnthropicClient> configured;
  if (ai == nullptr) ai = &configured.emplace();
  const WatchIdentity identity{env::get_or("PLAYMETRICS_EMAIL"), account_scope()};
  return watch_pass(reset, service, *ai, identity, clock, files);
}

}  // namespace orvane::agent
