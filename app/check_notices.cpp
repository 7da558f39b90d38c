// Actions are matched across the two documents by their id's text form; an
// action without an id is never "new". Texts from the document (subjects,
// titles) are cut to a short prefix: a notice is a pointer to the dashboard,
// not the message itself.
#include "app/check_notices.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <string_view>

#include "agent/events.h"
#include "common/json_util.h"
#include "common/utf8.h"

namespace orvane {
namespace {

constexpr std::size_t kListed = 3;
constexpr std::size_t kSubjectLimit = 80;
// Compared as prefixes because the rest of the message varies. "Firebase sign-in failed: timed
// out" matches neither, so a network fault is not taken for a refused password.
constexpr std::string_view kSignInRefused[] = {"Firebase sign-in failed (check",
                                               "Firebase sign-in failed (the account is disabled)"};

// A missing member and one that is not a string both read as "", so callers test only for
// emptiness.
std::string text_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The ellipsis is added only when something was cut: 100 letters become 80 and the mark, while a
// text that fits comes back unchanged.
std::string short_text(const std::string& text) {
  const std::string_view cut = utf8_prefix(text, kSubjectLimit);
  return cut.size() < text.size() ? std::string(cut) + "\u2026" : text;
}

// An empty subject counts as missing and falls back to "ask", then to a fixed text, so a listed
// action never yields a blank line.
std::string subject_of(const json& action) {
  std::string subject = text_member(action, "subject");
  if (subject.empty()) subject = text_member(action, "ask");
  return subject.empty() ? "(no subject)" : short_text(subject);
}

// The words may include the verb, as in "message needs" and "messages need", to keep the title
// grammatical for one and for many.
std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Up to kListed lines, then "and N more".
std::string listing(const std::vector<std::string>& lines) {
  std::string body;
  for (std::size_t i = 0; i < lines.size() && i < kListed; ++i) {
    if (!body.empty()) body += "\n";
    body += lines[i];
  }
  // Six lines give the first three and "and 3 more". The size test also keeps the unsigned
  // subtraction from wrapping.
  if (lines.size() > kListed) body += "\nand " + std::to_string(lines.size() - kListed) + " more";
  return body;
}

const json& actions_of(const json& document) {
  // Static because the function returns a reference, which must outlive the call. Otherwise the
  // result points into `document` and is valid only as long as that is.
  static const json none = json::array();
  if (!document.is_object()) return none;
  const auto it = document.find("actions");
  return it != document.end() && it->is_array() ? *it : none;
}

// The actions with an id, by id text.
std::map<std::string, const json*> by_id(const json& document) {
  // Holds pointers into `document`, so the map must not outlive it or be used after it changes.
  std::map<std::string, const json*> found;
  for (const json& action : actions_of(document)) {
    if (!action.is_object() || !action.contains("id") || action["id"].is_null()) continue;
    // With a repeated id, `emplace` keeps the first action.
    found.emplace(id_text(action["id"]), &action);
  }
  return found;
}

// Looks at the delivery state alone. A new action with `auto_sent` true but no state would be
// listed both as a draft and as sent.
bool is_draft(const json& action) {
  return !action.contains("delivery_state") || action["delivery_state"].is_null();
}
// Comparing as json lets a null or text value count as false instead of throwing. `action` must be
// an object, which the callers check first.
bool auto_sent(const json& action) { return action.value("auto_sent", json(false)) == true; }
bool needs_verifying(const json& action) {
  return action.value("delivery_state", json()) == "unknown";
}

// Epoch seconds of a dashboard event's local start, or nullopt.
std::optional<std::int64_t> local_start(const json& event) {
  const auto day = agent::parse_date(text_member(event, "date"));
  if (!day) return std::nullopt;
  int hour = 0, minute = 0;
  char half[3] = {};
  // All three parts must be read; a missing time is an empty string and fails here. `half` has
  // room for the two letters and the terminator.
  if (std::sscanf(text_member(event, "time").c_str(), "%d:%d %2s", &hour, &minute, half) != 3) {
    return std::nullopt;
  }
  const std::string_view meridiem(half);
  if (hour < 1 || hour > 12 || minute < 0 || minute > 59) return std::nullopt;
  if (meridiem != "AM" && meridiem != "PM") return std::nullopt;
  // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
  hour = hour % 12 + (meridiem == "PM" ? 12 : 0);
  std::tm tm{};
  tm.tm_year = day->year - 1900;
  tm.tm_mon = day->month - 1;
  tm.tm_mday = day->day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // Leaves it to `mktime` to find whether daylight saving applies on that date; a fixed 0 would
  // put summer games an hour off.
  tm.tm_isdst = -1;
  const std::time_t at = std::mktime(&tm);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(at);
}

// A missing list counts as zero, so a game without "available" is treated as having no players.
std::size_t list_size(const json& event, const char* key) {
  const auto it = event.find(key);
  return it != event.end() && it->is_array() ? it->size() : 0;
}

bool sign_in_refused(const std::string& message) {
  for (std::string_view start : kSignInRefused) {
    if (message.starts_with(start)) return true;
  }
  return false;
}

}  // namespace

std::vector<DesktopNotice> check_notices(const CheckRun& run, NoticeMemory& memory,
                                         std::int64_t now, const std::string& base_url) {
  const std::string dashboard = base_url + "dashboard.html";
  std::vector<DesktopNotice> notices;
  const auto before = by_id(run.before);

  std::vector<std::string> drafts, sent, unsure;
  for (const json& action : actions_of(run.after)) {
    if (!action.is_object() || !action.contains("id") || action["id"].is_null()) continue;
    const auto old = before.find(id_text(action["id"]));
    // Null when the action was not there before. If the earlier document is no object or has no
    // actions, everything with an id counts as new.
    const json* was = old == before.end() ? nullptr : old->second;
    if (is_draft(action) && was == nullptr) drafts.push_back(subject_of(action));
    // Reports the change to sent, not the state, so an action already marked before the run stays
    // silent. One that is also "unknown" can appear in the next list too.
    if (auto_sent(action) && (was == nullptr || !auto_sent(*was))) {
      sent.push_back(subject_of(action));
    }
    if (needs_verifying(action) && (was == nullptr || !needs_verifying(*was))) {
      unsure.push_back(subject_of(action));
    }
  }
  if (!drafts.empty()) {
    notices.push_back({"drafts", counted(drafts.size(), "draft", "drafts") + " to review",
                       listing(drafts), dashboard + "#drafts-card"});
  }
  if (!sent.empty()) {
    notices.push_back({"sent",
                       counted(sent.size(), "message", "messages") + " sent to the team for you",
                       listing(sent), dashboard + "#drafts-card"});
  }
  if (!unsure.empty()) {
    notices.push_back(
        {"verify",
         counted(unsure.size(), "message needs", "messages need") + " checking in PlayMetrics",
         "Orvane could not confirm delivery. Check PlayMetrics before sending again:\n" +
             listing(unsure),
         dashboard + "#drafts-card"});
  }

  std::vector<std::string> short_games;
  // A document that is no object gives null here, which the array check below skips.
  const json events = run.after.is_object() ? run.after.value("events", json::array()) : json();
  if (events.is_array()) {
    const std::size_t needed = static_cast<std::size_t>(agent::event_min("game"));
    for (const json& event : events) {
      if (!event.is_object() || text_member(event, "type") != "game") continue;
      const std::string id = text_member(event, "id");
      const auto start = local_start(event);
      // Both ends of the window count: a game starting right now and one exactly 48 hours away. An
      // id is required because the memory is keyed by it.
      if (id.empty() || !start || *start < now || *start - now > kShortNoticeHorizon) continue;
      const std::size_t available = list_size(event, "available");
      // A game with enough players is not remembered, so it can still be announced if players drop
      // out later.
      if (available >= needed || memory.short_games.count(id) != 0) continue;
      // Ids are not removed here, so a game that recovers and falls short again is not announced
      // twice.
      memory.short_games.insert(id);
      short_games.push_back(short_text(text_member(event, "title")) + ", " +
                            text_member(event, "day") + " " + text_member(event, "time") + ": " +
                            std::to_string(available) + " of " + std::to_string(needed) +
                            " available, " + std::to_string(list_size(event, "no_response")) +
                            " no answer");
    }
  }
  if (!short_games.empty()) {
    notices.push_back({"short",
                       short_games.size() == 1
                           ? "A game in the next 48 hours is short of players"
                           : std::to_string(short_games.size()) +
                                 " games in the next 48 hours are short of players",
                       listing(short_games), dashboard + "#gaps-card"});
  }

  if (!run.error) {
    // Only a run without error rearms the notice. Another kind of error leaves the flag alone, so
    // refused, timed out, refused gives one notice.
    memory.sign_in_refused = false;
  } else if (sign_in_refused(*run.error) && !memory.sign_in_refused) {
    memory.sign_in_refused = true;
    notices.push_back({"sign_in", "Orvane could not sign in to PlayMetrics",
                       "Your PlayMetrics e-mail or password may have changed. Open Settings to "
                       "sign in again.",
                       base_url + "setup"});
  }
  return notices;
}

// The notifier is held by reference and must outlive this object.
CheckNotices::CheckNotices(DesktopNotifier& notifier, std::function<bool()> enabled,
                           std::string base_url)
    : notifier_(notifier), enabled_(std::move(enabled)), base_url_(std::move(base_url)) {}

void CheckNotices::after_check(const CheckRun& run, std::int64_t now) {
  // Decided even when switched off, so turning notifications on later does
  // not replay old news.
  const auto notices = check_notices(run, memory_, now, base_url_);
  bool enabled = true;
  try {
    // Without a preference function notices are on; testing it first avoids calling an empty
    // `std::function`, which throws.
    enabled = !enabled_ || enabled_();
  } catch (const std::exception&) {
    enabled = true;  // an unreadable preferences file reads as the default
  }
  if (!enabled) return;
  for (const DesktopNotice& notice : notices) notifier_.show(notice);
}

}  // namespace orvane
