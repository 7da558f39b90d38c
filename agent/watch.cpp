// One watch pass, in the order of its steps: account and team, watch state,
// baseline, messages, notifications, schedule, the nothing-new path, context
// and bodies, the one model call, validation, stamping, automatic sending,
// the merged queue, then the document and after it the state. Everything
// that can fail runs before the first write of a non-baseline pass.
#include "agent/watch.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_set>

#include "agent/actions.h"
#include "agent/events.h"
#include "agent/extract_json.h"
#include "agent/prefs.h"
#include "agent/prompt.h"
#include "agent/schedule_diff.h"
#include "agent/schedule_snapshot.h"
#include "common/env.h"
#include "common/json_util.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/utf8.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tools.h"

namespace orvane::agent {
namespace {

const json& member(const json& object, const char* key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::string text_of(const json& object, const char* key) { return id_text(member(object, key)); }

bool has_id(const json& entry) { return entry.is_object() && !member(entry, "id").is_null(); }

std::string utc_date(long long epoch) { return iso(static_cast<double>(epoch)).substr(0, 10); }

// The notification-updates answer's list.
json notification_list(const json& answer) {
  if (answer.is_object() && answer.contains("new_notifications")) {
    return as_list(answer["new_notifications"]);
  }
  return answer.is_array() ? answer : json::array();
}

// A list sorted by the text of each element's "date", ties in their order.
void sort_by_date(json& list) {
  std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
    return text_of(a, "date") < text_of(b, "date");
  });
}

// `listed` followed by the seen ids not listed now, cut to the limit.
json merged_seen(const std::vector<std::string>& listed, const json& previous) {
  json out = json::array();
  std::unordered_set<std::string> in_listing(listed.begin(), listed.end());
  for (const std::string& id : listed) {
    if (out.size() >= WATCH_SEEN_LIMIT) return out;
    out.push_back(id);
  }
  for (const json& id : as_list(previous)) {
    if (out.size() >= WATCH_SEEN_LIMIT) break;
    std::string text = id_text(id);
    if (!in_listing.count(text)) out.push_back(text);
  }
  return out;
}

std::set<std::string> id_set(const json& ids) {
  std::set<std::string> out;
  for (const json& id : as_list(ids)) out.insert(id_text(id));
  return out;
}

json list_of(const json& answer, const char* key) {
  const json& value = member(answer, key);
  return value.is_array() ? value : json::array();
}

bool non_blank_text(const json& value) {
  return value.is_string() && !trim(value.get_ref<const std::string&>()).empty();
}

}  // namespace

json notification_record(const json& n) {
  const json& extra = member(n, "extra");
  const json& sender = member(n, "sender");
  json body = member(n, "body");
  std::string from = text_of(sender, "display_name");
  return {{"id", member(n, "id")},
          {"date", id_text(first(n, {"send_at", "created_at"}, ""))},
          {"title", member(n, "title")},
          {"context", member(extra, "context_type")},
          {"body", std::string(utf8_prefix(
                       prompt_body(body.is_string() ? body.get<std::string>() : id_text(body)),
                       NOTIFICATION_BODY_LIMIT))},
          {"from", from.empty() ? "PlayMetrics" : from}};
}

CurrentIds current_ids(PlayMetricsClient& client, const json& team_id, const Clock& clock) {
  CurrentIds ids;
  const long long since = static_cast<long long>(std::floor(clock.now())) - WATCH_BASELINE_SECONDS;
  try {
    json listed = call_tool(client, "list_messages",
                            {{"start_date", utc_date(since)}, {"limit", WATCH_MESSAGE_LIMIT}});
    for (const json& message : list_of(listed, "messages")) {
      if (ids.messages.size() >= WATCH_SEEN_LIMIT) break;
      if (has_id(message)) ids.messages.push_back(id_text(message["id"]));
    }
  } catch (const ApiError&) {
    ids.messages = json::array();
  }
  try {
    json answer = call_tool(client, "list_notifications", {{"since", since}});
    for (const json& n : notification_list(answer)) {
      if (ids.notifications.size() >= WATCH_SEEN_LIMIT) break;
      if (!has_id(n)) continue;
      const json& tagged = member(member(n, "extra"), "team_id");
      if (!team_id.is_null() && !tagged.is_null() && tagged != team_id) continue;
      ids.notifications.push_back(id_text(n["id"]));
    }
  } catch (const ApiError&) {
    ids.notifications = json::array();
  }
  return ids;
}

