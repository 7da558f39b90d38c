// The prompt is assembled from 21 pieces joined by single line breaks; every
// JSON piece is the one-line ASCII form. Cuts count code points; a byte that
// is not UTF-8 counts as one.
#include "agent/prompt.h"

#include <algorithm>

#include "agent/prefs.h"
#include "common/json_util.h"
#include "common/text.h"
#include "common/utf8.h"

namespace orvane::agent {
namespace {

// Gives back a reference to its argument, so the value passed in must outlive the result. The
// shared empty list lets callers loop without a type test of their own.
const json& as_array(const json& value) {
  static const json empty = json::array();
  return value.is_array() ? value : empty;
}

// Copies a fixed choice of fields, so others in a message record, such as "thread_id", do not
// reach the prompt. A new field has to be added here to be seen.
std::string message_line(const json& message, const json& bodies) {
  const json& id = json_member(message, "id");
  // Bodies are keyed by text, so a numeric id such as 5101 is looked up as "5101".
  const json& body = json_member(bodies, id_text(id));
  json line = json::object();
  line["id"] = id;
  line["date"] = json_member(message, "date");
  line["from"] = json_member(message, "sender");
  line["from_email"] = json_member(message, "from_email");
  line["subject"] = json_member(message, "subject");
  line["reach"] = json_member(message, "reach");
  line["to_count"] = json_member(message, "to_count");
  line["looks_automated"] = json_member(message, "looks_automated");
  line["priority_hint"] = json_member(message, "priority_hint");
  // Reduced to a plain yes or no, since the rules tell the model to look for
  // "reply_in_your_thread": true.
  line["reply_in_your_thread"] = truthy(json_member(message, "reply_in_your_thread"));
  line["can_reply"] = json_member(message, "can_reply");
  // A body that is neither text nor null goes through the same cleaning as its JSON text; a null
  // one becomes "".
  line["body"] = prompt_body(body.is_string() ? body.get_ref<const std::string&>()
                             : body.is_null() ? std::string()
                                              : dumps_line(body));
  return dumps_line(line);
}

// The prompt's pieces, joined with single line breaks as they are added.
class Pieces {
 public:
  // The size is an estimate that saves regrowing. A text that turns out longer still fits, as the
  // string grows.
  explicit Pieces(std::size_t expected) { text_.reserve(expected); }
  void add(std::string_view piece) {
    // A flag is used instead of testing for empty text, because an empty first piece still needs
    // its line break: "" and then "a" gives a break followed by "a".
    if (!first_) text_ += '\n';
    first_ = false;
    text_.append(piece);
  }
  // The lines as one piece (joined with line breaks), or "(none)".
  void add_lines(const std::vector<std::string>& lines) {
    if (lines.empty()) return add("(none)");
    for (const std::string& line : lines) add(line);
  }
  // Moves the text out, so this is the last call to make on the object.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool first_ = true;
};

// Unlike messages, these records are written whole, so whatever keys the caller puts in them are
// shown to the model.
std::vector<std::string> record_lines(const json& records) {
  std::vector<std::string> lines;
  for (const json& record : as_array(records)) lines.push_back(dumps_line(record));
  return lines;
}

}  // namespace

std::string prompt_body(std::string_view body) {
  // One pass: a tag ("<", one or more bytes other than ">", ">") reads as a
  // blank, a run of blanks is written as one blank only when more text
  // follows, and the pass stops at the limit.
  std::string out;
  // A code point takes at most 4 bytes in UTF-8, so 1200 of them need no more than 4800.
  out.reserve(std::min(body.size(), PROMPT_BODY_LIMIT * 4));
  std::size_t written = 0;  // code points in `out`
  bool pending = false;
  std::size_t next_close = 0;  // the first ">" after the last "<" looked at
  for (std::size_t pos = 0; pos < body.size() && written < PROMPT_BODY_LIMIT;) {
    if (body[pos] == '<') {
      // An earlier search result still holds while it lies ahead of this "<". Searching again only
      // once it has been passed, and not at all after a search found nothing, keeps a body full of
      // "<" from being scanned over and over.
      if (next_close != std::string_view::npos && next_close <= pos) {
        next_close = body.find('>', pos + 1);
      }
      // At least one byte must stand between the brackets, so "<>" stays as text, and so does a
      // "<" with no ">" after it.
      if (next_close != std::string_view::npos && next_close > pos + 1) {
        pending = true;
        pos = next_close + 1;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(body[pos]);
    std::size_t step = 1;
    bool space = false;
    if (byte < 0x80) {
      // The control bytes 0x1C to 0x1F count as white space here, next to tab to carriage return
      // and the blank.
      space = (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20);
    } else {
      const auto [cp, length] = decode_utf8_at(body, pos);
      // Length 0 marks a byte that is not valid UTF-8. It is then copied as it is, by the step of
      // 1 set above.
      if (length != 0) {
        step = length;
        space = is_space(cp);
      }
    }
    if (space) {
      pending = true;
      pos += step;
      continue;
    }
    // Nothing is written for blanks before the first text, and trailing ones stay pending and are
    // never written, which trims both ends.
    if (pending && written > 0) {
      out += ' ';
      // The blank counts towards the limit as well. After 1199 letters, a blank and more text, the
      // blank is number 1200 and the result ends with it.
      if (++written == PROMPT_BODY_LIMIT) break;
    }
    pending = false;
    if (byte < 0x80) {
      // A run of plain ASCII goes in at once.
      std::size_t end = pos + 1;
      // In ASCII a byte is a code point, so the room left can be counted in bytes: with 1190
      // written, the run may take 10.
      const std::size_t room = pos + (PROMPT_BODY_LIMIT - written);
      while (end < body.size() && end < room) {
        const auto next = static_cast<unsigned char>(body[end]);
        // Stops at every control byte, more than the white space test above accepts. The next turn
        // of the outer loop sorts them out, so none is lost.
        if (next >= 0x80 || next == '<' || next <= 0x20) break;
        ++end;
      }
      step = end - pos;
    }
    out.append(body.data() + pos, step);
    // An ASCII run adds its length; anything else was a single code point or a single invalid
    // byte.
    written += byte < 0x80 ? step : 1;
    pos += step;
  }
  return out;
}

std::string build_prompt(std::string_view team, std::string_view club, const json& messages,
                         const json& bodies, const json& notifications, const json& schedule,
                         const json& prev_tasks, const json& schedule_changes, const json& prefs,
                         const Clock& clock) {
  std::vector<std::string> message_lines;
  message_lines.reserve(as_array(messages).size());
  for (const json& message : as_array(messages))
    message_lines.push_back(message_line(message, bodies));
  std::vector<std::string> notification_lines = record_lines(notifications);
  std::vector<std::string> change_lines = record_lines(schedule_changes);
  const std::string block = prefs_block(prefs.is_null() ? json::object() : prefs);

  const std::string schedule_text = dumps_line(schedule);
  const std::string tasks_text = dumps_line(prev_tasks);
  std::size_t expected = CLASSIFY_RULES.size() + INBOX_SHAPE.size() + block.size() + 2048 +
                         PROMPT_SCHEDULE_LIMIT * 4 + PROMPT_TASKS_LIMIT * 4;
  for (const std::vector<std::string>* lines :
       {&message_lines, &notification_lines, &change_lines}) {
    // The extra one is for the line break that Pieces puts between lines.
    for (const std::string& line : *lines) expected += line.size() + 1;
  }

  Pieces prompt(expected);
  prompt.add(CLASSIFY_RULES);
  // The rules end with a line break of their own, so this empty piece leaves two blank lines
  // before TEAM.
  prompt.add("");
  prompt.add("TEAM: " + std::string(team) + "   CLUB: " + std::string(club) +
             "   TODAY: " + today(clock));
  prompt.add("");
  // An empty piece is added even without preferences, which leaves two blank lines after the TEAM
  // line. With a block, its added break makes one blank line before and one after it.
  prompt.add(block.empty() ? "" : block + "\n");
  prompt.add("NEW MESSAGES (" + std::to_string(message_lines.size()) + "):");
  prompt.add_lines(message_lines);
  prompt.add("");
  prompt.add("NEW NOTIFICATIONS (" + std::to_string(notification_lines.size()) + "):");
  prompt.add_lines(notification_lines);
  prompt.add("");
  prompt.add("SCHEDULE CHANGES since the last check (" + std::to_string(change_lines.size()) +
             ") - found by comparing the live schedule to the previous snapshot, not from any "
             "message. Each has a 'change', the event, its local 'when', 'days_away', and "
             "'detail' (e.g. the old time). 'key' is the src_id for any action you raise from "
             "one:");
  prompt.add_lines(change_lines);
  prompt.add("");
  prompt.add(
      "SCHEDULE + AVAILABILITY (context only - do not re-list). Every entry's 'day', 'time', "
      "'end_time' and 'location' are already in the club's local timezone - quote them exactly, "
      "do not shift or recompute days:");
  prompt.add(utf8_prefix(schedule_text, PROMPT_SCHEDULE_LIMIT));
  prompt.add("");
  prompt.add("PREVIOUS TASKS (carry forward the ones not done):");
  prompt.add(utf8_prefix(tasks_text, PROMPT_TASKS_LIMIT));
  prompt.add("");
  prompt.add(INBOX_SHAPE);
  return prompt.take();
}

}  // namespace orvane::agent
