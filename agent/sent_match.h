// Finding a delivery whose outcome is uncertain among the manager's sent
// messages in PlayMetrics: the text form of a team message's body, and the
// match of one attempt against a message-updates answer.
//
// A message is the attempt when it was sent from this account (no
// `message_recipient` object), is tagged with the team (extra.team_tags) or
// addressed to the team's recipient (recipient_list), carries the same
// subject (trimmed) and the same body read as plain text (tags dropped, line
// breaks and paragraphs as white space, entities decoded, white space runs as
// one blank, trimmed), and is not dated more than SENT_MATCH_SLACK_SECONDS
// before the attempt (a message with no readable date may match: thinking a
// message went out when it did not is the safe mistake). Pure functions over
// outside data of any shape; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace orvane::agent {

// How far before the recorded attempt a message may be dated and still be it
// (the service's clock and this computer's may differ).
inline constexpr double SENT_MATCH_SLACK_SECONDS = 600;

// The body of a team message as HTML: & < > " ' escaped as &amp; &lt; &gt;
// &quot; &#x27;, every line break as "<br>".
std::string team_body_html(std::string_view text);

// An HTML body read as plain text (see above). plain_text(team_body_html(t))
// equals t with its ASCII white space runs as one blank, trimmed.
std::string plain_text(std::string_view html);

struct SentAttempt {
  json team_id;                        // the team the message went to
  json recipient_ids = json::array();  // the team recipient(s) it was addressed to
  std::string subject;                 // as sent
  std::string body_html;               // as sent
  double since = 0;                    // epoch seconds of the attempt
};

struct SentMatch {
  json message_id;                   // the matching message's id; null when none matched
  std::string sent_at;               // its date text, "" when it has none
  json need_bodies = json::array();  // ids of candidates whose body the answers lack
};

// Looks for `attempt` among the messages of a message-updates answer
// (`new_messages`, or the answer itself as a list). Bodies come from each
// message's own "body", else from `bodies` (a message-bodies answer: objects
// with id and body). Candidates that agree in all but a body neither source
// carries are listed in need_bodies, for the caller to fetch and ask again.
SentMatch match_sent(const json& updates, const SentAttempt& attempt, const json& bodies = json());

}  // namespace orvane::agent
