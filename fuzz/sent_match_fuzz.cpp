// libFuzzer target for finding an uncertain delivery among the manager's
// sent messages: the input is up to three parts separated by NUL bytes, a
// message-updates answer, a message-bodies answer (both JSON text of any
// shape) and a typed message ("subject" line, then the body). Checks, beside
// "no crash": a match is a message of the listing, every body asked for is a
// listed message's id, the typed text reads back through the team message's
// HTML as its words joined by single blanks, and a message built from the
// attempt itself is always found.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "agent/sent_match.h"
#include "common/json_text.h"
#include "common/json_util.h"

namespace {

using orvane::json;

void check(bool ok) {
  if (!ok) std::abort();
}

json parsed(std::string_view text) {
  if (orvane::json_text_deeper_than(text, 64)) return nullptr;
  try {
    return orvane::parse_json(std::string(text));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string words(const std::string& text) {
  std::istringstream in(text);
  std::string out, word;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

bool listed_id(const json& updates, const json& id) {
  const json& listed =
      updates.is_object() && updates.contains("new_messages") ? updates["new_messages"] : updates;
  for (const json& m : orvane::list_view(listed)) {
    if (m.is_object() && m.contains("id") && m["id"] == id) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::agent;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  std::size_t start = 0;
  for (int i = 0; i < 3 && start <= input.size(); ++i) {
    std::size_t end = i == 2 ? input.size() : std::min(input.find('\0', start), input.size());
    parts[i] = input.substr(start, end - start);
    start = end + 1;
  }
  const json updates = parsed(parts[0]);
  const json bodies = parsed(parts[1]);
  const std::string typed(parts[2]);
  const std::size_t line_end = typed.find('\n');
  const std::string subject = typed.substr(0, line_end);
  const std::string body = line_end == std::string::npos ? "" : typed.substr(line_end + 1);

  check(plain_text(team_body_html(body)) == words(body));
  (void)plain_text(typed);

  SentAttempt attempt;
  attempt.team_id = 999001;
  attempt.recipient_ids = {1};
  attempt.subject = subject;
  attempt.body_html = team_body_html(body);
  attempt.since = 1741262400;

  const SentMatch match = match_sent(updates, attempt, bodies);
  if (!match.message_id.is_null()) check(listed_id(updates, match.message_id));
  for (const json& id : match.need_bodies) check(listed_id(updates, id));

  const json self = {{"new_messages",
                      {{{"id", 1},
                        {"title", subject},
                        {"body", attempt.body_html},
                        {"sent_at", "2025-03-06T12:00:01Z"},
                        {"extra", {{"team_tags", {999001}}}}}}}};
  check(match_sent(self, attempt).message_id == 1);
  return 0;
}
