// Sections are found by their headings; each item line is parsed on its own,
// so a line that does not parse (a cut schedule, prose) is skipped rather than
// failing the answer. Keyword tests run on the lower-cased subject and body.
#include "agent/demo_model.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <vector>

#include "agent/events.h"
#include "common/json_util.h"
#include "common/text.h"
#include "common/utf8.h"

namespace orvane::agent {
namespace {

// The views point into `text`, which must outlive them. Because the loop also runs at start ==
// size, "a\n" gives "a" and an empty line, and an empty text gives one empty line rather than
// none.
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
    // A prefix test, so a heading may be followed by a count or other words on its line.
    if (lines[i].substr(0, heading.size()) != heading) continue;
    for (std::size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j) {
      json item = try_parse_json(lines[j]);
      if (!item.is_discarded() && item.is_object()) items.push_back(std::move(item));
    }
    // Only the first section with this heading is read, even when it held no usable item.
    break;
  }
  return items;
}

// The JSON value on the line after `heading` (discarded when none parses).
json section_value(const std::vector<std::string_view>& lines, std::string_view heading) {
  // The bound leaves out the last line, as a heading there has no line after it. The first heading
  // decides: when its value does not parse, no later one is tried.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].substr(0, heading.size()) == heading) return try_parse_json(lines[i + 1]);
  }
  return json(json::value_t::discarded);
}

// A missing key and a value that is not an object both read as "", so callers can test for empty
// without looking at the structure first.
std::string text(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return "";
  return id_text(object[key]);
}

// Looks for substrings, not whole words: "submit" also hits "submitted". The words are written in
// lower case, so the haystack must be lower-cased already.
bool has_any(const std::string& haystack, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (haystack.find(word) != std::string::npos) return true;
  }
  return false;
}

// For a name without a space, find gives npos and substr returns the whole name.
std::string first_name(const std::string& name) {
  std::string trimmed_name = trimmed(name);
  return trimmed_name.substr(0, trimmed_name.find(' '));
}

// "Mar 6" from a time stamp "2025-03-06T...".
std::string short_date(const std::string& stamp) {
  static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length is tested first so that the fixed positions exist. Text of another shape is
  // returned unchanged, which keeps an odd date visible instead of losing it.
  if (stamp.size() < 10 || stamp[4] != '-' || stamp[7] != '-') return stamp;
  // For "2025-03-06" the two digits at 5 are "03", giving month 3 and months[2], "Mar"; atoi also
  // drops the zero of "06", giving "Mar 6".
  int month = std::atoi(stamp.substr(5, 2).c_str());
  int day = std::atoi(stamp.substr(8, 2).c_str());
  if (month < 1 || month > 12) return stamp;
  return std::string(months[static_cast<std::size_t>(month - 1)]) + " " + std::to_string(day);
}

// The text up to and including its first sentence end, at most 240 code points.
std::string first_sentence(const std::string& body) {
  std::size_t end = body.find_first_of(".!?");
  std::string sentence = end == std::string::npos ? body : body.substr(0, end + 1);
  // Cutting by code points keeps a multi-byte character from being split, which would leave
  // invalid UTF-8 in the JSON answer.
  return std::string(utf8_prefix(trim(sentence), 240));
}

// An unknown or empty reach counts as a broadcast.
std::string reach_label(const std::string& reach) {
  if (reach == "direct") return "direct - sent only to you";
  if (reach == "group") return "group - sent to the team";
  return "broadcast";
}

// What the triage steps know besides the message itself. The schedule stays an empty array when
// the prompt has none, so loops over it find nothing; an empty manager means drafts go unsigned.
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
  // The order of the table decides, not the order in the text: "sunday or monday" gives "Mon".
  // Only full names count, so "sat" alone gives "".
  for (const auto& [name, abbreviation] : days) {
    if (words.find(name) != std::string::npos) return abbreviation;
  }
  return "";
}

