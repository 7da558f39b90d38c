// The lifecycle rules of drafted team messages and their delivery. The two
// venue patterns run on RE2 (linear time on any model output), case-
// insensitive, "." never matching a line break; white space in them is the
// Unicode set that trim() also uses.
#include "agent/actions.h"

#include <date/date.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <optional>

#include "agent/addressees.h"
#include "agent/delivery_ledger.h"
#include "agent/events.h"
#include "agent/sent_match.h"
#include "agent/venue.h"
#include "common/crypto.h"
#include "common/env.h"
#include "common/json_util.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/utf8.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/tools.h"

namespace orvane::agent {
namespace {

constexpr double kDay = 86400;

bool is_kind(std::string_view category) {
  return std::find(AUTO_SEND_KINDS.begin(), AUTO_SEND_KINDS.end(), category) !=
         AUTO_SEND_KINDS.end();
}

// A readable UTC start or time stamp as epoch seconds.
std::optional<double> epoch_of(const json& value) {
  // The date library counts the days since 1970-01-01, and the time of day is added on top without
  // any time zone. For 2025-03-08T15:00:00Z that is 20155 days, so 20155 * 86400 + 54000 =
  // 1741446000. A value parse_dt cannot read gives nullopt, which lets action_expiry go on to its
  // next rule.
  std::optional<CivilTime> t = parse_dt(value);
  if (!t) return std::nullopt;
  date::year_month_day ymd{date::year(t->year), date::month(static_cast<unsigned>(t->month)),
                           date::day(static_cast<unsigned>(t->day))};
  auto days = date::sys_days(ymd).time_since_epoch().count();
  return static_cast<double>(days) * kDay + t->hour * 3600 + t->minute * 60 + t->second;
}

// substr cuts at the end of the text, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// White space for the venue patterns: TAB to CR, U+001C..U+001F, U+0085 and
// every Unicode separator (\p{Z}: spaces, line and paragraph separators).
#define WS "[\\t\\n\\x0B\\f\\r\\x1C-\\x1F\\x{85}\\p{Z}]"

// Captures the old and the new place of "was A -> B". Both groups are lazy, so the white space
// around the arrow stays out of them. The $ means the end of the whole text, after at most one
// line break, so a quote with a second line does not match. The static is built once, on the first
// call.
const RE2& quote_pattern() {
  static const RE2 re("(?i)was" WS "+(.+?)" WS "*(?:-+>|→)" WS "*(.+?)" WS "*\\n?$");
  return re;
}

// Captures the new and the old place of "on B instead of A.", the reverse of the order in
// quote_pattern. The old place ends at the first full stop or line break after it, and a draft
// with neither there does not match.
const RE2& draft_pattern() {
  static const RE2 re("(?i)\\bon" WS "+(.+?)" WS "+instead of" WS "+(.+?)" WS "*[.\\n]");
  return re;
}

#undef WS

// A text that is missing, not a string or not in the pattern's form gives false, so an action is
// dropped as pointless only when both places were read and same_venue finds them equal.
bool same_places(const RE2& pattern, const json& text) {
  if (!text.is_string()) return false;
  std::string a, b;
  if (!RE2::PartialMatch(text.get_ref<const std::string&>(), pattern, &a, &b)) return false;
  return same_venue(a, b);
}

// An automatic attempt refused because its source already caused a send;
// the action then carries auto_send_held instead of an error.
class SourceAlreadySent : public AgentError {
 public:
  // The type matters more than the sentence: auto_send_actions catches it ahead of the general
  // AgentError, so this refusal sets no auto_send_error and gives its place in the limit back.
  SourceAlreadySent() : AgentError("This source was already sent automatically.") {}
};

std::string configured_email() {
  load_dotenv();
  return trimmed(env::get_or("PLAYMETRICS_EMAIL"));
}

// Both ledger keys are built from this text, so the src_id-or-id fallback has to stay the same for
// them. An action without a src_id is its own source.
std::string source_text(const json& action) {
  std::string source = id_text_of(action, "src_id");
  return source.empty() ? id_text_of(action, "id") : source;
}

// Builds the error without throwing it, since deliver_action refuses with the same sentence in two
// places: from the action's own state and from the latest ledger row of a resend.
AgentError already_sent() {
  return AgentError("Already sent or delivery needs verification in PlayMetrics.");
}

// The action as the ledger row has it, so that a refused attempt never
// leaves a draft that looks sendable.
void mark_from_row(json& action, const DeliveryRow& row) {
  // A check result belongs to the state it was made for. If "not found" stayed beside the row's
  // state, the action could pass the resend condition of deliver_action without a new look.
  action.erase("check_result");
  action.erase("checked_at");
  action.erase("check_error");
  if (row.state == "sent") {
    action["delivery_state"] = "sent";
    action["sent_at"] = row.at;
    if (!row.message_id.empty()) action["message_id"] = row.message_id;
    return;
  }
  // A state other than "sent" and "sending" becomes "unknown", so needs_checking is true for the
  // action whatever else the row holds.
  action["delivery_state"] = row.state == "sending" ? "sending" : "unknown";
  action["attempted_at"] = row.at;
}

// When a row of the action's source is in the ledger: auto_send_held says
// who sent it, and the action takes the state of its own row when it has
// one (the same text, already attempted). Gives whether it was held.
bool hold_for_earlier_send(json& action, DeliveryLedger& ledger, const std::string& email) {
  std::optional<DeliveryRow> earlier =
      ledger.source_row(source_key(email, json_member(action, "team_id"), source_text(action)));
  if (!earlier) return false;
  // A row that is not marked "auto" counts as the manager's. The hold is set even when the
  // action's own text has no row: a reworded draft gets auto_send_held but no delivery_state, so
  // the manager can still send it.
  action["auto_send_held"] =
      earlier->how == "auto" ? "already sent automatically" : "already sent by you";
  if (std::optional<DeliveryRow> own = ledger.row(action_delivery_key(action, email)))
    mark_from_row(action, *own);
  return true;
}

// The start of the local day of `now`, as UTC text.
std::string local_day_start(double now) {
  std::time_t t = static_cast<std::time_t>(std::floor(now));
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // With -1, mktime works out whether summer time applied at midnight. Keeping the flag of `now`
  // could put the start an hour off on a day when the clocks change.
  local.tm_isdst = -1;
  return iso(static_cast<double>(std::mktime(&local)));
}

// Gives nullptr when the source may be relayed, else the reason to hold. Change and notification
// ids are looked up first, so an id found there passes without a look at any message's reach. A
// reach other than "group" and "broadcast", the empty one included, counts as private.
const char* held_for_source(const json& action, const AutoSendSources& sources) {
  const std::string src = id_text_of(action, "src_id");
  if (sources.changes.count(src) || sources.notifications.count(src)) return nullptr;
  auto message = sources.message_reach.find(src);
  if (message == sources.message_reach.end()) return "source not found";
  if (message->second == "group" || message->second == "broadcast") return nullptr;
  return "private message";
}

}  // namespace

std::string action_revision(const json& action) {
  json fields = json::object();
  // json_member gives null for an absent member, so each key is present in the hashed text. Since
  // drafted_at is one of them, the stamp that prune_stale_actions puts on an undated action also
  // changes its revision.
  for (const char* key :
       {"id", "src_id", "draft", "team_id", "audience", "category", "drafted_at"}) {
    fields[key] = json_member(action, key);
  }
  JsonTextOptions options;
  options.sort_keys = true;
  return sha256_hex(dumps(fields, options));
}

bool team_action(const json& action) {
  // The checks run from the container inwards, and the category is tested for being a string
  // before get_ref, which throws on another type. `to` must equal one of three phrases after
  // trimming and lower-casing, so "the team (U15)" fails.
  if (!action.is_object()) return false;
  if (json_member(action, "audience") != "team") return false;
  if (json_member(action, "team_id").is_null()) return false;
  const json& category = json_member(action, "category");
  if (!category.is_string() || !is_kind(category.get_ref<const std::string&>())) return false;
  std::string to = trim_lower(id_text_of(action, "to"));
  return to == "team" || to == "the team" || to == "whole team";
}

double action_expiry(const json& action, const json& starts, double fallback) {
  std::string src = id_text_of(action, "src_id");
  if (starts.is_object()) {
    auto it = starts.find(src);
    if (it != starts.end()) {
      if (std::optional<double> start = epoch_of(*it)) {
        // Takes the seconds since midnight UTC off the start, then adds one day and twelve hours.
        // A start at 1741446000 (15:00 on 8 March 2025) goes back to 1741392000 and gives
        // 1741521600, noon on 9 March. A game at 23:30 that day gets the same expiry.
        double day_start = *start - (*start - std::floor(*start / kDay) * kDay);
        return day_start + kDay + 43200;
      }
    }
  }
  // Reached when the source is not an event of the snapshot or its start cannot be read. Drafted
  // at 2025-03-03T10:00:00Z, the action expires at 2025-03-08T10:00:00Z.
  double base = epoch_of(json_member(action, "drafted_at")).value_or(fallback);
  return base + ACTION_STALE_DAYS * kDay;
}

bool is_noop_venue_action(const json& action) {
  // Either text is enough: the quote is tried first, and the draft is tried when the quote does
  // not show the same place.
  if (json_member(action, "category") != "event_change") return false;
  return same_places(quote_pattern(), json_member(action, "quote")) ||
         same_places(draft_pattern(), json_member(action, "draft"));
}

PruneResult prune_stale_actions(json& actions, const json& snapshot, double now) {
  PruneResult result;
  // A value that is not an array gives an empty kept list and dropped 0.
  if (!actions.is_array()) return result;
  json starts = json::object();
  if (snapshot.is_object()) {
    for (const auto& [key, entry] : snapshot.items()) {
      if (entry.is_object() && truthy(json_member(entry, "start"))) starts[key] = entry["start"];
    }
  }
  // This loop has to finish before the filtering one: kept holds copies, so a stamp set later
  // would miss them, and an undated action would get a new age at each pass.
  for (json& action : actions) {
    if (action.is_object() && !truthy(json_member(action, "drafted_at")))
      action["drafted_at"] = iso(now);
  }
  for (const json& action : actions) {
    if (!action.is_object()) continue;
    // The moment of expiry itself already counts as expired.
    if (action_expiry(action, starts, now) <= now) continue;
    if (is_noop_venue_action(action)) continue;
    result.kept.push_back(action);
  }
  result.dropped = actions.size() - result.kept.size();
  return result;
}

bool auto_send_enabled() {
  load_dotenv();
  return trimmed(env::get_or("PLAYMETRICS_AUTO_SEND")) == "1";
}

std::vector<std::string> auto_send_kinds() {
  load_dotenv();
  std::string raw = trim_lower(env::get_or("PLAYMETRICS_AUTO_SEND_KINDS"));
  if (raw.empty() || raw == "all") return {AUTO_SEND_KINDS.begin(), AUTO_SEND_KINDS.end()};
  std::vector<std::string> kinds;
  std::size_t start = 0;
  // When no comma is left, end becomes raw.size() and start moves one past it, which ends the
  // loop. "relay , availability,bogus" gives the parts "relay", "availability" and "bogus", and
  // is_kind drops the last. An empty part, as after a trailing comma, is dropped the same way.
  while (start <= raw.size()) {
    std::size_t end = std::min(raw.find(',', start), raw.size());
    std::string part = trimmed(std::string_view(raw).substr(start, end - start));
    if (is_kind(part)) kinds.push_back(part);
    start = end + 1;
  }
  return kinds;
}

std::pair<std::string, std::string> team_subject_and_body(const json& text) {
  const AgentError bad_length("Message must contain 1\u201320,000 characters.");
  if (!text.is_string()) throw bad_length;
  const std::string& raw = text.get_ref<const std::string&>();
  // The limit counts code points of the text as given, before trimming: 20,000 letters and one
  // trailing blank are refused.
  if (trim(raw).empty() || code_point_count(raw) > TEAM_MESSAGE_MAX_CHARS) throw bad_length;

  std::string whole = trimmed(raw);
  std::string subject = "Team update";
  std::string body = whole;
  std::size_t line_end = whole.find('\n');
  std::string first_line = whole.substr(0, line_end);
  // The label is matched without regard to case, but the subject is cut from the unchanged first
  // line. Without a line break the body is empty, so a subject alone is refused below. "SUBJECT:
  // Field change \nLine" gives "Field change" and "Line".
  if (starts_with(lower_ascii(first_line), "subject:")) {
    subject = trimmed(std::string_view(first_line).substr(first_line.find(':') + 1));
    body =
        line_end == std::string::npos ? "" : trimmed(std::string_view(whole).substr(line_end + 1));
  }
  // The test for internal notes looks at the body after the subject line was taken off, so such a
  // note is refused under a subject too.
  std::string lowered = lower_ascii(body);
  if (subject.empty() || body.empty() || starts_with(lowered, "(internal") ||
      starts_with(lowered, "internal checklist")) {
    throw AgentError("This is not a complete team message.");
  }
  return {subject, body};
}

TeamMessage prepare_team_message(const json& text, const json& team_id) {
  // The text is checked before the client is made, so a refused text causes no service call.
  auto [subject, body] = team_subject_and_body(text);

  TeamMessage out;
  out.email = configured_email();
  ClientOptions options;
  options.enable_writes = true;
  out.client = std::make_unique<PlayMetricsClient>(options);

  const std::string wanted = id_text(team_id);
  json account = out.client->account();
  json teams = json::array();
  // teams is filled completely before matches takes pointers into it; adding to it later could
  // leave them dangling.
  for (const json& team : as_list(json_member(account, "teams"))) {
    if (team.is_object()) teams.push_back(team);
  }
  std::vector<const json*> matches;
  for (const json& team : teams) {
    if (id_text(json_member(team, "id")) == wanted) matches.push_back(&team);
  }
  // The id must name exactly one team. A null id is refused apart from the count, so it cannot
  // match a team entry that has no id.
  if (team_id.is_null() || matches.size() != 1) {
    throw AgentError("The draft's team is not available on this account. Refresh first.");
  }
  const json& team = *matches.front();
  const json& team_name = json_member(team, "name");
  // Counts the account's teams with this name. A recipient may be matched by name further down
  // only when the count is 1.
  std::size_t same_name = 0;
  if (truthy(team_name)) {
    same_name =
        static_cast<std::size_t>(std::count_if(teams.begin(), teams.end(), [&](const json& t) {
          return json_member(t, "name") == team_name;
        }));
  }

  std::vector<json> candidates;
  std::string to;
  const json recipients = as_list(out.client->get("/comm/recipients"));
  for (const json& entry : recipients) {
    if (!entry.is_object() || lower_ascii(id_text_of(entry, "type")) != "team") continue;
    const json linked_teams = as_list(json_member(entry, "teams"));
    std::vector<const json*> linked;
    for (const json& t : linked_teams) {
      if (t.is_object()) linked.push_back(&t);
    }
    // Gathers the ids the recipient names, from its linked teams and from its own team_id. If
    // there is one at all, ids alone decide, and an equal name linked to another id does not
    // match. The name is used only when there are no ids, one linked team and one account team of
    // that name.
    std::vector<std::string> ids;
    for (const json* t : linked) {
      if (!json_member(*t, "id").is_null()) ids.push_back(id_text((*t)["id"]));
    }
    if (!json_member(entry, "team_id").is_null()) ids.push_back(id_text(entry["team_id"]));
    bool matches_team = ids.empty() ? truthy(team_name) && same_name == 1 && linked.size() == 1 &&
                                          json_member(*linked.front(), "name") == team_name
                                    : std::find(ids.begin(), ids.end(), wanted) != ids.end();
    if (!matches_team) continue;
    // A recipient_id that is present but null does not fall back to id; the entry is then passed
    // over.
    json recipient =
        entry.contains("recipient_id") ? entry["recipient_id"] : json_member(entry, "id");
    if (!recipient.is_null()) {
      candidates.push_back(recipient);
      to = id_text(first(entry, {"name", "label"}, ""));
    }
  }
  // None and several are both refused, so the message is not sent to a guessed recipient. `to`
  // holds the name of the last candidate, which is the right one when there is just one.
  if (candidates.size() != 1) {
    throw AgentError("Could not uniquely match this team's recipient. Send in PlayMetrics.");
  }

  out.message = {{"subject", subject},
                 {"body", team_body_html(body)},
                 {"recipient_ids", json::array({candidates.front()})},
                 {"team_tags", json::array({team_id})},
                 {"send_now", true}};
  out.to = to;
  return out;
}

TeamMessage prepare_people_message(const json& action, const json& text) {
  auto [subject, body] = team_subject_and_body(text);
  load_dotenv();
  TeamMessage out;
  out.email = trimmed(env::get_or("PLAYMETRICS_EMAIL"));
  ClientOptions options;
  options.enable_writes = true;
  out.client = std::make_unique<PlayMetricsClient>(options);
  // The people are resolved anew at send time, so a change since the manager's preview shows up as
  // a difference from confirmed_to. The comparison is of whole lists: the same names in another
  // order are refused as well.
  Addressees people = resolve_addressees(action, *out.client);
  // The manager confirmed these names; a send never reaches anyone else.
  if (json(people.names) != json_member(action, "confirmed_to")) {
    throw AgentError("Who this goes to changed. Preview it again before sending.");
  }
  out.message = {{"subject", subject},
                 {"body", team_body_html(body)},
                 {"recipient_ids", people.ids},
                 {"team_tags", json::array({action["team_id"]})},
                 {"send_now", true}};
  for (const std::string& name : people.names) out.to += (out.to.empty() ? "" : ", ") + name;
  return out;
}

// Uses the draft stored in the action, not the text the manager approves. An edit in the send
// dialog therefore keeps the identity, and a second attempt on the same draft meets the same
// ledger row.
std::string action_delivery_key(const json& action, const std::string& email) {
  const json& draft = json_member(action, "draft");
  return delivery_key(email, json_member(action, "team_id"), source_text(action),
                      draft.is_string() ? draft.get<std::string>() : id_text(draft));
}

std::string action_source_key(const json& action, const std::string& email) {
  return source_key(email, json_member(action, "team_id"), source_text(action));
}

bool needs_checking(const json& action) {
  const std::string state = id_text_of(action, "delivery_state");
  return state == "sending" || state == "unknown";
}

json deliver_action(json& action, const json& approved, const Clock& clock, const AgentFiles& files,
                    DeliveryMode mode) {
  // A copy: the caller may pass a member of `action` itself, which the
  // updates below can move.
  const json approved_text = approved;
  const MessageKind kind = message_kind(action);
  // Replies and reminders need a manager, so automatic mode accepts the whole-team kind and no
  // other.
  if (kind == MessageKind::none || (mode == DeliveryMode::automatic && kind != MessageKind::team)) {
    throw AgentError(
        "Only explicitly addressed team messages can be sent here. Refresh older drafts.");
  }
  std::string state = id_text_of(action, "delivery_state");
  // A resend needs all three: an open outcome, no sent_at, and a check that found nothing. The
  // other modes need the opposite, an action without any delivery state.
  if (mode == DeliveryMode::resend) {
    if (!needs_checking(action) || truthy(json_member(action, "sent_at")) ||
        json_member(action, "check_result") != "not found") {
      throw AgentError(
          "Orvane sends this again only after a look in PlayMetrics found nothing. Look again "
          "first.");
    }
  } else if (truthy(json_member(action, "sent_at")) || state == "sending" || state == "unknown" ||
             state == "sent") {
    throw already_sent();
  }
  // Reading through the non-const operator[] adds a null team_id when the member is absent;
  // prepare_team_message refuses a null id.
  const json team_id = action["team_id"];
  TeamMessage prepared = kind == MessageKind::team || kind == MessageKind::own
                             ? prepare_team_message(approved_text, team_id)
                             : prepare_people_message(action, approved_text);

  // The key must be taken before the draft is replaced by the approved text at the end. The ledger
  // is opened only after the preparation, so a refusal up to here leaves no row and creates no
  // file.
  const std::string first_key = action_delivery_key(action, prepared.email);
  DeliveryLedger ledger(delivery_ledger_path(data_path(files)));
  std::string key = first_key;
  std::string retry_of;
  if (mode == DeliveryMode::resend) {
    // The newest row of this identity decides, not the action, which may be a stale copy: if a
    // resend has succeeded since, the action is marked as sent and refused.
    std::optional<DeliveryRow> last = ledger.latest(first_key);
    if (last && last->state == "sent") {
      mark_from_row(action, *last);
      throw already_sent();
    }
    if (last) {
      retry_of = last->id;
      // The new key is derived from the row it follows, so two resends based on the same last row
      // ask for the same key and the second is refused. Without any row the first key and an empty
      // retry_of are used.
      key = retry_key(last->id);
    }
  }
  const std::string source = action_source_key(action, prepared.email);
  const std::string message_text = dumps_line(prepared.message);
  bool reserved = false;
  if (mode == DeliveryMode::automatic) {
    // The check of the source and the reservation are one ledger step. On source_taken the action
    // is given its hold before the throw; on key_taken `reserved` stays false and the common
    // refusal below marks it from the row.
    switch (ledger.reserve_automatic(key, source, iso(clock.now()), message_text)) {
      case ReserveOutcome::reserved:
        reserved = true;
        break;
      case ReserveOutcome::source_taken:
        hold_for_earlier_send(action, ledger, prepared.email);
        throw SourceAlreadySent();
      case ReserveOutcome::key_taken:
        break;
    }
  } else {
    // A resend is recorded as "manager" too. The source is stored with the row but does not refuse
    // it: one source limits automatic sends, not the manager's.
    reserved = ledger.reserve(key, iso(clock.now()), "manager", message_text, retry_of, source);
  }
  if (!reserved) {
    if (std::optional<DeliveryRow> row = ledger.row(key)) mark_from_row(action, *row);
    throw AgentError(ALREADY_ATTEMPTED_MESSAGE);
  }
  // The new attempt makes an earlier check worthless. Were "not found" kept, a failed resend could
  // be repeated without another look.
  action.erase("check_result");
  action.erase("checked_at");
  action.erase("check_error");
  action["delivery_state"] = "sending";
  action["attempted_at"] = iso(clock.now());

  json result;
  try {
    // From here on, any exception leaves the outcome open, since the message may have arrived
    // before the error. That is why the handler catches everything and records "unknown" rather
    // than freeing the reservation.
    result = call_tool(*prepared.client, "send_message", prepared.message);
  } catch (...) {
    action["delivery_state"] = "unknown";
    // A ledger failure is caught here so that it does not replace the send's own error. When this
    // inner handler ends, the send's exception is the current one again, and throw_with_nested
    // attaches that.
    try {
      ledger.mark_unknown(key);
    } catch (const std::exception& error) {
      // The row stays "sending", which refuses a retry just the same.
      console_line(std::string("delivery ledger: could not record the unknown outcome: ") +
                   error.what());
    }
    std::throw_with_nested(
        AgentError("Delivery needs verification in PlayMetrics. Do not retry automatically."));
  }

  // One stamp serves both the action and the ledger row, so the two agree.
  const std::string sent_at = iso(clock.now());
  const json message_id = result.is_object() ? json_member(result, "id") : json();
  action["delivery_state"] = "sent";
  action["sent_at"] = sent_at;
  // If the manager edited the text, action_delivery_key now computes a key from the new draft, not
  // the one reserved. From here delivery_state and sent_at are what refuse another send of this
  // record.
  action["draft"] = approved_text;
  action["sent_subject"] = prepared.message["subject"];
  action["sent_to"] = prepared.to;
  if (!message_id.is_null()) action["message_id"] = message_id;
  try {
    ledger.mark_sent(key, sent_at, message_id.is_null() ? "" : id_text(message_id));
  } catch (const std::exception& error) {
    // The message went out: report it as sent. The row stays "sending",
    // which still refuses any second attempt.
    console_line(std::string("delivery ledger: could not record the sent message: ") +
                 error.what());
  }
  return result;
}

AutoSendSources auto_send_sources(const json& messages, const json& notifications,
                                  const json& changes) {
  // Ids are stored in their text form, so a source given as the number 60002 is found under
  // "60002". Entries without an id or key are skipped, and of two messages with the same id the
  // later reach stays.
  AutoSendSources sources;
  for (const json& m : list_view(messages)) {
    if (m.is_object() && !json_member(m, "id").is_null())
      sources.message_reach[id_text(m["id"])] = id_text_of(m, "reach");
  }
  for (const json& n : list_view(notifications)) {
    if (n.is_object() && !json_member(n, "id").is_null())
      sources.notifications.insert(id_text(n["id"]));
  }
  for (const json& c : list_view(changes)) {
    if (c.is_object() && !json_member(c, "key").is_null())
      sources.changes.insert(id_text(c["key"]));
  }
  return sources;
}

json auto_send_actions(json actions, const AutoSendSources& sources, const json& snapshot,
                       double now, const Clock& clock, const AgentFiles& files) {
  // Pruning comes before the switch is read, so the list is cleaned and stamped even with
  // automatic sending off.
  json kept = prune_stale_actions(actions, snapshot, now).kept;
  if (!auto_send_enabled()) return kept;
  const std::vector<std::string> kinds = auto_send_kinds();
  const std::string email = configured_email();
  std::size_t sent_now = 0;
  std::optional<DeliveryLedger> ledger;     // opened when first needed
  std::optional<std::size_t> today_before;  // read from the ledger when first needed
  for (json& action : kept) {
    // Replies, questions and other actions that are not for the whole team pass through without a
    // mark.
    if (!team_action(action)) continue;
    const std::string category = action["category"];
    if (std::find(kinds.begin(), kinds.end(), category) == kinds.end()) {
      action["auto_send_held"] = category;
      continue;
    }
    if (const char* held = held_for_source(action, sources)) {
      action["auto_send_held"] = held;
      continue;
    }
    if (!ledger) ledger.emplace(delivery_ledger_path(data_path(files)));
    // A source causes at most one automatic send, even when a crash lost
    // the record of it and the model words the draft anew.
    if (hold_for_earlier_send(action, *ledger, email)) continue;
    if (!today_before) {
      // Every automatic attempt counts, whatever its outcome.
      today_before = ledger->auto_attempts_since(local_day_start(now)).size();
    }
    // today_before is read once, ahead of this call's first attempt, so adding sent_now counts
    // nothing twice. With 9 attempts in the ledger the first draft goes out (9 + 0 < 10) and the
    // second is held (9 + 1 = 10).
    if (sent_now >= AUTO_SEND_PER_CHECK || *today_before + sent_now >= AUTO_SEND_PER_DAY) {
      action["auto_send_held"] = "limit";
      continue;
    }
    try {
      json draft = action["draft"];
      ++sent_now;  // an attempt counts even when it fails
      deliver_action(action, draft, clock, files, DeliveryMode::automatic);
      action["auto_sent"] = true;
    } catch (const SourceAlreadySent&) {
      // Another process sent from this source since the look above.
      --sent_now;
    } catch (const AgentError& error) {
      // The loop goes on to the next action. After a failed send the action also carries
      // delivery_state "unknown", set by deliver_action before it threw.
      action["auto_send_error"] = error.what();
    } catch (const ApiError& error) {
      action["auto_send_error"] = error.what();
    }
  }
  return kept;
}

}  // namespace orvane::agent
