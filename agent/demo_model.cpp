// Sections are found by their headings; each item line is parsed on its own,
// so a line that does not parse (a cut schedule, prose) is skipped rather than
// failing the answer. Keyword tests run on the lower-cased subject and body.
#include "agent/demo_model.h"

#include <array>
#include <optional>
#include <set>
#include <vector>

#include "common/json_util.h"
#include "common/text.h"
#include "common/utf8.h"

namespace orvane::agent {
namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The JSON objects on the lines after the first line starting with `heading`,
// up to the first empty line.
json section_items(const std::vector<std::string_view>& lines, std::string_view heading) {
  json items = json::array();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].substr(0, heading.size()) != heading) continue;
    for (std::size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j) {
      json item = try_parse_json(lines[j]);
      if (!item.is_discarded() && item.is_object()) items.push_back(std::move(item));
    }
    break;
  }
  return items;
}

// The JSON value on the line after `heading` (discarded when none parses).
json section_value(const std::vector<std::string_view>& lines, std::string_view heading) {
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].substr(0, heading.size()) == heading) return try_parse_json(lines[i + 1]);
  }
  return json(json::value_t::discarded);
}

std::string text(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return "";
  return id_text(object[key]);
}

bool has_any(const std::string& haystack, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (haystack.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string first_name(const std::string& name) {
  std::string trimmed_name = trimmed(name);
  return trimmed_name.substr(0, trimmed_name.find(' '));
}

// "Mar 6" from a time stamp "2025-03-06T...".
std::string short_date(const std::string& stamp) {
  static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (stamp.size() < 10 || stamp[4] != '-' || stamp[7] != '-') return stamp;
  int month = std::atoi(stamp.substr(5, 2).c_str());
  int day = std::atoi(stamp.substr(8, 2).c_str());
  if (month < 1 || month > 12) return stamp;
  return std::string(months[static_cast<std::size_t>(month - 1)]) + " " + std::to_string(day);
}

// The text up to and including its first sentence end, at most 240 code points.
std::string first_sentence(const std::string& body) {
  std::size_t end = body.find_first_of(".!?");
  std::string sentence = end == std::string::npos ? body : body.substr(0, end + 1);
  return std::string(utf8_prefix(trim(sentence), 240));
}

std::string reach_label(const std::string& reach) {
  if (reach == "direct") return "direct - sent only to you";
  if (reach == "group") return "group - sent to the team";
  return "broadcast";
}

struct Context {
  json schedule = json::array();
  std::string manager;
};

// The weekday a text names ("Sat" for "saturday"), or "".
std::string weekday_in(const std::string& words) {
  static const std::array<std::pair<const char*, const char*>, 7> days = {{{"monday", "Mon"},
                                                                           {"tuesday", "Tue"},
                                                                           {"wednesday", "Wed"},
                                                                           {"thursday", "Thu"},
                                                                           {"friday", "Fri"},
                                                                           {"saturday", "Sat"},
                                                                           {"sunday", "Sun"}}};
  for (const auto& [name, abbreviation] : days) {
    if (words.find(name) != std::string::npos) return abbreviation;
  }
  return "";
}

// "Sat Mar 8, 3:00 PM: vs Rangers United (Home Field)" for the next game (or
// event), on the weekday `day` when one is given and found; "" without a
// schedule.
std::string next_event(const Context& context, bool game_only, const std::string& day = "") {
  if (!day.empty()) {
    for (const json& event : context.schedule) {
      if (event.is_object() && text(event, "day").rfind(day, 0) == 0 &&
          (!game_only || text(event, "type") == "game")) {
        return next_event(Context{json::array({event}), context.manager}, game_only);
      }
    }
  }
  for (const json& event : context.schedule) {
    if (!event.is_object()) continue;
    if (game_only && text(event, "type") != "game") continue;
    std::string label =
        text(event, "day") + ", " + text(event, "time") + ": " + text(event, "title");
    std::string where = text(event, "location");
    return where.empty() ? label : label + " (" + where + ")";
  }
  return game_only ? next_event(context, false) : "";
}

std::string signed_draft(const Context& context, std::string draft) {
  if (!context.manager.empty()) draft += "\n" + context.manager;
  return draft + "\n\n" + std::string(DEMO_MODEL_NOTE);
}

json team_action(const json& message, const std::string& id, const std::string& category,
                 const std::string& urgency, const std::string& ask, std::string draft,
                 const Context& context) {
  return {{"id", id},
          {"src_id", message["id"]},
          {"urgency", urgency},
          {"category", category},
          {"subject", text(message, "subject")},
          {"from", text(message, "from")},
          {"date", short_date(text(message, "date"))},
          {"to", "the team"},
          {"audience", "team"},
          {"reach", reach_label(text(message, "reach"))},
          {"quote", first_sentence(text(message, "body"))},
          {"ask", ask},
          {"prepared", "send_message to the team"},
          {"draft", signed_draft(context, std::move(draft))}};
}

void triage_message(const json& m, const Context& context, json& answer) {
  const std::string id = text(m, "id");
  const std::string subject = text(m, "subject");
  const std::string body = text(m, "body");
  const std::string sender = text(m, "from");
  const std::string words = lower_ascii(subject + " " + body);
  const std::string from_line = sender + " - " + short_date(text(m, "date"));

  if (has_any(words, {"rain", "weather", "lightning", "storm", "closed", "closure"})) {
    answer["fyi"].push_back({{"subject", subject}, {"from", from_line}});
    return;
  }
  const json& automated = m.contains("looks_automated") ? m["looks_automated"] : json();
  if (truthy(automated) ||
      has_any(words, {"% off", "register by", "sign up", "click here", "store is open", "sale"})) {
    answer["filtered"].push_back(
        {{"id", "noise-" + id}, {"subject", subject}, {"from", sender + " - " + text(m, "reach")}});
    return;
  }
  if (has_any(words, {"time change", "has moved", "moved from", "rescheduled", "new time",
                      "cancelled", "canceled"})) {
    answer["actions"].push_back(
        team_action(m, "change-" + id, "event_change", "urgent", "Tell the team what changed.",
                    "Team, a schedule change from " + sender + ": " + first_sentence(body) +
                        " Please update your calendars.",
                    context));
    return;
  }
  if (has_any(words, {"due ", "deadline", "submit", "roster lock", "rosters lock"})) {
    answer["tasks"]["now"].push_back(
        {{"id", "task-" + id},
         {"title", subject},
         {"src", sender + " - " + subject + " (" + short_date(text(m, "date")) + ")"},
         {"due", "see the message"},
         {"note",
          "From the message: " + first_sentence(body) + " " + std::string(DEMO_MODEL_NOTE)}});
    return;
  }
  if (has_any(words, {"availability", "mark yourselves", "mark your", "available"})) {
    std::string event = next_event(context, false, weekday_in(words));
    answer["actions"].push_back(team_action(
        m, "avail-" + id, "availability", "soon", "Ask everyone to mark their availability.",
        "Team, please mark your availability in PlayMetrics" +
            (event.empty() ? std::string(" today") : " for " + event) +
            ", so we know who is coming.",
        context));
    return;
  }
  if (words.find('?') != std::string::npos) {
    std::string game = next_event(context, true, weekday_in(words));
    std::string reply = "Hi " + first_name(sender) + ", thanks for asking.";
    reply +=
        game.empty() ? " I will check and get back to you." : " Our next game is " + game + ".";
    json action =
        team_action(m, "reply-" + id, "question", "soon", "Answer the question.", reply, context);
    action["to"] = sender;
    action["audience"] = "individual";
    action["prepared"] = "reply to " + sender;
    answer["actions"].push_back(std::move(action));
    return;
  }
  answer["fyi"].push_back({{"subject", subject}, {"from", from_line}});
}

void triage_change(const json& change, const Context& context, json& answer) {
  const std::string kind = text(change, "change");
  std::string what = text(change, "title") + " (" + text(change, "when") + ")";
  std::string draft = "Team, schedule update: " + what;
  if (kind == "canceled" || kind == "removed") {
    draft += " is off.";
  } else if (kind == "added") {
    draft += " has been added.";
  } else if (kind == "moved_venue") {
    draft += " is now at " + text(change, "location") + " (" + text(change, "detail") + ").";
  } else {
    draft += " has changed (" + text(change, "detail") + ").";
  }
  answer["actions"].push_back({{"id", "sched-" + text(change, "key")},
                               {"src_id", change["key"]},
                               {"urgency", "urgent"},
                               {"category", "event_change"},
                               {"subject", "Schedule change: " + text(change, "title")},
                               {"from", "PlayMetrics schedule"},
                               {"date", ""},
                               {"to", "the team"},
                               {"audience", "team"},
                               {"reach", "group - sent to the team"},
                               {"quote", kind + " " + text(change, "detail")},
                               {"ask", "Tell the team what changed."},
                               {"prepared", "send_message to the team"},
                               {"draft", signed_draft(context, draft)}});
}

}  // namespace

json demo_triage(std::string_view prompt) {
  const std::vector<std::string_view> lines = lines_of(prompt);
  Context context;
  json schedule = section_value(lines, "SCHEDULE + AVAILABILITY");
  if (schedule.is_array()) context.schedule = std::move(schedule);
  const std::string_view manager_mark = "- The manager is ";
  for (std::string_view line : lines) {
    if (line.substr(0, manager_mark.size()) != manager_mark) continue;
    std::string_view rest = line.substr(manager_mark.size());
    context.manager = std::string(rest.substr(0, rest.find(". Write")));
  }

  json answer = {{"actions", json::array()},
                 {"fyi", json::array()},
                 {"filtered", json::array()},
                 {"tasks",
                  {{"now", json::array()},
                   {"week", json::array()},
                   {"later", json::array()},
                   {"done", json::array()}}}};
  // Carry the previous tasks forward.
  json previous = section_value(lines, "PREVIOUS TASKS");
  std::set<std::string> task_ids;
  if (previous.is_object()) {
    for (const char* list : {"now", "week", "later", "done"}) {
      if (!previous.contains(list) || !previous[list].is_array()) continue;
      for (const json& task : previous[list]) {
        if (task.is_object() && task_ids.insert(text(task, "id")).second) {
          answer["tasks"][list].push_back(task);
        }
      }
    }
  }

  for (const json& m : section_items(lines, "NEW MESSAGES (")) triage_message(m, context, answer);
  for (const json& n : section_items(lines, "NEW NOTIFICATIONS (")) {
    answer["fyi"].push_back({{"subject", text(n, "title")},
                             {"from", text(n, "from") + " - " + short_date(text(n, "date"))}});
  }
  for (const json& c : section_items(lines, "SCHEDULE CHANGES since the last check (")) {
    triage_change(c, context, answer);
  }
  // Tasks already carried keep their place; a new task with a known id is dropped.
  json& now = answer["tasks"]["now"];
  json unique = json::array();
  std::set<std::string> seen;
  for (const json& task : now) {
    if (seen.insert(text(task, "id")).second) unique.push_back(task);
  }
  now = std::move(unique);
  return answer;
}

json demo_messages_answer(const json& request) {
  std::string prompt;
  if (request.is_object() && request.contains("messages") && request["messages"].is_array() &&
      !request["messages"].empty()) {
    const json& content = request["messages"][0].value("content", json());
    if (content.is_string()) {
      prompt = content.get<std::string>();
    } else if (content.is_array()) {
      for (const json& block : content) {
        if (block.is_object() && block.value("type", "") == "text")
          prompt += block.value("text", "");
      }
    }
  }
  std::string reply =
      "Here is the demo triage:\n```json\n" + dumps_line(demo_triage(prompt)) + "\n```";
  return {{"id", "msg_demo"},
          {"type", "message"},
          {"role", "assistant"},
          {"model", DEMO_MODEL_NAME},
          {"content", {{{"type", "text"}, {"text", reply}}}},
          {"stop_reason", "end_turn"},
          {"usage", {{"input_tokens", prompt.size() / 4}, {"output_tokens", reply.size() / 4}}}};
}

}  // namespace orvane::agent