// The calendar day a text names in the schedule's "day" form without the
// weekday ("Dec 26" for "december 26", "dec 26th" or "12/26"), or "".
std::string month_day_in(const std::string& words) {
  static const std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                    "jul", "aug", "sep", "oct", "nov", "dec"};
  static const std::array<const char*, 12> full_names = {
      "january", "february", "march",     "april",   "may",      "june",
      "july",    "august",   "september", "october", "november", "december"};
  static const std::array<const char*, 12> labels = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Reads one or two digits and gives 0 when there is no number from 1 to `most`. A third digit
  // spoils it, so the year in "dec 2025" is not taken for day 20, while "26th" still gives 26.
  auto number_at = [&](std::size_t pos, int most) {
    int value = 0, count = 0;
    while (pos < words.size() && count < 2 && words[pos] >= '0' && words[pos] <= '9') {
      value = value * 10 + (words[pos++] - '0');
      ++count;
    }
    bool whole = count > 0 && (pos >= words.size() || words[pos] < '0' || words[pos] > '9');
    return whole && value >= 1 && value <= most ? value : 0;
  };
  for (std::size_t m = 0; m < names.size(); ++m) {
    for (std::size_t at = words.find(names[m]); at != std::string::npos;
         at = words.find(names[m], at + 1)) {
      // A month name inside a longer word does not count.
      if (at > 0 && std::isalpha(static_cast<unsigned char>(words[at - 1]))) continue;
      std::size_t pos = at;
      while (pos < words.size() && std::isalpha(static_cast<unsigned char>(words[pos]))) ++pos;
      const std::string word = words.substr(at, pos - at);
      if (word != names[m] && word != full_names[m]) continue;  // "mark", "decide"
      if (pos < words.size() && words[pos] == '.') ++pos;
      if (pos < words.size() && words[pos] == ' ') ++pos;
      // Without a day number the search goes on, so the "may" of "you may come" is passed over and
      // a later "may 5" is still found.
      if (int day = number_at(pos, 31)) return std::string(labels[m]) + " " + std::to_string(day);
    }
  }
  // Slashed dates are tried only after no month name with a day was found. The month comes first:
  // "12/26" gives "Dec 26", while "24/7" fails because 24 is above 12.
  for (std::size_t slash = words.find('/'); slash != std::string::npos;
       slash = words.find('/', slash + 1)) {
    std::size_t begin = slash;
    while (begin > 0 && words[begin - 1] >= '0' && words[begin - 1] <= '9') --begin;
    if (slash - begin < 1 || slash - begin > 2) continue;
    // Skips the second pair of a longer date. In "2025/12/26" the first slash has four digits
    // before it and the second follows another slash, so nothing is read; "12/26/2025" is settled
    // at its first slash.
    if (begin > 0 && words[begin - 1] == '/') continue;
    int month = number_at(begin, 12), day = number_at(slash + 1, 31);
    if (month && day) {
      return std::string(labels[static_cast<std::size_t>(month - 1)]) + " " + std::to_string(day);
    }
  }
  return "";
}

// The opponent of a game event ("Rangers United" from "vs Rangers United").
std::string opponent_of(const json& event) {
  const std::string title = text(event, "title");
  // rfind with position 0 is a prefix test. Both prefixes are three characters long, hence the
  // single substr(3); a title without one has no opponent.
  if (title.rfind("vs ", 0) == 0 || title.rfind("at ", 0) == 0) return title.substr(3);
  return "";
}

// Whether the text names this opponent: its whole name, or its first word
// when that is long enough to mean something ("rangers").
bool names_opponent(const std::string& words, const std::string& opponent) {
  const std::string name = lower_ascii(opponent);
  if (name.empty()) return false;
  if (words.find(name) != std::string::npos) return true;
  // A short first word such as "fc" would turn up in too many texts, so an opponent like "FC
  // Rangers" must be named in full.
  const std::string first = name.substr(0, name.find(' '));
  return first.size() >= 4 && words.find(first) != std::string::npos;
}

// The events of the schedule a message names, and whether it names any at
// all. A message names an event by its kind (game, practice), opponent,
// date, weekday, "weekend" or "tournament"; every named detail must match.
// "tournament" with no tournament on the schedule falls back to the weekend
// when the message names one, and otherwise matches nothing.
struct Named {
  // An empty list with `named` true means that the message was specific but nothing on the
  // schedule fits. That differs from naming nothing: triage_message answers a question of the
  // second kind with the next game, but not one of the first.
  std::vector<json> events;
  bool named = false;
};

