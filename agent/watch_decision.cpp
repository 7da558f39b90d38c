// The watch pass's decisions, in the order the pass takes them. Ids from the
// service are numbers or texts and are compared by their text form; the seen
// lists and the stored snapshot come from the previous state.
#include "agent/watch_decision.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "agent/actions.h"
#include "agent/agent_error.h"
#include "agent/extract_json.h"
#include "agent/prompt.h"
#include "agent/schedule_diff.h"
#include "agent/tasks.h"
#include "common/json_util.h"
#include "common/text.h"
#include "common/utf8.h"

namespace orvane::agent {
namespace {

// The guard behind the later m["id"] and n["id"] reads: on a const json, operator[] with a missing
// key is undefined behaviour.
bool has_id(const json& entry) { return entry.is_object() && !json_member(entry, "id").is_null(); }

// The notification-updates answer's list.
json notification_list(const json& answer) {
  // Two shapes are accepted, an object holding "new_notifications" or the bare list; any other
  // answer reads as no notifications.
  if (answer.is_object() && answer.contains("new_notifications")) {
    return as_list(answer["new_notifications"]);
  }
  return answer.is_array() ? answer : json::array();
}

// A list sorted by the text of each element's "date", ties in their order.
void sort_by_date(json& list) {
  // The order is that of the text, so it is chronological only where the dates share one sortable
  // format.
  std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
    return id_text_of(a, "date") < id_text_of(b, "date");
  });
}

// `listed` followed by the seen ids not listed now, cut to the limit.
json merged_seen(const std::vector<std::string>& listed, const json& previous) {
  // Listed ids come first, so the limit cuts the older ones: with a limit of 3, listed [a, b] and
  // previous [b, c, d] give [a, b, c]. The listed ones matter more, since the next check's window
  // can show them again.
  json out = json::array();
  std::unordered_set<std::string> in_listing(listed.begin(), listed.end());
  for (const std::string& id : listed) {
    if (out.size() >= WATCH_SEEN_LIMIT) return out;
    out.push_back(id);
  }
  for (const json& id : as_list(previous)) {
    if (out.size() >= WATCH_SEEN_LIMIT) break;
    // Stored ids are turned into text before the comparison, so a stored 501 does not appear a
    // second time beside a listed "501".
    std::string text = id_text(id);
    if (!in_listing.count(text)) out.push_back(text);
  }
  return out;
}

// Text form on both sides of the lookup: a stored 501 then matches a listed "501".
std::set<std::string> id_set(const json& ids) {
  std::set<std::string> out;
  for (const json& id : as_list(ids)) out.insert(id_text(id));
  return out;
}

json list_of(const json& answer, const char* key) {
  const json& value = json_member(answer, key);
  return value.is_array() ? value : json::array();
}

bool non_blank_text(const json& value) {
  return value.is_string() && !trim(value.get_ref<const std::string&>()).empty();
}

}  // namespace

WatchTeam watch_team(const json& account) {
  json teams = as_list(json_member(account, "teams"));
  // Only the first team is watched. A first element that is not an object becomes an empty one, so
  // it ends in the error for a missing id below.
  json team = !teams.empty() && teams[0].is_object() ? teams[0] : json::object();
  WatchTeam out;
  out.id = json_member(team, "id");
  if (out.id.is_null() || out.id == "") {
    // watch_pass calls this before it loads or writes any file, which is what makes the message's
    // promise hold.
    throw AgentError(
        "No team is available on this account. Existing watch history was not changed.");
  }
  out.name = json_member(team, "name");
  const json& club = json_member(account, "club");
  out.club_name = id_text_of(club, "name");
  out.tz = resolve_tz(json_member(club, "timezone"));
  // Lower-cased to match the sender text in find_news. If both names are blank, the trim removes
  // the joining blank too and leaves an empty text, which find_news tests for.
  out.manager_name =
      trim_lower(id_text_of(account, "first_name") + " " + id_text_of(account, "last_name"));
  return out;
}