json validate_actions(const json& answer, const std::vector<std::string>& processed) {
  const AgentError invalid(INVALID_ACTIONS_MESSAGE);
  json actions = answer.contains("actions") ? answer["actions"] : json::array();
  if (!actions.is_array()) throw invalid;
  std::set<std::string> sources(processed.begin(), processed.end());
  std::set<std::string> ids;
  for (const json& action : actions) {
    if (!action.is_object()) throw invalid;
    const json& id = member(action, "id");
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) throw invalid;
    if (!action.contains("src_id") || !sources.count(id_text(action["src_id"]))) throw invalid;
    const json& draft = member(action, "draft");
    if (!non_blank_text(draft) ||
        code_point_count(draft.get_ref<const std::string&>()) > TEAM_MESSAGE_MAX_CHARS) {
      throw invalid;
    }
    const json& category = member(action, "category");
    if (category != "event_change" && category != "availability" && category != "relay" &&
        category != "question") {
      throw invalid;
    }
    const json& audience = member(action, "audience");
    if (audience != "team" && audience != "individual") throw invalid;
    if (!member(action, "to").is_string()) throw invalid;
    if (!ids.insert(id.get<std::string>()).second) throw invalid;
  }
  return actions;
}

json run_watch(bool reset, AiClient* ai, const Clock& clock, const AgentFiles& files) {
  // 1-2. Account and team.
  load_dotenv();
  PlayMetricsClient client;
  json account = client.account();
  json teams = as_list(member(account, "teams"));
  json team = !teams.empty() && teams[0].is_object() ? teams[0] : json::object();
  json team_id = member(team, "id");
  if (team_id.is_null() || team_id == "") {
    throw AgentError(
        "No team is available on this account. Existing watch history was not changed.");
  }
  json club = member(account, "club").is_object() ? account["club"] : json::object();
  std::string club_name = text_of(club, "name");
  TimeZone tz = resolve_tz(member(club, "timezone"));

  // 3. Who the manager is.
  const std::string manager_email = trim_lower(env::get_or("PLAYMETRICS_EMAIL"));
  const std::string manager_name =
      trim_lower(text_of(account, "first_name") + " " + text_of(account, "last_name"));
  auto authored = [&](const json& m) {
    return member(m, "direction") == "sent" ||
           (!manager_email.empty() && trim_lower(text_of(m, "from_email")) == manager_email) ||
           (!manager_name.empty() && trim_lower(text_of(m, "sender")) == manager_name);
  };

  // 4-5. State and base.
  json state = load_state(files);
  if (!member(state, "team_id").is_null() && id_text(state["team_id"]) != id_text(team_id)) {
    state = json::object();
  }
  const long long now = static_cast<long long>(std::floor(clock.now()));
  const json base = {
      {"last_ts", now}, {"last_run", iso(static_cast<double>(now))}, {"team_id", team_id}};

  // 6. Baseline.
  if (reset || !truthy(member(state, "last_ts"))) {
    CurrentIds ids = current_ids(client, team_id, clock);
    json snapshot = schedule_snapshot(client, team_id, clock);
    json saved = base;
    saved["seen_msg_ids"] = ids.messages;
    saved["seen_notif_ids"] = ids.notifications;
    saved["schedule_snap"] = snapshot;
    save_state(saved, files);
    json doc = team_data(team_id, files);
    doc["actions"] = json::array();
    doc["fyi"] = json::array();
    doc["filtered"] = json::array();
    doc["generated_at"] = iso(static_cast<double>(now));
    try {
      atomic_json(files.dashboard_data, doc, files);
    } catch (const std::exception&) {
      // The baseline stands; an old queue shown until the next write is harmless.
    }
    return {{"status", "baseline_set"},
            {"message",
             "Baseline set and the action queue cleared. Future runs will process messages, "
             "notifications and schedule changes that happen after now."}};
  }

  // 7-9. Messages since three days before the last check.
  const long long since = member(state, "last_ts").is_number()
                              ? static_cast<long long>(std::floor(state["last_ts"].get<double>()))
                              : 0;
  const std::set<std::string> seen_messages = id_set(member(state, "seen_msg_ids"));
  const std::set<std::string> seen_notifications = id_set(member(state, "seen_notif_ids"));

  json listed = call_tool(
      client, "list_messages",
      {{"start_date", utc_date(since - WATCH_LOOKBACK_SECONDS)}, {"limit", WATCH_MESSAGE_LIMIT}});
  json all_messages = json::array();
  for (const json& m : list_of(listed, "messages")) {
    if (has_id(m)) all_messages.push_back(m);
  }
  std::set<std::string> own_ids, own_threads;
  for (const json& m : all_messages) {
    if (!authored(m)) continue;
    own_ids.insert(id_text(m["id"]));
    if (!member(m, "thread_id").is_null()) own_threads.insert(id_text(m["thread_id"]));
  }
  json new_messages = json::array();
  std::vector<std::string> listed_message_ids;
  for (const json& m : all_messages) {
    std::string id = id_text(m["id"]);
    listed_message_ids.push_back(id);
    if (seen_messages.count(id) || authored(m)) continue;
    json marked = m;
    marked["reply_in_your_thread"] =
        !member(m, "thread_id").is_null() && own_threads.count(id_text(m["thread_id"])) > 0;
    new_messages.push_back(std::move(marked));
  }
  sort_by_date(new_messages);

  // 10. Notifications for this team.
  json notifications = json::array();
  std::vector<std::string> listed_notification_ids;
  try {
    json answer =
        call_tool(client, "list_notifications", {{"since", since - WATCH_LOOKBACK_SECONDS}});
    for (const json& n : notification_list(answer)) {
      if (!has_id(n)) continue;
      const json& tagged = member(member(n, "extra"), "team_id");
      if (!tagged.is_null() && id_text(tagged) != id_text(team_id)) continue;
      std::string id = id_text(n["id"]);
      listed_notification_ids.push_back(id);
      if (seen_notifications.count(id)) continue;
      notifications.push_back(notification_record(n));
    }
  } catch (const ApiError&) {
    notifications = json::array();
    listed_notification_ids.clear();
  }
  sort_by_date(notifications);

  // 11. The seen lists to store.
  json seen_msg_ids = merged_seen(listed_message_ids, member(state, "seen_msg_ids"));
  json seen_notif_ids = merged_seen(listed_notification_ids, member(state, "seen_notif_ids"));

  // 12. Schedule changes.
  json previous =
      member(state, "schedule_snap").is_object() ? state["schedule_snap"] : json::object();
  json current;
  try {
    current = schedule_snapshot(client, team_id, clock);
  } catch (const ApiError&) {
    current = previous;
  }
  if (!current.is_object()) current = json::object();
  json changes = json::array();
  if (!previous.empty() && current.empty()) {
    current = previous;  // an empty calendar after a full one is a failed fetch
  } else if (!previous.empty()) {
    for (const json& change : diff_schedule(previous, current, tz, clock)) {
      if (worth_telling_the_team(change)) changes.push_back(change);
    }
  }

  json next_state = base;
  next_state["seen_msg_ids"] = seen_msg_ids;
  next_state["seen_notif_ids"] = seen_notif_ids;
  next_state["schedule_snap"] = current;

  // 13. Nothing new: no model call.
  if (new_messages.empty() && notifications.empty() && changes.empty()) {
    save_state(next_state, files);
    json doc = team_data(team_id, files);
    std::size_t dropped = 0;
    std::size_t count = 0;
    if (member(doc, "actions").is_array() && !doc["actions"].empty()) {
      PruneResult pruned = prune_stale_actions(doc["actions"], current, static_cast<double>(now));
      dropped = pruned.dropped;
      if (dropped > 0) {
        doc["actions"] = pruned.kept;
        atomic_json(files.dashboard_data, doc, files);
      }
      count = pruned.kept.size();
    }
    return {
        {"status", "ok"},
        {"new_messages", 0},
        {"notifications", 0},
        {"schedule_changes", 0},
        {"actions", count},
        {"stale_dropped", dropped},
        {"filtered", 0},
        {"message", "No new messages, notifications or schedule changes since the last check."}};
  }

  // 14-16. Context, bodies, previous tasks.
  json schedule = build_events(client, team_id, date_plus(-1, clock), date_plus(22, clock), tz);
  json bodies = json::object();
  if (!new_messages.empty()) {
    json ids = json::array();
    for (const json& m : new_messages) ids.push_back(m["id"]);
    json answer = call_tool(client, "get_message_bodies", {{"message_ids", ids}});
    for (const json& entry : as_list(answer)) {
      if (!entry.is_object()) continue;
      const json& body = member(entry, "body");
      bodies[text_of(entry, "id")] = body.is_string() ? body.get<std::string>() : id_text(body);
    }
  }
  json doc = team_data(team_id, files);
  json prev_tasks = member(doc, "tasks").is_object() ? doc["tasks"] : json::object();

  // 17. The one model call.
  const json& name = member(team, "name");
  std::string team_label = name.is_null() || name == "" ? "(unnamed team)" : id_text(name);
  std::string prompt = build_prompt(team_label, club_name, new_messages, bodies, notifications,
                                    schedule, prev_tasks, changes, load_prefs(files), clock);
  std::optional<AnthropicClient> configured;
  if (ai == nullptr) ai = &configured.emplace();
  json answer = extract_json(ai->complete(prompt, WATCH_MAX_TOKENS));
  if (!answer.is_object()) {
    throw AgentError(
        "The AI's answer was not a JSON object; nothing was changed. Check again to retry.");
  }

  // 18-20. Validate and stamp the new actions.
  std::vector<std::string> processed;
  for (const json& m : new_messages) processed.push_back(id_text(m["id"]));
  for (const json& n : notifications) processed.push_back(id_text(n["id"]));
  for (const json& c : changes) processed.push_back(text_of(c, "key"));
  json fresh = validate_actions(answer, processed);
  for (json& action : fresh) {
    action["drafted_at"] = iso(static_cast<double>(now));
    action["team_id"] = team_id;
    action.erase("sent_at");
    action.erase("delivery_state");
    action.erase("auto_sent");
  }

  // 21. Automatic sending.
  fresh = auto_send_actions(std::move(fresh), current, static_cast<double>(now), clock, files);

  // 22-23. The queue: new actions, then the earlier ones whose source was
  // not triaged again and is not the manager's own message.
  const std::set<std::string> replaced(processed.begin(), processed.end());
  json queue = fresh;
  for (const json& action : list_of(doc, "actions")) {
    if (!action.is_object()) continue;
    std::string src = text_of(action, "src_id");
    if (src.empty() || replaced.count(src) || own_ids.count(src)) continue;
    queue.push_back(action);
  }
  PruneResult pruned = prune_stale_actions(queue, current, static_cast<double>(now));

  // 24. The merged document.
  doc["actions"] = pruned.kept;
  doc["fyi"] = answer.contains("fyi") ? answer["fyi"] : json::array();
  doc["filtered"] = answer.contains("filtered") ? answer["filtered"] : json::array();
  if (member(answer, "tasks").is_object()) doc["tasks"] = answer["tasks"];
  doc["team"] = name;
  doc["team_id"] = team_id;
  doc["account_scope"] = account_scope();
  doc["club"] = club_name;
  if (!doc.contains("snapshot")) doc["snapshot"] = today(clock);
  doc["demo"] = client.demo();
  doc["generated_at"] = iso(static_cast<double>(now));

  // 25. The document first, then the state.
  atomic_json(files.dashboard_data, doc, files);
  save_state(next_state, files);

  const json& filtered = doc["filtered"];
  return {{"status", "ok"},
          {"new_messages", new_messages.size()},
          {"notifications", notifications.size()},
          {"schedule_changes", changes.size()},
          {"actions", pruned.kept.size()},
          {"stale_dropped", pruned.dropped},
          {"filtered", filtered.is_array() ? filtered.size() : 0},
          {"data_path", data_path(files).string()}};
}

}  // namespace orvane::agent