Named named_events(const Context& context, const std::string& words) {
  std::vector<json> events;
  for (const json& event : context.schedule) {
    if (event.is_object()) events.push_back(event);
  }
  Named result;
  // Each call narrows what the calls before it left, which is how every named detail comes to be
  // required. `named` is set even when nothing is left.
  auto keep = [&](auto wanted) {
    std::vector<json> kept;
    for (const json& event : events) {
      if (wanted(event)) kept.push_back(event);
    }
    events = std::move(kept);
    result.named = true;
  };

  const bool practice = has_any(words, {"practice", "training"});
  const bool game = has_any(words, {"game", "match"});
  // A text with both kinds, or neither, does not narrow by kind: "practice before the game" could
  // mean either event.
  if (practice != game) {
    keep([&](const json& e) { return text(e, "type") == (game ? "game" : "practice"); });
  }
  // The names are collected before filtering, so a text naming two opponents keeps the games
  // against both. An opponent who is not among the remaining events is not noticed and does not
  // set `named`.
  std::set<std::string> opponents;
  for (const json& event : events) {
    if (names_opponent(words, opponent_of(event))) opponents.insert(opponent_of(event));
  }
  if (!opponents.empty()) keep([&](const json& e) { return opponents.count(opponent_of(e)) > 0; });
  if (const std::string day = month_day_in(words); !day.empty()) {
    keep([&](const json& e) {
      const std::string label = text(e, "day");
      // The label is a weekday, a space and the date: "Sat Mar 8" from position 4 is "Mar 8". The
      // size test keeps substr within the text.
      return label.size() > 4 && label.substr(4) == day;
    });
  }
  if (const std::string weekday = weekday_in(words); !weekday.empty()) {
    keep([&](const json& e) { return text(e, "day").rfind(weekday, 0) == 0; });
  }
  const bool weekend = words.find("weekend") != std::string::npos;
  if (words.find("tournament") != std::string::npos) {
    // Kept for the fallback below: when no tournament is found but a weekend is named, the events
    // from before this filter return and the weekend filter decides.
    std::vector<json> before = events;
    keep([](const json& e) {
      return lower_ascii(text(e, "title") + " " + text(e, "location")).find("tournament") !=
             std::string::npos;
    });
    if (events.empty() && weekend) events = std::move(before);
  }
  if (weekend) {
    // The first weekend on the schedule: its Saturday and the Sunday after.
    std::string first_date;
    // This test keeps state and needs the events in date order. first_date is the last day to
    // keep: a Saturday of 2025-03-08 sets it to the 9th, so that Sunday stays and Saturday the
    // 15th goes. When a Sunday comes first, that day alone is the limit. The earlier filters have
    // already run, so with "game" in the text it is the first weekend with a game.
    keep([&](const json& e) {
      const std::string day = text(e, "day");
      if (day.rfind("Sat", 0) != 0 && day.rfind("Sun", 0) != 0) return false;
      auto date = parse_date(text(e, "date"));
      if (!date) return false;
      if (first_date.empty()) {
        first_date = day.rfind("Sat", 0) == 0 ? fmt_date(add_days(*date, 1)) : fmt_date(*date);
      }
      return fmt_date(*date) <= first_date;
    });
  }
  result.events = std::move(events);
  return result;
}

// A clock time written at `pos` ("12:00 pm", "5pm", "5 pm") as "12:00 PM"; ""
// when there is none.
std::string clock_at(const std::string& words, std::size_t pos) {
  std::size_t at = pos;
  int hour = 0, minute = 0, digits = 0;
  while (at < words.size() && std::isdigit(static_cast<unsigned char>(words[at])) && digits < 2) {
    hour = hour * 10 + (words[at++] - '0');
    ++digits;
  }
  // Twelve-hour times only: 0 and 13 to 99 are refused, so "17:00" never becomes a clock time.
  if (digits == 0 || hour < 1 || hour > 12) return "";
  // Minutes are optional but need two digits. In "5:3pm" the colon is not consumed, the text after
  // the hour is then not am or pm, and the result is "".
  if (at + 2 < words.size() && words[at] == ':' &&
      std::isdigit(static_cast<unsigned char>(words[at + 1])) &&
      std::isdigit(static_cast<unsigned char>(words[at + 2]))) {
    minute = (words[at + 1] - '0') * 10 + (words[at + 2] - '0');
    at += 3;
  }
  // One space at most may stand before am or pm, so "5pm" and "5 pm" both give "5:00 PM".
  if (at < words.size() && words[at] == ' ') ++at;
  const std::string rest = words.substr(at, 2);
  if (minute > 59 || (rest != "am" && rest != "pm")) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", hour, minute, rest == "am" ? "AM" : "PM");
  return buf;
}