// A state of another team turns into an empty object, which has no last_ts and so leads
// needs_baseline to a new baseline. A state without a team_id is taken as this team's.
json state_for_team(const json& state, const json& team_id) {
  if (!json_member(state, "team_id").is_null() && id_text(state["team_id"]) != id_text(team_id)) {
    return json::object();
  }
  return state;
}

bool needs_baseline(const json& state, bool reset) {
  return reset || !truthy(json_member(state, "last_ts"));
}

long long last_check(const json& state) {
  const json& last = json_member(state, "last_ts");
  // Fractions are floored, so the window never starts later than the stored time; a value that is
  // not a number counts as 0.
  return last.is_number() ? static_cast<long long>(std::floor(last.get<double>())) : 0;
}

// The start of each new state: baseline_outcome and find_news add the seen ids and the schedule
// snapshot to these three keys.
json watch_base(const json& team_id, long long now) {
  return {{"last_ts", now}, {"last_run", iso(static_cast<double>(now))}, {"team_id", team_id}};
}

CurrentIds current_ids_of(const std::optional<json>& messages,
                          const std::optional<json>& notifications, const json& team_id) {
  CurrentIds ids;
  if (messages) {
    for (const json& message : list_of(*messages, "messages")) {
      // Counts kept ids, not listed entries, so entries without an id do not use up the limit.
      if (ids.messages.size() >= WATCH_SEEN_LIMIT) break;
      if (has_id(message)) ids.messages.push_back(id_text(message["id"]));
    }
  }
  if (notifications) {
    for (const json& n : notification_list(*notifications)) {
      if (ids.notifications.size() >= WATCH_SEEN_LIMIT) break;
      if (!has_id(n)) continue;
      const json& tagged = json_member(json_member(n, "extra"), "team_id");
      // A notification without a team tag is kept, and a null team_id switches the filter off.
      if (!team_id.is_null() && !tagged.is_null() && tagged != team_id) continue;
      ids.notifications.push_back(id_text(n["id"]));
    }
  }
  return ids;
}

// Whatever is visible now goes into the state as seen, so the next pass offers only later items.
// The document keeps its other keys, the tasks among them; just the three lists are emptied and
// the time is set.
WatchOutcome baseline_outcome(const json& base, const CurrentIds& ids,
                              const ScheduleSnapshot& snapshot, json document, long long now) {
  WatchOutcome out;
  out.state = base;
  out.state["seen_msg_ids"] = ids.messages;
  out.state["seen_notif_ids"] = ids.notifications;
  out.state["schedule_snap"] = snapshot;
  document["actions"] = json::array();
  document["fyi"] = json::array();
  document["filtered"] = json::array();
  document["generated_at"] = iso(static_cast<double>(now));
  out.document = std::move(document);
  out.result = {{"status", "baseline_set"},
                {"message",
                 "Baseline set and the action queue cleared. Future runs will process messages, "
                 "notifications and schedule changes that happen after now."}};
  return out;
}

