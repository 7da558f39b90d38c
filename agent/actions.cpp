// The lifecycle rules of drafted team messages and their delivery. The two
// venue patterns run on RE2 (linear time on any model output), case-
// insensitive, "." never matching a line break; white space in them is the
// Unicode set that trim() also uses.
#include "agent/actions.h"

#include <date/date.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "agent/delivery_ledger.h"
#include "agent/events.h"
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

std::string member_text(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it == object.end() ? "" : id_text(*it);
}

const json& member(const json& object, const char* key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

bool is_kind(std::string_view category) {
  return std::find(AUTO_SEND_KINDS.begin(), AUTO_SEND_KINDS.end(), category) !=
         AUTO_SEND_KINDS.end();
}

// A readable UTC start or time stamp as epoch seconds.
std::optional<double> epoch_of(const json& value) {
  std::optional<CivilTime> t = parse_dt(value);
  if (!t) return std::nullopt;
  date::year_month_day ymd{date::year(t->year), date::month(static_cast<unsigned>(t->month)),
                           date::day(static_cast<unsigned>(t->day))};
  auto days = date::sys_days(ymd).time_since_epoch().count();
  return static_cast<double>(days) * kDay + t->hour * 3600 + t->minute * 60 + t->second;
}

std::string html_body(std::string_view text) {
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

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// White space for the venue patterns: TAB to CR, U+001C..U+001F, U+0085 and
// every Unicode separator (\p{Z}: spaces, line and paragraph separators).
#define WS "[\\t\\n\\x0B\\f\\r\\x1C-\\x1F\\x{85}\\p{Z}]"

const RE2& quote_pattern() {
  static const RE2 re("(?i)was" WS "+(.+?)" WS "*(?:-+>|→)" WS "*(.+?)" WS "*\\n?$");
  return re;
}

const RE2& draft_pattern() {
  static const RE2 re("(?i)\\bon" WS "+(.+?)" WS "+instead of" WS "+(.+?)" WS "*[.\\n]");
  return re;
}

#undef WS

bool same_places(const RE2& pattern, const json& text) {
  if (!text.is_string()) return false;
  std::string a, b;
  if (!RE2::PartialMatch(text.get_ref<const std::string&>(), pattern, &a, &b)) return false;
  return same_venue(a, b);
}

AgentError already_sent() {
  return AgentError("Already sent or delivery needs verification in PlayMetrics.");
}

}  // namespace

std::string action_revision(const json& action) {
  json fields = json::object();
  for (const char* key :
       {"id", "src_id", "draft", "team_id", "audience", "category", "drafted_at"}) {
    fields[key] = member(action, key);
  }
  JsonTextOptions options;
  options.sort_keys = true;
  return sha256_hex(dumps(fields, options));
}

bool team_action(const json& action) {
  if (!action.is_object()) return false;
  if (member(action, "audience") != "team") return false;
  if (member(action, "team_id").is_null()) return false;
  const json& category = member(action, "category");
  if (!category.is_string() || !is_kind(category.get_ref<const std::string&>())) return false;
  std::string to = trim_lower(member_text(action, "to"));
  return to == "team" || to == "the team" || to == "whole team";
}

double action_expiry(const json& action, const json& starts, double fallback) {
  std::string src = member_text(action, "src_id");
  if (starts.is_object()) {
    auto it = starts.find(src);
    if (it != starts.end()) {
      if (std::optional<double> start = epoch_of(*it)) {
        double day_start = *start - (*start - std::floor(*start / kDay) * kDay);
        return day_start + kDay + 43200;
      }
    }
  }
  double base = epoch_of(member(action, "drafted_at")).value_or(fallback);
  return base + ACTION_STALE_DAYS * kDay;
}

bool is_noop_venue_action(const json& action) {
  if (member(action, "category") != "event_change") return false;
  return same_places(quote_pattern(), member(action, "quote")) ||
         same_places(draft_pattern(), member(action, "draft"));
}

PruneResult prune_stale_actions(json& actions, const json& snapshot, double now) {
  PruneResult result;
  if (!actions.is_array()) return result;
  json starts = json::object();
  if (snapshot.is_object()) {
    for (const auto& [key, entry] : snapshot.items()) {
      if (entry.is_object() && truthy(member(entry, "start"))) starts[key] = entry["start"];
    }
  }
  for (json& action : actions) {
    if (action.is_object() && !truthy(member(action, "drafted_at")))
      action["drafted_at"] = iso(now);
  }
  for (const json& action : actions) {
    if (!action.is_object()) continue;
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
  while (start <= raw.size()) {
    std::size_t end = std::min(raw.find(',', start), raw.size());
    std::string part = trimmed(std::string_view(raw).substr(start, end - start));
    if (is_kind(part)) kinds.push_back(part);
    start = end + 1;
  }
  return kinds;
}

TeamMessage prepare_team_message(const json& text, const json& team_id) {
  const AgentError bad_length("Message must contain 1\u201320,000 characters.");
  if (!text.is_string()) throw bad_length;
  const std::string& raw = text.get_ref<const std::string&>();
  if (trim(raw).empty() || code_point_count(raw) > TEAM_MESSAGE_MAX_CHARS) throw bad_length;

  std::string whole = trimmed(raw);
  std::string subject = "Team update";
  std::string body = whole;
  std::size_t line_end = whole.find('\n');
  std::string first_line = whole.substr(0, line_end);
  if (starts_with(lower_ascii(first_line), "subject:")) {
    subject = trimmed(std::string_view(first_line).substr(first_line.find(':') + 1));
    body =
        line_end == std::string::npos ? "" : trimmed(std::string_view(whole).substr(line_end + 1));
  }
  std::string lowered = lower_ascii(body);
  if (subject.empty() || body.empty() || starts_with(lowered, "(internal") ||
      starts_with(lowered, "internal checklist")) {
    throw AgentError("This is not a complete team message.");
  }

  load_dotenv();
  TeamMessage out;
  out.email = trimmed(env::get_or("PLAYMETRICS_EMAIL"));
  ClientOptions options;
  options.enable_writes = true;
  out.client = std::make_unique<PlayMetricsClient>(options);

  const std::string wanted = id_text(team_id);
  json account = out.client->account();
  json teams = json::array();
  for (const json& team : as_list(member(account, "teams"))) {
    if (team.is_object()) teams.push_back(team);
  }
  std::vector<const json*> matches;
  for (const json& team : teams) {
    if (id_text(member(team, "id")) == wanted) matches.push_back(&team);
  }
  if (team_id.is_null() || matches.size() != 1) {
    throw AgentError("The draft's team is not available on this account. Refresh first.");
  }
  const json& team = *matches.front();
  const json& team_name = member(team, "name");
  std::size_t same_name = 0;
  if (truthy(team_name)) {
    same_name = static_cast<std::size_t>(std::count_if(
        teams.begin(), teams.end(), [&](const json& t) { return member(t, "name") == team_name; }));
  }

  std::vector<json> candidates;
  const json recipients = as_list(out.client->get("/comm/recipients"));
  for (const json& entry : recipients) {
    if (!entry.is_object() || lower_ascii(member_text(entry, "type")) != "team") continue;
    const json linked_teams = as_list(member(entry, "teams"));
    std::vector<const json*> linked;
    for (const json& t : linked_teams) {
      if (t.is_object()) linked.push_back(&t);
    }
    std::vector<std::string> ids;
    for (const json* t : linked) {
      if (!member(*t, "id").is_null()) ids.push_back(id_text((*t)["id"]));
    }
    if (!member(entry, "team_id").is_null()) ids.push_back(id_text(entry["team_id"]));
    bool matches_team = ids.empty() ? truthy(team_name) && same_name == 1 && linked.size() == 1 &&
                                          member(*linked.front(), "name") == team_name
                                    : std::find(ids.begin(), ids.end(), wanted) != ids.end();
    if (!matches_team) continue;
    json recipient = entry.contains("recipient_id") ? entry["recipient_id"] : member(entry, "id");
    if (!recipient.is_null()) candidates.push_back(recipient);
  }
  if (candidates.size() != 1) {
    throw AgentError("Could not uniquely match this team's recipient. Send in PlayMetrics.");
  }

  out.message = {{"subject", subject},
                 {"body", html_body(body)},
                 {"recipient_ids", json::array({candidates.front()})},
                 {"team_tags", json::array({team_id})},
                 {"send_now", true}};
  return out;
}

json deliver_action(json& action, const json& approved_text, const Clock& clock,
                    const AgentFiles& files) {
  if (!team_action(action)) {
    throw AgentError(
        "Only explicitly addressed team messages can be sent here. Refresh older drafts.");
  }
  std::string state = member_text(action, "delivery_state");
  if (truthy(member(action, "sent_at")) || state == "sending" || state == "unknown" ||
      state == "sent") {
    throw already_sent();
  }
  const json team_id = action["team_id"];
  TeamMessage prepared = prepare_team_message(approved_text, team_id);

  std::string source = member_text(action, "src_id");
  if (source.empty()) source = member_text(action, "id");
  const json& draft = member(action, "draft");
  const std::string key =
      delivery_key(prepared.email, team_id, source,
                   draft.is_string() ? draft.get<std::string>() : id_text(draft));

  DeliveryLedger ledger(delivery_ledger_path(data_path(files)));
  if (!ledger.reserve(key, iso(clock.now()))) {
    throw AgentError(
        "This message was already attempted. Verify delivery in PlayMetrics; it will not be "
        "resent.");
  }
  action["delivery_state"] = "sending";

  json result;
  try {
    result = call_tool(*prepared.client, "send_message", prepared.message);
  } catch (...) {
    action["delivery_state"] = "unknown";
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

  const std::string sent_at = iso(clock.now());
  action["delivery_state"] = "sent";
  action["sent_at"] = sent_at;
  action["draft"] = approved_text;
  try {
    ledger.mark_sent(key, sent_at);
  } catch (const std::exception& error) {
    // The message went out: report it as sent. The row stays "sending",
    // which still refuses any second attempt.
    console_line(std::string("delivery ledger: could not record the sent message: ") +
                 error.what());
  }
  return result;
}

json auto_send_actions(json actions, const json& snapshot, double now, const Clock& clock,
                       const AgentFiles& files) {
  json kept = prune_stale_actions(actions, snapshot, now).kept;
  if (!auto_send_enabled()) return kept;
  const std::vector<std::string> kinds = auto_send_kinds();
  for (json& action : kept) {
    if (!team_action(action)) continue;
    const std::string category = action["category"];
    if (std::find(kinds.begin(), kinds.end(), category) == kinds.end()) {
      action["auto_send_held"] = category;
      continue;
    }
    try {
      json draft = action["draft"];
      deliver_action(action, draft, clock, files);
      action["auto_sent"] = true;
    } catch (const AgentError& error) {
      action["auto_send_error"] = error.what();
    } catch (const ApiError& error) {
      action["auto_send_error"] = error.what();
    }
  }
  return kept;
}

}  // namespace orvane::agent