// The due date a deadline message names: the weekday after "due", "by" or
// "lock(s)" (with its time when one follows), as the first such day on or
// after the message's date: "Thu Mar 6, 12:00 PM". "see the message" when
// none is named or the message has no date.
std::string due_date(const std::string& words, const std::string& sent) {
  // Monday is index 0, the same numbering as CivilTime's weekday in the subtraction below;
  // changing one without the other shifts the due dates.
  static const std::array<const char*, 7> days = {"monday", "tuesday",  "wednesday", "thursday",
                                                  "friday", "saturday", "sunday"};
  auto from = parse_date(sent.substr(0, 10));
  if (!from) return "see the message";
  // The marks are tried in this order over the whole text, so a weekday after "due " wins over an
  // earlier one after "by ". In "due by friday" the first mark has no weekday right after it and
  // the second finds Friday.
  for (const char* mark : {"due ", "by ", "lock ", "locks "}) {
    for (std::size_t at = words.find(mark); at != std::string::npos;
         at = words.find(mark, at + 1)) {
      std::size_t pos = at + std::string(mark).size();
      for (int weekday = 0; weekday < 7; ++weekday) {
        const std::string name = days[static_cast<std::size_t>(weekday)];
        if (words.compare(pos, name.size(), name) != 0) continue;
        // Adding 7 keeps the difference from going negative. From a Wednesday (2) to Monday (0) it
        // is (0 - 2 + 7) % 7 = 5 days; the message's own weekday gives 0, that same day.
        CivilTime due = add_days(*from, (weekday - from->weekday + 7) % 7);
        std::string label = fmt_day(due);
        std::size_t after = pos + name.size();
        // The time must follow the weekday directly: "thursday 5pm" adds ", 5:00 PM", while
        // "thursday at 5pm" gives the day alone.
        if (after < words.size() && words[after] == ' ') {
          if (std::string clock = clock_at(words, after + 1); !clock.empty()) label += ", " + clock;
        }
        return label;
      }
    }
  }
  return "see the message";
}

// "Sat Mar 8, 3:00 PM: vs Rangers United (Downs 25 · Home)".
std::string event_label(const json& event) {
  std::string label = text(event, "day") + ", " + text(event, "time") + ": " + text(event, "title");
  std::string where = text(event, "location");
  return where.empty() ? label : label + " (" + where + ")";
}

// The labels of some events joined with "; ".
std::string event_labels(const std::vector<json>& events) {
  std::string joined;
  for (const json& event : events) joined += (joined.empty() ? "" : "; ") + event_label(event);
  return joined;
}

// The first game of the schedule, else its first event; null without one.
json next_game(const Context& context) {
  // Stays null until an event is seen, so the first event is remembered while the search for a
  // game goes on. The result is first in schedule order; dates are not compared.
  json first;
  for (const json& event : context.schedule) {
    if (!event.is_object()) continue;
    if (text(event, "type") == "game") return event;
    if (first.is_null()) first = event;
  }
  return first;
}

// What a family needs to get to an event: when and where, arrival and kit.
// Asked-for details the schedule lacks are said to be unknown, never made up.
std::string getting_there(const json& event, bool asks_arrival, bool asks_kit) {
  std::string where = text(event, "location");
  if (!text(event, "address").empty()) where += " (" + text(event, "address") + ")";
  const std::string what =
      text(event, "type") == "game" ? "The game " + text(event, "title") : "The practice";
  std::string answer = what + " is on " + text(event, "day") + " at " + text(event, "time") +
                       (where.empty() ? "" : ", at " + where) + ".";
  // A known arrival time is given whether or not it was asked for. `asks_arrival` matters only
  // when the time is missing, and the kit below works the same way.
  if (!text(event, "arrival_time").empty()) {
    answer += " Please arrive by " + text(event, "arrival_time") + ".";
  } else if (asks_arrival) {
    answer += " I don't have an arrival time for it yet and will let you know.";
  }
  if (!text(event, "uniform").empty()) {
    answer += " Kit: " + text(event, "uniform") + ".";
  } else if (asks_kit) {
    answer += " The kit colour isn't set yet; I will let you know.";
  }
  return answer;
}

// The demo note goes last on every draft, signed or not, so a prepared message can be recognised
// as demo output.
std::string signed_draft(const Context& context, std::string draft) {
  if (!context.manager.empty()) draft += "\n" + context.manager;
  return draft + "\n\n" + std::string(DEMO_MODEL_NOTE);
}

// Builds the shared shape of an action from a message. `id` is the caller's prefixed text, while
// src_id keeps the message's id in its own JSON type. The quote is taken from the message body and
// the draft is signed here, so callers pass it unsigned.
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