// Works on the fetched listings and writes nothing. For messages, notifications and schedule alike
// it finds what the state does not know yet, and it prepares in next_state the state that will
// know it; the caller saves that state only once the pass has succeeded.
WatchNews find_news(const json& state, const WatchTeam& team, const std::string& manager_email,
                    const WatchListings& listings, const json& base, const Clock& clock) {
  const std::string email = trim_lower(manager_email);
  // The manager's own messages need no triage. Any one of three signs is enough: the direction,
  // the address or the full name. The tests for empty matter: with no manager address known, a
  // message with a blank from_email would otherwise count as the manager's own.
  auto authored = [&](const json& m) {
    return json_member(m, "direction") == "sent" ||
           (!email.empty() && trim_lower(id_text_of(m, "from_email")) == email) ||
           (!team.manager_name.empty() && trim_lower(id_text_of(m, "sender")) == team.manager_name);
  };
  WatchNews news;
  const std::set<std::string> seen_messages = id_set(json_member(state, "seen_msg_ids"));
  const std::set<std::string> seen_notifications = id_set(json_member(state, "seen_notif_ids"));

  // Messages: the manager's own ids and threads, then the unseen others.
  json all_messages = json::array();
  for (const json& m : list_of(listings.messages, "messages")) {
    if (has_id(m)) all_messages.push_back(m);
  }
  std::set<std::string> own_threads;
  // A pass of its own, because a parent's message may be listed before the manager's message in
  // the same thread; the loop below needs the complete set of threads.
  for (const json& m : all_messages) {
    if (!authored(m)) continue;
    // answer_outcome uses these ids to drop queued drafts that answer one of the manager's own
    // messages.
    news.own_ids.insert(id_text(m["id"]));
    if (!json_member(m, "thread_id").is_null()) own_threads.insert(id_text(m["thread_id"]));
  }
  std::vector<std::string> listed_message_ids;
  for (const json& m : all_messages) {
    std::string id = id_text(m["id"]);
    // Recorded before the filter, so seen and own messages stay in the seen list as long as they
    // are listed.
    listed_message_ids.push_back(id);
    if (seen_messages.count(id) || authored(m)) continue;
    json marked = m;
    // If the manager wrote in thread 7, a new message with thread_id 7 gets true; one without a
    // thread gets false.
    marked["reply_in_your_thread"] =
        !json_member(m, "thread_id").is_null() && own_threads.count(id_text(m["thread_id"])) > 0;
    news.new_messages.push_back(std::move(marked));
  }
  sort_by_date(news.new_messages);

  // Notifications for this team.
  std::vector<std::string> listed_notification_ids;
  // After a failed listing both lists stay empty, and merged_seen below carries the stored ids
  // over unchanged.
  if (listings.notifications) {
    for (const json& n : notification_list(*listings.notifications)) {
      if (!has_id(n)) continue;
      const json& tagged = json_member(json_member(n, "extra"), "team_id");
      if (!tagged.is_null() && id_text(tagged) != id_text(team.id)) continue;
      std::string id = id_text(n["id"]);
      // Added before the seen test, so an id still listed moves to the front of the seen list and
      // is not cut by the limit in favour of older ones.
      listed_notification_ids.push_back(id);
      if (seen_notifications.count(id)) continue;
      news.notifications.push_back(notification_record(n));
    }
  }
  sort_by_date(news.notifications);

  // Schedule changes.
  const json& stored = json_member(state, "schedule_snap");
  json previous = stored.is_object() ? stored : json::object();
  // With no fetched snapshot the stored one stands in for it, so the comparison finds no change
  // and the stored snapshot is saved again.
  json current = listings.snapshot ? *listings.snapshot : previous;
  if (!current.is_object()) current = json::object();
  if (!previous.empty() && current.empty()) {
    current = previous;  // an empty calendar after a full one is a failed fetch
  } else if (!previous.empty()) {
    for (const json& change : diff_schedule(previous, current, team.tz, clock)) {
      // A change held back here is not offered again later, since the snapshot moves on
      // regardless.
      if (worth_telling_the_team(change)) news.changes.push_back(change);
    }
  }

  news.next_state = base;
  news.next_state["seen_msg_ids"] =
      merged_seen(listed_message_ids, json_member(state, "seen_msg_ids"));
  news.next_state["seen_notif_ids"] =
      merged_seen(listed_notification_ids, json_member(state, "seen_notif_ids"));
  news.next_state["schedule_snap"] = current;
  // The move has to come last: next_state took its copy of the snapshot on the line before.
  news.current = std::move(current);
  return news;
}

// The schedule or the time may have overtaken queued drafts even when nothing new arrived, so the
// queue is still pruned. The document is handed back only if that removed something; with 5 drafts
// of which 2 are stale, the result reports 3 actions and 2 dropped.
WatchOutcome nothing_new_outcome(const WatchNews& news, json document, long long now) {
  WatchOutcome out;
  out.state = news.next_state;
  std::size_t dropped = 0;
  std::size_t count = 0;
  if (json_member(document, "actions").is_array() && !document["actions"].empty()) {
    PruneResult pruned =
        prune_stale_actions(document["actions"], news.current, static_cast<double>(now));
    dropped = pruned.dropped;
    count = pruned.kept.size();
    if (dropped > 0) {
      document["actions"] = std::move(pruned.kept);
      out.document = std::move(document);
    }
  }
  out.result = {
      {"status", "ok"},
      {"new_messages", 0},
      {"notifications", 0},
      {"schedule_changes", 0},
      {"actions", count},
      {"stale_dropped", dropped},
      {"filtered", 0},
      {"message", "No new messages, notifications or schedule changes since the last check."}};
  return out;
}

