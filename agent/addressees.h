// Who a message the manager approves goes to, decided only from the
// server's own data: the team's one recipient, the sender of the message a
// reply answers, or the families of an event who have not answered.
//
// Three kinds of action besides the whole-team drafts of the watch pass
// (team_action, actions.h):
//   - a reply: a "question" draft with audience "individual"; it goes to the
//     sender of its source message (src_id), found again in PlayMetrics and
//     matched by name or e-mail to exactly one person of the recipient list;
//   - the manager's own message to the team: category "own", made by
//     make_own_message from the manager's subject and text;
//   - a reminder: category "reminder", made by make_reminder from the
//     event's non-responders in the stored dashboard data document; it goes
//     to exactly those people (remind_names) as found in the recipient list.
// None of them is ever sent automatically. A name the recipient list does
// not hold is never guessed at: a reply is refused with a sentence that
// offers copying it, a reminder lists the name as missing.
//
// resolve_addressees throws AgentError with the sentence for the manager;
// service failures are ApiError.
#pragma once

#include <string>
#include <vector>

#include "agent/agent_error.h"
#include "common/json_text.h"

namespace orvane {
class PlayMetricsClient;
}

namespace orvane::agent {

enum class MessageKind { none, team, own, reply, reminder };

// The kind of a stored action; none when it cannot be sent from here.
MessageKind message_kind(const json& action);

// Whether the action may be sent from here by the manager (any kind).
inline bool sendable_action(const json& action) {
  return message_kind(action) != MessageKind::none;
}

struct Addressees {
  json ids = json::array();          // recipient ids, in the order of names
  std::vector<std::string> names;    // who it goes to, as the preview names them
  std::vector<std::string> missing;  // reminder names not in the recipient list
};

// The people a reply or a reminder goes to. Reply: the source message must
// be one the manager received, and its sender exactly one person of the
// recipient list, else AgentError naming the sender. Reminder: each of
// remind_names matched to exactly one person; none found is an AgentError.
Addressees resolve_addressees(const json& action, PlayMetricsClient& client);

// The non-responders of the stored event `event_id` in `document` (its
// "events" list), in their order; AgentError when there is no such event or
// everyone has answered.
std::vector<std::string> event_non_responders(const json& document, const std::string& event_id);

// A new draft of the manager's own message to the team (not yet stored).
// Subject: one line of 1 to 200 characters; text: the message body.
json make_own_message(const json& subject, const json& text, const json& team_id,
                      const std::string& now_iso, const std::string& unique);

// A new reminder draft for the stored event, addressed to its non-responders.
json make_reminder(const json& document, const std::string& event_id, const std::string& now_iso,
                   const std::string& unique);

}  // namespace orvane::agent