// Puts the message in exactly one place of the answer. The keyword tests run in order and the
// first that hits returns, so moving a branch changes where messages with several keywords end up.
void triage_message(const json& m, const Context& context, json& answer) {
  const std::string id = text(m, "id");
  const std::string subject = text(m, "subject");
  const std::string body = text(m, "body");
  const std::string sender = text(m, "from");
  const std::string words = lower_ascii(subject + " " + body);
  const std::string from_line = sender + " - " + short_date(text(m, "date"));

  // Tested first, so "Game cancelled, fields closed" is filed as information and drafts no
  // schedule change.
  if (has_any(words, {"rain", "weather", "lightning", "storm", "closed", "closure"})) {
    answer["fyi"].push_back({{"subject", subject}, {"from", from_line}});
    return;
  }
  // A missing flag becomes null. The conditional makes a temporary value, and binding it to a
  // const reference keeps it alive to the end of the function.
  const json& automated = m.contains("looks_automated") ? m["looks_automated"] : json();
  if (truthy(automated) ||
      has_any(words, {"% off", "register by", "sign up", "click here", "store is open", "sale"})) {
    answer["filtered"].push_back(
        {{"id", "noise-" + id}, {"subject", subject}, {"from", sender + " - " + text(m, "reach")}});
    return;
  }
  // Comes after the filter above, so an advertisement that mentions a "new time" drafts nothing.
  if (has_any(words, {"time change", "has moved", "moved from", "rescheduled", "new time",
                      "cancelled", "canceled"})) {
    Named named = named_events(context, words);
    if (!named.named ||
        named.events.empty()) {  // not tied to an event on the schedule: nothing to tell
      answer["fyi"].push_back({{"subject", subject}, {"from", from_line}});
      return;
    }
    // The events are described from the schedule and the change in the sender's own first
    // sentence, so the draft adds no details of its own.
    answer["actions"].push_back(team_action(
        m, "change-" + id, "event_change", "urgent", "Tell the team what changed.",
        "Team, a schedule change from " + sender + " for " + event_labels(named.events) + ": " +
            first_sentence(body) + " Please update your calendars.",
        context));
    return;
  }
  // The space after "due" keeps "dues" from counting as a deadline.
  if (has_any(words, {"due ", "deadline", "submit", "roster lock", "rosters lock"})) {
    // Added without looking for a task of the same id; demo_triage removes duplicates at the end.
    // The id depends on the message id alone, so the same message gives the same task in a later
    // run.
    answer["tasks"]["now"].push_back(
        {{"id", "task-" + id},
         {"title", subject},
         {"src", sender + " - " + subject + " (" + short_date(text(m, "date")) + ")"},
         {"due", due_date(words, text(m, "date"))},
         {"note",
          "From the message: " + first_sentence(body) + " " + std::string(DEMO_MODEL_NOTE)}});
    return;
  }
  if (has_any(words, {"availability", "mark yourselves", "mark your", "available"})) {
    Named named = named_events(context, words);
    if (!named.named || named.events.empty()) {  // no event to ask about: nothing to draft
      answer["fyi"].push_back({{"subject", subject}, {"from", from_line}});
      return;
    }
    answer["actions"].push_back(team_action(
        m, "avail-" + id, "availability", "soon", "Ask everyone to mark their availability.",
        "Team, please mark your availability in PlayMetrics for " + event_labels(named.events) +
            ", so we know who is coming.",
        context));
    return;
  }
  if (words.find('?') != std::string::npos) {
    const bool asks_arrival = has_any(words, {"arrive", "arrival", "get there", "be there"});
    const bool asks_kit = has_any(words, {"kit", "uniform", "jersey", "color", "colour", "wear"});
    Named named = named_events(context, words);
    // Only a question that names no event falls back to the next game. One that names something
    // starts from null, and when nothing fits, the reply promises to check instead of describing
    // the wrong event.
    json event = named.named ? json() : next_game(context);
    for (const json& candidate : named.events) {
      // Takes the first named event, then swaps it once for the first game if it was not a game
      // itself: practice, game A, game B ends with game A.
      if (event.is_null() || (text(event, "type") != "game" && text(candidate, "type") == "game"))
        event = candidate;
    }
    std::string reply = "Hi " + first_name(sender) + ", thanks for asking.";
    if (event.is_null()) {
      reply += " I will check and get back to you.";
    } else if (asks_arrival || asks_kit || named.named) {
      // Also used when an event was named without asking for arrival or kit, so the answer is
      // about that event and not simply the next game.
      reply += " " + getting_there(event, asks_arrival, asks_kit);
    } else {
      reply += " Our next game is " + event_label(event) + ".";
    }
    json action =
        team_action(m, "reply-" + id, "question", "soon", "Answer the question.", reply, context);
    // team_action addresses the team; these three members turn the action into a reply to the
    // sender. Without them an answer to one person would be labelled as a team message.
    action["to"] = sender;
    action["audience"] = "individual";
    action["prepared"] = "reply to " + sender;
    answer["actions"].push_back(std::move(action));
    return;
  }
  // Nothing matched, so the message is kept as information and not dropped.
  answer["fyi"].push_back({{"subject", subject}, {"from", from_line}});
}