// The ids a draft may name as its src_id: message ids, notification ids and the keys of schedule
// changes, in one list. validate_actions checks new drafts against it, and answer_outcome uses it
// to find the old drafts they replace.
std::vector<std::string> processed_ids(const WatchNews& news) {
  std::vector<std::string> processed;
  for (const json& m : news.new_messages) processed.push_back(id_text(m["id"]));
  for (const json& n : news.notifications) processed.push_back(id_text(n["id"]));
  for (const json& c : news.changes) processed.push_back(id_text_of(c, "key"));
  return processed;
}

json body_map(const json& answer) {
  json bodies = json::object();
  for (const json& entry : as_list(answer)) {
    if (!entry.is_object()) continue;
    const json& body = json_member(entry, "body");
    // Bodies are keyed by the id's text, and a later entry with the same id overwrites the earlier
    // one. A body that is not a text is stored in its text form, so each value is a string.
    bodies[id_text_of(entry, "id")] = body.is_string() ? body.get<std::string>() : id_text(body);
  }
  return bodies;
}

std::string team_label(const WatchTeam& team) {
  // The name is kept as the service gave it, so it may be null or a number; id_text makes text of
  // the latter.
  return team.name.is_null() || team.name == "" ? "(unnamed team)" : id_text(team.name);
}

json notification_record(const json& n) {
  const json& extra = json_member(n, "extra");
  const json& sender = json_member(n, "sender");
  json body = json_member(n, "body");
  std::string from = id_text_of(sender, "display_name");
  // The record keeps the id as the service gave it; processed_ids turns it into text when drafts
  // are matched. The limit applies to what prompt_body returns, not to the raw body, and a blank
  // sender name is replaced by "PlayMetrics".
  return {{"id", json_member(n, "id")},
          {"date", id_text(first(n, {"send_at", "created_at"}, ""))},
          {"title", json_member(n, "title")},
          {"context", json_member(extra, "context_type")},
          {"body", std::string(utf8_prefix(
                       prompt_body(body.is_string() ? body.get<std::string>() : id_text(body)),
                       NOTIFICATION_BODY_LIMIT))},
          {"from", from.empty() ? "PlayMetrics" : from}};
}

// All or nothing: one bad action rejects the whole answer, so no partial queue gets through.
// `answer` must be an object, which answer_object ensures. A missing "actions" means no drafts,
// but one that is null or no list is an error.
json validate_actions(const json& answer, const std::vector<std::string>& processed) {
  const AgentError invalid(INVALID_ACTIONS_MESSAGE);
  json actions = answer.contains("actions") ? answer["actions"] : json::array();
  if (!actions.is_array()) throw invalid;
  std::set<std::string> sources(processed.begin(), processed.end());
  std::set<std::string> ids;
  for (const json& action : actions) {
    if (!action.is_object()) throw invalid;
    const json& id = json_member(action, "id");
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) throw invalid;
    // A draft must answer an item of this very pass. The comparison is by text, so a src_id of 501
    // matches the message "501".
    if (!action.contains("src_id") || !sources.count(id_text(action["src_id"]))) throw invalid;
    const json& draft = json_member(action, "draft");
    // The order matters: get_ref throws on anything but a string, and non_blank_text has ruled
    // that out by then. Length counts code points, not bytes, so an accented letter counts as one;
    // a draft of exactly the maximum passes.
    if (!non_blank_text(draft) ||
        code_point_count(draft.get_ref<const std::string&>()) > TEAM_MESSAGE_MAX_CHARS) {
      throw invalid;
    }
    // A missing category is null and equals none of the four texts, so it is refused without a
    // test of its own; the audience below works the same way.
    const json& category = json_member(action, "category");
    if (category != "event_change" && category != "availability" && category != "relay" &&
        category != "question") {
      throw invalid;
    }
    const json& audience = json_member(action, "audience");
    if (audience != "team" && audience != "individual") throw invalid;
    // The recipient must be a text but may be an empty one.
    if (!json_member(action, "to").is_string()) throw invalid;
    // insert reports false for an id already taken, so two drafts can never share one.
    if (!ids.insert(id.get<std::string>()).second) throw invalid;
  }
  return actions;
}

