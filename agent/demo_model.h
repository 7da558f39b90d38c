// The demo model: a stand-in for the AI that answers the triage prompt by
// plain rules, so the whole loop (inject a message, check, see drafts) runs
// offline in the demo. It reads the items of the prompt (the JSON lines under
// NEW MESSAGES, NEW NOTIFICATIONS and SCHEDULE CHANGES, the schedule and the
// previous tasks) and sorts each one:
//   weather or field closure           -> "fyi"
//   automated or marketing broadcast   -> "filtered"
//   a time or date change              -> team notice ("event_change")
//   a deadline                         -> task in "tasks.now", due on the
//                                         day (and time) the message names
//   an availability call               -> team notice ("availability")
//   a question                         -> reply to the sender ("question")
//   anything else                      -> "fyi"
// A change or availability call is tied to the events it names (kind,
// opponent, date, weekday, weekend, tournament); one that names no event on
// the schedule drafts nothing and goes to "fyi". A question is answered from
// the event it names (else the next game), with the arrival time and kit the
// schedule holds; what the schedule lacks is said to be unknown.
// Every schedule change record becomes a team notice. Every draft ends with
// DEMO_MODEL_NOTE, so nobody takes it for a model's work. Pure functions,
// thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/json_text.h"

namespace orvane::agent {

inline constexpr std::string_view DEMO_MODEL_NOTE =
    "(Drafted by the Orvane demo model from plain rules, not by an AI.)";
inline constexpr std::string_view DEMO_MODEL_NAME = "orvane-demo-model";

// The triage answer {actions, fyi, filtered, tasks} for a prompt.
json demo_triage(std::string_view prompt);

// A Messages API answer for a request body (the prompt is the first user
// message): one text block holding the triage answer in a ```json fence,
// stop_reason "end_turn" and a rough token count. A body without a prompt
// gets an empty triage answer.
json demo_messages_answer(const json& request);

}  // namespace orvane::agent