// Drafts a team message for one schedule change. `kind` picks the ending: an event with title
// "Practice" and time "Sat" that was removed reads "Practice (Sat) is off.". A kind not listed
// here falls to the last branch, which relies on the change's detail text.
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
  // Built directly and not through team_action, since there is no message behind it: the date is
  // empty and the quote is made from the kind and the detail.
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

// Reads the prompt's sections back into data and sorts each item with the keyword rules above.
// `lines` holds views into `prompt`, so the caller's text must stay alive during the call.
json demo_triage(std::string_view prompt) {
  const std::vector<std::string_view> lines = lines_of(prompt);
  Context context;
  json schedule = section_value(lines, "SCHEDULE + AVAILABILITY");
  // A missing section gives a discarded value and a cut one may not parse; neither is an array, so
  // the empty schedule stays.
  if (schedule.is_array()) context.schedule = std::move(schedule);
  const std::string_view manager_mark = "- The manager is ";
  // There is no break, so the last such line wins. The name is what stands before ". Write";
  // without that text the rest of the line is taken.
  for (std::string_view line : lines) {
    if (line.substr(0, manager_mark.size()) != manager_mark) continue;
    std::string_view rest = line.substr(manager_mark.size());
    context.manager = std::string(rest.substr(0, rest.find(". Write")));
  }

  // All lists are created up front, so the answer has the same members even for an empty prompt
  // and the steps below can append without checking.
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
    // The order settles duplicates: a task id found in both "now" and "done" stays in "now". Tasks
    // without an id share the id "", so the first of them is the one carried.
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
  // Notifications skip the keyword rules and are filed as information.
  for (const json& n : section_items(lines, "NEW NOTIFICATIONS (")) {
    answer["fyi"].push_back({{"subject", text(n, "title")},
                             {"from", text(n, "from") + " - " + short_date(text(n, "date"))}});
  }
  for (const json& c : section_items(lines, "SCHEDULE CHANGES since the last check (")) {
    triage_change(c, context, answer);
  }
  // Tasks already carried keep their place; a new task with a known id is dropped.
  json& now = answer["tasks"]["now"];
  // The carried tasks were put in the list before the new ones, so keeping the first of each id
  // keeps the carried one: an old "task-7" stays and the "task-7" made in this run goes.
  json unique = json::array();
  std::set<std::string> seen;
  for (const json& task : now) {
    if (seen.insert(text(task, "id")).second) unique.push_back(task);
  }
  // `now` is a reference into the answer, so this replaces the list in place.
  now = std::move(unique);
  return answer;
}

// Answers a chat request in the shape of a model service's reply. The prompt is taken from the
// first message alone, whose content may be a string or a list of blocks; text blocks are joined
// without a separator and others are skipped. A request of another shape gives an empty prompt,
// which still yields a complete answer with empty lists.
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
  // The JSON is put on one line inside a fenced block after a sentence of prose, so the caller has
  // to extract it from the text.
  std::string reply =
      "Here is the demo triage:\n```json\n" + dumps_line(demo_triage(prompt)) + "\n```";
  // The token counts are estimates at four bytes per token: a prompt of 400 bytes reports 100
  // input tokens.
  return {{"id", "msg_demo"},
          {"type", "message"},
          {"role", "assistant"},
          {"model", DEMO_MODEL_NAME},
          {"content", {{{"type", "text"}, {"text", reply}}}},
          {"stop_reason", "end_turn"},
          {"usage", {{"input_tokens", prompt.size() / 4}, {"output_tokens", reply.size() / 4}}}};
}

}  // namespace orvane::agent
