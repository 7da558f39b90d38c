// The prompt is assembled from 21 pieces joined by single line breaks; every
// JSON piece is the one-line ASCII form. Tags are stripped with a byte-wise
// pattern (a tag's inside is any bytes but ">"), white space is collapsed by
// code point, and the cuts count code points.
#include "agent/prompt.h"

#include <re2/re2.h>

#include "agent/prefs.h"
#include "common/json_util.h"
#include "common/text.h"
#include "common/utf8.h"

namespace orvane::agent {
namespace {

const RE2& html_tag() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return RE2("<[^>]+>", options);
  }();
  return pattern;
}

// Every run of white space as one blank, then trimmed.
std::string collapse_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [cp, length] = decode_utf8_at(text, pos);
    if (length != 0 && is_space(cp)) {
      pending = true;
      pos += length;
      continue;
    }
    if (pending && !out.empty()) out += ' ';
    pending = false;
    const std::size_t step = length == 0 ? 1 : length;
    out.append(text.substr(pos, step));
    pos += step;
  }
  return out;
}

json member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

const json& as_array(const json& value) {
  static const json empty = json::array();
  return value.is_array() ? value : empty;
}

std::string message_line(const json& message, const json& bodies) {
  const json id = member(message, "id");
  const json body = bodies.is_object() ? member(bodies, id_text(id).c_str()) : json();
  json line = json::object();
  line["id"] = id;
  line["date"] = member(message, "date");
  line["from"] = member(message, "sender");
  line["from_email"] = member(message, "from_email");
  line["subject"] = member(message, "subject");
  line["reach"] = member(message, "reach");
  line["to_count"] = member(message, "to_count");
  line["looks_automated"] = member(message, "looks_automated");
  line["priority_hint"] = member(message, "priority_hint");
  line["reply_in_your_thread"] = truthy(member(message, "reply_in_your_thread"));
  line["can_reply"] = member(message, "can_reply");
  line["body"] = prompt_body(body.is_string() ? body.get_ref<const std::string&>()
                             : body.is_null() ? std::string()
                                              : dumps_line(body));
  return dumps_line(line);
}

// The lines joined with line breaks, or "(none)".
std::string listing(const std::vector<std::string>& lines) {
  if (lines.empty()) return "(none)";
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::vector<std::string> record_lines(const json& records) {
  std::vector<std::string> lines;
  for (const json& record : as_array(records)) lines.push_back(dumps_line(record));
  return lines;
}

}  // namespace

std::string prompt_body(std::string_view body) {
  std::string text(body);
  RE2::GlobalReplace(&text, html_tag(), " ");
  const std::string collapsed = collapse_space(text);
  return std::string(utf8_prefix(collapsed, PROMPT_BODY_LIMIT));
}

std::string build_prompt(std::string_view team, std::string_view club, const json& messages,
                         const json& bodies, const json& notifications, const json& schedule,
                         const json& prev_tasks, const json& schedule_changes, const json& prefs,
                         const Clock& clock) {
  std::vector<std::string> message_lines;
  for (const json& message : as_array(messages))
    message_lines.push_back(message_line(message, bodies));
  const std::vector<std::string> notification_lines = record_lines(notifications);
  const std::vector<std::string> change_lines = record_lines(schedule_changes);
  const std::string block = prefs_block(prefs.is_null() ? json::object() : prefs);

  const std::string pieces[] = {
      std::string(CLASSIFY_RULES),
      "",
      "TEAM: " + std::string(team) + "   CLUB: " + std::string(club) + "   TODAY: " + today(clock),
      "",
      block.empty() ? "" : block + "\n",
      "NEW MESSAGES (" + std::to_string(message_lines.size()) + "):",
      listing(message_lines),
      "",
      "NEW NOTIFICATIONS (" + std::to_string(notification_lines.size()) + "):",
      listing(notification_lines),
      "",
      "SCHEDULE CHANGES since the last check (" + std::to_string(change_lines.size()) +
          ") - found by comparing the live schedule to the previous snapshot, not from any "
          "message. Each has a 'change', the event, its local 'when', 'days_away', and 'detail' "
          "(e.g. the old time). 'key' is the src_id for any action you raise from one:",
      listing(change_lines),
      "",
      "SCHEDULE + AVAILABILITY (context only - do not re-list). Every entry's 'day', 'time', "
      "'end_time' and 'location' are already in the club's local timezone - quote them exactly, "
      "do not shift or recompute days:",
      std::string(utf8_prefix(dumps_line(schedule), PROMPT_SCHEDULE_LIMIT)),
      "",
      "PREVIOUS TASKS (carry forward the ones not done):",
      std::string(utf8_prefix(dumps_line(prev_tasks), PROMPT_TASKS_LIMIT)),
      "",
      std::string(INBOX_SHAPE),
  };
  std::string prompt;
  for (const std::string& piece : pieces) {
    if (&piece != &pieces[0]) prompt += '\n';
    prompt += piece;
  }
  return prompt;
}

}  // namespace orvane::agent
