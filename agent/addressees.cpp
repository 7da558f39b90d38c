// Addressees of the manager's own sends, matched against the recipient list
// by exact (case-blind, trimmed) name or e-mail, never by a near match: a
// message to the wrong family is worse than one the manager copies by hand.
#include "agent/addressees.h"

#include <algorithm>

#include "agent/actions.h"
#include "agent/events.h"
#include "common/json_util.h"
#include "common/text.h"
#include "common/utf8.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tools.h"

namespace orvane::agent {
namespace {

// Goes through id_text, so the comparisons in this file work on strings whatever JSON type the
// field arrived with.
std::string text_of(const json& object, std::string_view key) {
  return id_text(json_member(object, key));
}

// message_kind uses this from both sides: an own message must be addressed to one of these three
// spellings, and a reply must not be.
bool is_team_to(const json& action) {
  const std::string to = trim_lower(text_of(action, "to"));
  return to == "team" || to == "the team" || to == "whole team";
}

// Either field may be empty. people_named matches on whichever is filled, and a person with both
// empty matches nobody.
struct Person {
  std::string name;
  std::string email;
};

// The sender of the message `src_id`, which the manager must have received.
Person reply_sender(const json& action, PlayMetricsClient& client) {
  json answer = call_tool(client, "get_message", {{"message_id", json_member(action, "src_id")}});
  // The answer may be the message itself or wrap it under "message"; a top-level "sender" decides
  // which.
  const json& message = answer.contains("sender") ? answer : json_member(answer, "message");
  const json& sender = json_member(message, "sender");
  // Both objects are required. Without "message_recipient" there is no sign that the manager
  // received this message, so its sender is not used as an addressee.
  if (!json_member(message, "message_recipient").is_object() || !sender.is_object()) {
    throw AgentError(
        "Orvane could not find who wrote this message. Copy the reply and answer in "
        "PlayMetrics.");
  }
  Person person;
  person.name = trimmed(id_text(first(sender, {"name", "display_name"}, "")));
  // The name parts are joined only when no full name is given. The outer trim drops the joining
  // space if one part is empty, so "" and "Lee" give "Lee".
  if (person.name.empty()) {
    person.name = trimmed(text_of(sender, "first_name") + " " + text_of(sender, "last_name"));
  }
  person.email = trim_lower(text_of(sender, "email"));
  return person;
}

// The recipient entries (people, not teams) that are this person.
std::vector<const json*> people_named(const json& recipients, const Person& person) {
  std::vector<const json*> found;
  const std::string name = lower_ascii(person.name);
  for (const json& entry : list_view(recipients)) {
    if (!entry.is_object() || trim_lower(text_of(entry, "type")) == "team") continue;
    const std::string entry_name = trim_lower(id_text(first(entry, {"name", "label"}, "")));
    const std::string entry_email = trim_lower(text_of(entry, "email"));
    // Name or e-mail alone is enough. The empty checks matter: without them a person with no
    // e-mail would match every entry that has none either. Two entries sharing a name both count,
    // even if the e-mail fits just one of them.
    if ((!name.empty() && entry_name == name) ||
        (!person.email.empty() && entry_email == person.email)) {
      found.push_back(&entry);
    }
  }
  return found;
}

// A "recipient_id" that is present but null is returned as null, with no fallback to "id"; callers
// check for null before using the result.
json recipient_id(const json& entry) {
  return entry.contains("recipient_id") ? entry["recipient_id"] : json_member(entry, "id");
}

// Text that is not a string, or that still has a line break after trimming, becomes "", so the
// caller needs a single empty check to reject all of these. For example, "A\nB" gives "".
std::string one_line(const json& value) {
  std::string line = trimmed(value.is_string() ? value.get<std::string>() : std::string());
  return line.find_first_of("\r\n") == std::string::npos ? line : std::string();
}

}  // namespace

// The order counts: an action with a null team_id is none whatever else it holds, and team_action
// is asked before the category rules. A reply also needs a src_id to look up its sender, and a
// reminder needs an event_id and an array of names.
MessageKind message_kind(const json& action) {
  if (!action.is_object() || json_member(action, "team_id").is_null()) return MessageKind::none;
  const json& category = json_member(action, "category");
  const json& audience = json_member(action, "audience");
  if (team_action(action)) return MessageKind::team;
  if (category == "own" && audience == "team" && is_team_to(action)) return MessageKind::own;
  if (category == "question" && audience == "individual" && !is_team_to(action) &&
      !text_of(action, "src_id").empty()) {
    return MessageKind::reply;
  }
  if (category == "reminder" && audience == "individual" && !text_of(action, "event_id").empty() &&
      json_member(action, "remind_names").is_array()) {
    return MessageKind::reminder;
  }
  return MessageKind::none;
}

// `ids` and `names` are filled in step, so the same index means the same person. A reply is all or
// nothing, while a reminder may resolve in part and report the rest in `missing`.
Addressees resolve_addressees(const json& action, PlayMetricsClient& client) {
  const MessageKind kind = message_kind(action);
  Addressees out;
  if (kind == MessageKind::reply) {
    const Person sender = reply_sender(action, client);
    const json recipients = as_list(client.get("/comm/recipients"));
    const std::vector<const json*> found = people_named(recipients, sender);
    // Exactly one match with a usable id is required. With two people of the same name there is no
    // tie-break, and the reply is refused.
    if (found.size() != 1 || recipient_id(*found.front()).is_null()) {
      throw AgentError(
          (sender.name.empty() ? std::string("The sender") : sender.name) +
          (found.empty() ? " is not in your PlayMetrics recipient list"
                         : " matches more than one person in your PlayMetrics recipient list") +
          ", so Orvane cannot send this reply. Copy the reply and answer in PlayMetrics.");
    }
    out.ids.push_back(recipient_id(*found.front()));
    // The sender can have no name when the match came from the e-mail; the name or label from the
    // recipient list is then shown instead.
    out.names.push_back(sender.name.empty() ? id_text(first(*found.front(), {"name", "label"}, ""))
                                            : sender.name);
    return out;
  }
  if (kind == MessageKind::reminder) {
    const json recipients = as_list(client.get("/comm/recipients"));
    // Indexing a const object needs the key to exist, which message_kind has already ensured by
    // requiring an array here.
    for (const json& name : list_view(action["remind_names"])) {
      // Names are all a reminder has, so the e-mail is left empty and plays no part in the match.
      const std::vector<const json*> found = people_named(recipients, {id_text(name), ""});
      if (found.size() == 1 && !recipient_id(*found.front()).is_null()) {
        out.ids.push_back(recipient_id(*found.front()));
        out.names.push_back(id_text(name));
      } else {
        // Unknown and ambiguous names both land here without stopping the others. With Ann found
        // once, Bo twice and Cy not at all, Ann is addressed and Bo and Cy are missing.
        out.missing.push_back(id_text(name));
      }
    }
    if (out.names.empty()) {
      throw AgentError(
          "None of the people who haven't answered is in your PlayMetrics "
          "recipient list. Copy the reminder and send it in PlayMetrics.");
    }
    return out;
  }
  // Reached for the team, own and none kinds, which have no individual addressees to resolve.
  throw AgentError("Only replies and reminders go to chosen people.");
}

// Does not return an empty list: an event with nobody left to ask and an event that is gone each
// throw their own message. The first event with the id decides, and blank or non-string names are
// skipped.
std::vector<std::string> event_non_responders(const json& document, const std::string& event_id) {
  for (const json& event : list_view(json_member(document, "events"))) {
    if (!event.is_object() || text_of(event, "id") != event_id) continue;
    std::vector<std::string> names;
    for (const json& name : list_view(json_member(event, "no_response"))) {
      if (name.is_string() && !trim(name.get_ref<const std::string&>()).empty())
        names.push_back(name.get<std::string>());
    }
    if (names.empty()) throw AgentError("Everyone has answered for this event.");
    return names;
  }
  throw AgentError("This event is no longer on the schedule. Refresh first.");
}

json make_own_message(const json& subject, const json& text, const json& team_id,
                      const std::string& now_iso, const std::string& unique) {
  const std::string line = one_line(subject);
  // The limit counts code points rather than bytes, so an accented letter stored as two UTF-8
  // bytes counts once. 200 passes and 201 is refused.
  if (line.empty() || code_point_count(line) > 200) {
    throw AgentError("The subject must be one line of 1 to 200 characters.");
  }
  // The type check must come first, because get_ref throws a JSON type error on a value that is
  // not a string. The length is measured before trimming, so outer spaces count towards the limit.
  if (!text.is_string() || trim(text.get_ref<const std::string&>()).empty() ||
      code_point_count(text.get_ref<const std::string&>()) > TEAM_MESSAGE_MAX_CHARS) {
    throw AgentError("Message must contain 1\u201320,000 characters.");
  }
  if (team_id.is_null()) throw AgentError("No team yet. Refresh the schedule first.");
  const std::string id = "own-" + unique;
  // Category, audience and "to" together are what message_kind needs to recognise an own message,
  // so change them only along with its rules. The subject has no line break, which keeps it on the
  // first line of the draft and the body below it.
  return {{"id", id},
          {"src_id", id},
          {"urgency", "info"},
          {"category", "own"},
          {"subject", line},
          {"from", "You"},
          {"to", "the team"},
          {"audience", "team"},
          {"draft", "Subject: " + line + "\n" + trimmed(text.get<std::string>())},
          {"drafted_at", now_iso},
          {"team_id", team_id}};
}

json make_reminder(const json& document, const std::string& event_id, const std::string& now_iso,
                   const std::string& unique) {
  // Runs first because it throws for an unknown event or one with no names left, so the code below
  // has at least one name to work with.
  const std::vector<std::string> names = event_non_responders(document, event_id);
  const json& team_id = json_member(document, "team_id");
  if (team_id.is_null()) throw AgentError("No team yet. Refresh the schedule first.");
  json event;
  for (const json& e : list_view(json_member(document, "events"))) {
    if (e.is_object() && text_of(e, "id") == event_id) event = e;
  }
  const std::string title = text_of(event, "title");
  // The trim removes the joining space when day or time is empty. With "Sat" and "10:00" and the
  // title "Game", the subject becomes "Are you coming? Game, Sat 10:00".
  const std::string when = trimmed(text_of(event, "day") + " " + text_of(event, "time"));
  const std::string subject = "Are you coming? " + title + ", " + when;
  const std::string body = "Hi! We haven't heard from you about " + title + " on " + when +
                           ". Please mark your availability in PlayMetrics so we know who's "
                           "coming. Thank you!";
  const std::string id = "remind-" + unique;
  std::string to;
  // Joined for display, as in "Ann, Bo". resolve_addressees reads the separate "remind_names" list
  // instead, so a comma inside a name does no harm there.
  for (const std::string& name : names) to += (to.empty() ? "" : ", ") + name;
  // "event_id" and the "remind_names" array are what message_kind checks for a reminder. The names
  // are stored as text and matched to recipient ids only when resolve_addressees runs.
  return {{"id", id},
          {"src_id", id},
          {"urgency", "soon"},
          {"category", "reminder"},
          {"subject", subject},
          {"from", "You"},
          {"to", to},
          {"audience", "individual"},
          {"event_id", event_id},
          {"remind_names", names},
          {"draft", "Subject: " + subject + "\n" + body},
          {"drafted_at", now_iso},
          {"team_id", team_id}};
}

}  // namespace orvane::agent