// Valid JSON is not enough: a reply of [] parses but is refused, because the later steps look up
// members by key.
json answer_object(const std::string& reply) {
  json answer = extract_json(reply);
  if (!answer.is_object()) {
    throw AgentError(
        "The AI's answer was not a JSON object; nothing was changed. Check again to retry.");
  }
  return answer;
}

json stamped_actions(const json& answer, const WatchNews& news, const json& team_id,
                     long long now) {
  // Validation comes first, so the loop can rely on each action being an object.
  json fresh = validate_actions(answer, processed_ids(news));
  for (json& action : fresh) {
    // Set here and not taken from the model: an answer that brings its own drafted_at or team_id
    // is overwritten.
    action["drafted_at"] = iso(static_cast<double>(now));
    action["team_id"] = team_id;
    // These keys describe a delivery. A model that echoes them must not make a new draft look
    // already sent.
    action.erase("sent_at");
    action.erase("delivery_state");
    action.erase("auto_sent");
  }
  return fresh;
}

// Builds the new document and result from the loaded document: fresh drafts go first, then the old
// ones still valid. Keys it does not set are left as they were loaded.
WatchOutcome answer_outcome(const WatchNews& news, json document, const json& answer, json fresh,
                            const WatchTeam& team, const PassContext& context, long long now,
                            const Clock& clock) {
  const std::vector<std::string> processed = processed_ids(news);
  const std::set<std::string> replaced(processed.begin(), processed.end());
  json queue = std::move(fresh);
  for (const json& action : list_of(document, "actions")) {
    if (!action.is_object()) continue;
    std::string src = id_text_of(action, "src_id");
    // Old drafts go when they name no source, when this pass triaged their source again, or when
    // the source is the manager's own message. With 52 processed, old drafts for 41 and 52 leave
    // only the one for 41.
    if (src.empty() || replaced.count(src) || news.own_ids.count(src)) continue;
    queue.push_back(action);
  }
  // Runs over the merged queue, so a fresh draft can be dropped as stale too and is then counted
  // in stale_dropped.
  PruneResult pruned = prune_stale_actions(queue, news.current, static_cast<double>(now));

  document["actions"] = pruned.kept;
  // Unlike the actions, these two lists are not merged: they describe this pass only, and an
  // answer without them empties them.
  document["fyi"] = answer.contains("fyi") ? answer["fyi"] : json::array();
  document["filtered"] = answer.contains("filtered") ? answer["filtered"] : json::array();
  // The model's tasks, with every task the manager ticked or moved held where
  // the manager put it.
  if (json_member(answer, "tasks").is_object()) {
    // The right side is evaluated before the assignment, so keep_placed still sees the earlier
    // tasks. An answer without a tasks object leaves those in place.
    document["tasks"] = keep_placed(answer["tasks"], json_member(document, "tasks"));
  }
  document["team"] = team.name;
  document["team_id"] = team.id;
  document["account_scope"] = context.account_scope;
  document["club"] = team.club_name;
  // Only filled in when missing, so a date already in the document is kept.
  if (!document.contains("snapshot")) document["snapshot"] = today(clock);
  document["demo"] = context.demo;
  document["generated_at"] = iso(static_cast<double>(now));

  WatchOutcome out;
  out.state = news.next_state;
  // A reference into the document, so the result must be built before the document is moved out
  // below.
  const json& filtered = document["filtered"];
  out.result = {{"status", "ok"},
                {"new_messages", news.new_messages.size()},
                {"notifications", news.notifications.size()},
                {"schedule_changes", news.changes.size()},
                {"actions", pruned.kept.size()},
                {"stale_dropped", pruned.dropped},
                {"filtered", filtered.is_array() ? filtered.size() : 0},
                {"data_path", context.data_path}};
  out.document = std::move(document);
  return out;
}

}  // namespace orvane::agent
