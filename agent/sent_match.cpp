// The plain-text reading is one pass over the tags, then one pass over the
// entities (so "&amp;lt;" reads as "&lt;", never as "<"), then one pass over
// the white space. Every lookup goes through json_member and as_list, so
// members of any type, or missing, never throw.
#include "agent/sent_match.h"

#include <cstdint>

#include "common/json_util.h"
#include "common/text.h"
#include "common/time_util.h"
#include "common/utf8.h"

namespace orvane::agent {
namespace {

// Tests for ASCII blanks only, so the result does not depend on the locale and no byte of a
// multi-byte UTF-8 character is taken for a blank.
bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Takes the text between the angle brackets. One leading slash is skipped and the name ends at a
// blank or slash, so "br/", "/p" and "DIV class=x" all count.
bool is_break_tag(std::string_view tag) {
  std::size_t start = tag.empty() || tag[0] != '/' ? 0 : 1;
  std::size_t end = start;
  while (end < tag.size() && !ascii_space(tag[end]) && tag[end] != '/' && tag[end] != '>') ++end;
  const std::string name = lower_ascii(tag.substr(start, end - start));
  return name == "br" || name == "p" || name == "div" || name == "li";
}

// A break tag leaves a space so that the words around it stay apart: "a<br>b" gives "a b". Other
// tags vanish without a trace: "a<i>b</i>" gives "ab".
std::string without_tags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      std::size_t close = html.find('>', i + 1);
      if (close == std::string_view::npos) {
        out.append(html.substr(i));  // an unclosed "<" is text
        break;
      }
      if (is_break_tag(html.substr(i + 1, close - i - 1))) out += ' ';
      i = close + 1;
      continue;
    }
    out += html[i++];
  }
  return out;
}

// Takes what follows the "#", so "x27" is 2 * 16 + 7 = 39, an apostrophe. On nullopt the caller
// leaves the entity in the text as written.
std::optional<char32_t> numeric_entity(std::string_view digits) {
  bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
  if (hex) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    // Checked after every digit, which keeps the value small enough that the next multiplication
    // fits in 32 bits.
    if (value > 0x10FFFF) return std::nullopt;
  }
  // Zero and the surrogate range are not characters that can be written as UTF-8 text.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Replaces the entities it knows and copies all else unchanged, including an "&" that starts no
// entity.
std::string decoded(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      std::size_t semi = text.find(';', i + 1);
      // Limits the name to 9 characters, so a plain "&" with a semicolon much later in the text is
      // not taken for an entity.
      if (semi != std::string_view::npos && semi - i <= 10) {
        std::string_view name = text.substr(i + 1, semi - i - 1);
        bool done = false;
        if (!name.empty() && name[0] == '#') {
          if (std::optional<char32_t> cp = numeric_entity(name.substr(1))) {
            append_utf8(out, *cp);
            done = true;
          }
        } else {
          for (const auto& [entity, value] : named) {
            if (name == entity) {
              out += value;
              done = true;
              break;
            }
          }
        }
        if (done) {
          // Goes on after the semicolon and never rereads the output, so each entity is decoded
          // once.
          i = semi + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

// A run of blanks is only noted and then written before the next visible character. Leading blanks
// are dropped because nothing has been written yet, and trailing ones because no character
// follows: " a \n b " gives "a b".
std::string collapsed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (char c : text) {
    if (ascii_space(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// A message that carries a message_recipient object is not counted as sent; a missing or null
// member is.
bool sent_from_here(const json& message) {
  return !json_member(message, "message_recipient").is_object();
}

// Entries may be plain ids or objects holding one. Ids are compared as text, so the number 77
// matches "77".
bool lists_id(const json& list, const std::string& wanted) {
  for (const json& entry : list_view(list)) {
    const json& id = entry.is_object() ? first(entry, {"recipient_id", "id"}) : entry;
    if (!id.is_null() && id_text(id) == wanted) return true;
  }
  return false;
}

// One sign is enough: the team's id among the tags, or any one attempted recipient in the
// message's list. An attempt with neither a team nor recipients matches nothing.
bool for_the_team(const json& message, const SentAttempt& attempt) {
  const json& tags = json_member(json_member(message, "extra"), "team_tags");
  if (!attempt.team_id.is_null() && lists_id(tags, id_text(attempt.team_id))) return true;
  const json& recipients = json_member(message, "recipient_list");
  for (const json& id : list_view(attempt.recipient_ids)) {
    if (!id.is_null() && lists_id(recipients, id_text(id))) return true;
  }
  return false;
}

std::string text_form(const json& value) {
  return value.is_string() ? value.get<std::string>() : id_text(value);
}

// The message's body: its own, else the one the bodies answer gives its id.
const json* body_of(const json& message, const json& bodies) {
  // A null result means the body is not known, which match_sent treats differently from a body
  // that is known and empty.
  const json& own = json_member(message, "body");
  if (own.is_string()) return &own;
  const std::string id = id_text(json_member(message, "id"));
  for (const json& entry : list_view(bodies)) {
    if (!entry.is_object() || id_text(json_member(entry, "id")) != id) continue;
    const json& body = json_member(entry, "body");
    if (body.is_string()) return &body;
  }
  return nullptr;
}

}  // namespace

// Escapes the markup characters, so typed text such as "<b>" survives plain_text instead of being
// removed as a tag. A line break becomes "<br>" and reads back as a space: "a & b" and "c" on two
// lines come back as "a & b c".
std::string team_body_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      case '\n':
        out += "<br>";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Tags must go before entities are decoded; the other way round, an escaped "&lt;b&gt;" would turn
// into a tag and be lost.
std::string plain_text(std::string_view html) { return collapsed(decoded(without_tags(html))); }

// Looks for the message an attempt produced and returns the first in list order that passes every
// test. Bodies are compared in plain text, so differences in markup or spacing do not matter.
// Messages that fit in all but an unknown body are collected in need_bodies, and a call with
// `bodies` filled in can settle them.
SentMatch match_sent(const json& updates, const SentAttempt& attempt, const json& bodies) {
  SentMatch match;
  // Accepts either an object with new_messages or the list itself.
  const json& listed =
      updates.is_object() && updates.contains("new_messages") ? updates["new_messages"] : updates;
  const std::string subject = trimmed(attempt.subject);
  const std::string body = plain_text(attempt.body_html);
  for (const json& message : list_view(listed)) {
    if (!message.is_object() || !sent_from_here(message)) continue;
    const json& id = json_member(message, "id");
    if (id.is_null()) continue;
    const std::string date = text_form(first(message, {"sent_at", "send_at", "created_at"}, ""));
    std::int64_t epoch = 0;
    // Only a date that can be read and lies before the start of the attempt, less the slack, rules
    // a message out. One with an unreadable date stays a candidate.
    if (parse_iso(date, epoch) &&
        static_cast<double>(epoch) < attempt.since - SENT_MATCH_SLACK_SECONDS) {
      continue;
    }
    if (!for_the_team(message, attempt)) continue;
    if (trimmed(text_form(first(message, {"title", "subject"}, ""))) != subject) continue;
    const json* found = body_of(message, bodies);
    if (found == nullptr) {
      match.need_bodies.push_back(id);
      continue;
    }
    if (plain_text(found->get_ref<const std::string&>()) != body) continue;
    match.message_id = id;
    match.sent_at = date;
    // Drops the ids collected on the way, since a found message leaves no question open.
    match.need_bodies = json::array();
    return match;
  }
  // Reached without a match; need_bodies tells whether candidates remain or nothing fitted at all.
  return match;
}

}  // namespace orvane::agent
