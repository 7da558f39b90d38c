/*
 * Answers three read-only tools about teams: the account's teams, the current user and one team's
 * roster. Each record shape is written once, by a template over its output writer, so the
 * functions that return a JSON tree and the handlers that write a line of text share the same
 * field choices. A call fetches data through the client, returns it unchanged when raw is set, and
 * otherwise walks it with the write_ functions. Many names point into the fetched JSON instead of
 * copying it, so that JSON has to outlive the writing. The line form of the roster also keeps
 * finished text in a memo for reuse.
 */
#include "playmetrics_mcp/tool_team.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <type_traits>
#include <vector>

#include "common/json_util.h"
#include "common/log.h"
#include "common/text.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/credential_filter.h"
#include "playmetrics_mcp/tool_args.h"
#include "playmetrics_mcp/tool_memo.h"

namespace orvane {
namespace {

// The first of `keys`; when that is false in the truth sense, the first of
// `fallback_keys` of `other`.
const json* first_or(const json& object, std::initializer_list<std::string_view> keys,
                     const json& other, std::initializer_list<std::string_view> fallback_keys) {
  // Only the first lookup is tested for truth. A player_id of 0 with a player id of 55 gives 55,
  // but a false value found under the fallback keys is returned as it stands, and null means that
  // nothing was found.
  const json* value = if_set(first_present(object, keys));
  return value != nullptr ? value : first_present(other, fallback_keys);
}

// A number rounded to one decimal place the way a correctly rounded decimal
// conversion does (so 14.45, stored as 14.4499..., gives 14.4).
json round_one_decimal(const json& age) {
  // Whole ages keep their integer type, so 14 is written as 14 and not as 14.0.
  if (age.is_number_integer() || age.is_number_unsigned()) return age;
  const double value = age.get<double>();
  // The largest double has 309 digits before the point; with a sign, the point and one decimal
  // that makes 312 characters.
  char buf[400];  // the fixed form of any double with one decimal fits
  const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  double rounded = value;  // NaN and the infinities stay as they are
  // Reading the text back gives the double nearest to the short decimal: 14.43 becomes "14.4" and
  // then 14.4, which prints without a tail of digits.
  if (written.ec == std::errc()) std::from_chars(buf, written.ptr, rounded);
  return rounded;
}

// One debug line when a read falls back to its next source. Only the path and
// the HTTP status are named: the error's text may quote the service's answer.
void note_fallback(std::string_view tool, std::string_view path, const ApiError& error,
                   std::string_view next) {
  const std::string status =
      error.status() ? "HTTP " + std::to_string(*error.status()) : std::string("no answer");
  debug(std::string(tool) + ": GET " + std::string(path) + " failed (" + status + "); using", next);
}

// Returns a reference into tp, or tp itself when "player" is absent or not an object, so the
// result is valid only as long as tp is.
const json& player_of(const json& tp) {
  const json* p = find_member(tp, "player");
  return p != nullptr && p->is_object() ? *p : tp;
}

// Trimming after the join removes the space left by a missing first or last name. Only the ends
// are trimmed: " Bo " and "Li" give "Bo  Li" with two spaces. write_roster sorts by this same
// text.
std::string player_full_name(const json& p) {
  auto part = [&](const char* key) {
    const json* value = first_present(p, {key});
    return value != nullptr ? text_of(*value) : std::string();
  };
  return trimmed(part("first_name") + " " + part("last_name"));
}

// The order of keys in each lookup is the order of preference, and the order of the member calls
// is the order in the output. A field with no matching key is still written, as null, so each team
// record has the same seven members.
template <class Out>
void write_team(Out& out, const json& team) {
  out.begin_object();
  out.member(fixed_key("id"), first_present(team, {"id", "team_id", "ID"}));
  out.member(fixed_key("name"), first_present(team, {"name", "team_name"}));
  out.member(fixed_key("age_group"),
             first_present(team, {"age_group", "age_classification", "age"}));
  out.member(fixed_key("gender"), first_present(team, {"gender"}));
  out.member(fixed_key("season"), first_present(team, {"season_name", "season"}));
  out.member(fixed_key("club"), first_present(team, {"club_name", "org_name", "club"}));
  out.member(fixed_key("role"), first_present(team, {"role", "role_name"}));
  out.end_object();
}

// account_owner is the truth value of is_owner, so 0 or a missing member becomes false, while an
// absent e-mail or phone stays null.
template <class Out>
void write_contact(Out& out, const json& contact) {
  out.begin_object();
  out.member(fixed_key("name"), joined_name(contact, "first_name", "last_name"));
  out.member(fixed_key("email"), first_present(contact, {"email"}));
  out.member(fixed_key("phone"), first_present(contact, {"mobile_number"}));
  out.member(fixed_key("account_owner"), is_set(contact, "is_owner"));
  out.end_object();
}

// The player record of a team-player entry whose name is `name`.
template <class Out>
void write_player(Out& out, const json& tp, const std::string& name) {
  const json& p = player_of(tp);
  // The order of collection matters: the first contact with a given e-mail wins, so the player's
  // own users come before the entry's, and the primary contact comes last. When the entry has no
  // player object, p and tp are the same object and its users are collected twice; the e-mail
  // check below drops the second round.
  std::vector<const json*> candidates;
  for (const json& c : list_view(arg(p, "users"))) candidates.push_back(&c);
  for (const json& c : list_view(arg(tp, "users"))) candidates.push_back(&c);
  // The object test also proves that the key exists, which operator[] on a const object needs.
  if (arg(p, "primary_contact").is_object()) candidates.push_back(&p["primary_contact"]);

  const json& age = arg(p, "age");
  out.begin_object();
  out.member(fixed_key("player_id"), first_or(tp, {"player_id"}, p, {"id"}));
  out.member(fixed_key("name"), name);
  out.member(fixed_key("jersey"), first_or(tp, {"number"}, p, {"default_number"}));
  out.member(fixed_key("position_id"), first_present(tp, {"position_id"}));
  out.member(fixed_key("birth_date"), first_present(p, {"birth_date"}));
  out.member(fixed_key("birth_year"), first_present(p, {"birth_year"}));
  out.key(fixed_key("age"));
  // Only a numeric age is rounded. A text age such as "14" is passed through as text, and a
  // missing one becomes null.
  if (age.is_number()) {
    out.value(round_one_decimal(age));
  } else {
    out.value(first_present(p, {"age"}));
  }
  // True when at least one ineligibility is listed; a wrapper such as {"data": []} counts as an
  // empty list.
  out.member(fixed_key("ineligible"), !list_view(arg(p, "ineligibilities")).empty());
  out.key(fixed_key("contacts"));
  out.begin_array();
  std::set<std::string> seen_emails;  // compact JSON of each e-mail value; "null" for none
  for (const json* candidate : candidates) {
    const json& c = *candidate;
    // Skipped before the e-mail lookup, so a stray number or string can't use up the one place for
    // contacts without e-mail.
    if (!c.is_object()) continue;
    const json* email = first_present(c, {"email"});
    // All contacts without an e-mail share the key "null", so at most one of them is written. A
    // real address is dumped with its quotes and can't clash with that key. The comparison is
    // exact, so addresses that differ in case count as two, unlike in write_staff.
    if (!seen_emails.insert(email != nullptr ? dumps_compact(*email) : "null").second) continue;
    write_contact(out, c);
  }
  out.end_array();
  out.end_object();
}

// One staff record before the de-duplication.
struct Staff {
  json name;
  json role;
  // The e-mail and phone point into the team JSON and are null when absent, so a Staff must not
  // outlive that JSON. The name and role are held by value because they may be built here.
  const json* email;
  const json* phone;
  bool is_admin;
};

// An empty name counts as missing and is replaced by the joined first and last name, which is ""
// when both are absent. In the same way an empty title gives way to the role of the group.
Staff staff_entry(const json& person, const char* default_role) {
  json name = first(person, {"name", "display_name"});
  if (!truthy(name)) name = joined_name(person, "first_name", "last_name");
  json role = first(person, {"title"});
  if (!truthy(role)) role = default_role;
  return Staff{std::move(name), std::move(role), first_present(person, {"email"}),
               first_present(person, {"mobile_number"}), is_set(person, "can_admin")};
}

// Collects the records first and removes duplicates while writing, so the earliest one wins whole:
// a head coach who is also listed under coaches keeps the head coach's role and is_admin false,
// and nothing is merged from the later record.
template <class Out>
void write_staff(Out& out, const json& team) {
  std::vector<Staff> all;
  // Either name is enough for a head coach record; an e-mail or phone alone makes none.
  if (is_set(team, "coach_first_name") || is_set(team, "coach_last_name")) {
    all.push_back(Staff{joined_name(team, "coach_first_name", "coach_last_name"), "Head Coach",
                        first_present(team, {"coach_email"}),
                        first_present(team, {"coach_mobile_number"}), false});
  }
  // This order is both the output order and the precedence between duplicates; the second text is
  // the role of a person without a title.
  static constexpr std::pair<const char*, const char*> kGroups[] = {
      {"coaches", "Coach"}, {"directors", "Director"}, {"managers", "Manager"}};
  for (const auto& [member, role] : kGroups) {
    for (const json& person : list_view(arg(team, member))) {
      if (person.is_object()) all.push_back(staff_entry(person, role));
    }
  }
  out.begin_array();
  std::set<std::string> seen;
  for (const Staff& record : all) {
    // The key is the e-mail when it is set, else the name, in lower case. An empty e-mail
    // therefore falls through to the name: {"name": "ASSISTANT", "email": ""} is a duplicate of an
    // earlier "Assistant" without e-mail.
    const std::string key =
        lower_ascii(record.email != nullptr && truthy(*record.email) ? text_of(*record.email)
                    : truthy(record.name)                            ? text_of(record.name)
                                                                     : "");
    // An empty key skips the set altogether, so records with neither e-mail nor name are not taken
    // for duplicates of each other.
    if (!key.empty() && !seen.insert(key).second) continue;
    out.begin_object();
    out.member(fixed_key("name"), record.name);
    out.member(fixed_key("role"), record.role);
    out.member(fixed_key("email"), record.email);
    out.member(fixed_key("phone"), record.phone);
    out.member(fixed_key("is_admin"), record.is_admin);
    out.end_object();
  }
  out.end_array();
}

template <class Out>
void write_roster(Out& out, const json& team_in, const json& team_id) {
  // A static empty object lets the reference below stay valid and gives a non-object answer a
  // normal roster with no players, no staff and a null team_name.
  static const json no_team = json::object();
  const json& team = team_in.is_object() ? team_in : no_team;
  // The name is built once per player, then used for sorting and handed on to write_player. The
  // pointers refer to entries inside team.
  std::vector<std::pair<std::string, const json*>> players;  // {name, team-player entry}
  for (const json& tp : list_view(arg(team, "team_players"))) {
    // Entries that are not objects are dropped here, before the count, so player_count equals the
    // length of players.
    if (tp.is_object()) players.emplace_back(player_full_name(player_of(tp)), &tp);
  }
  // Names are compared byte by byte, so "Zed" sorts before "bea". The stable sort keeps players
  // with equal names in the order in which the service listed them.
  std::stable_sort(players.begin(), players.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.begin_object();
  // Written as the caller gave it, so a text id "12" stays text.
  out.member(fixed_key("team_id"), team_id);
  out.member(fixed_key("team_name"), first_present(team, {"name", "team_name"}));
  out.member(fixed_key("player_count"), players.size());
  out.key(fixed_key("players"));
  out.begin_array();
  for (const auto& [name, tp] : players) write_player(out, *tp, name);
  out.end_array();
  out.key(fixed_key("staff"));
  write_staff(out, team);
  out.end_object();
}

// The teams list: the account's, else the first of the fall-backs that
// answers.
json team_data(PlayMetricsClient& client) {
  // Not inside a try block: a failure to get the account reaches the caller, while failures of the
  // two fall-back reads do not.
  json account = client.account();
  json data = arg(account, "teams");
  // Only a null or an empty array starts the fall-back. Any other value, including an object that
  // wraps a list, is kept.
  if (data.is_null() || (data.is_array() && data.empty())) {
    try {
      // An answer that arrives is final even when it lists no teams; the calendars are read only
      // after an ApiError.
      data = client.get("/user/teams");
    } catch (const ApiError& error) {
      note_fallback("list_teams", "/user/teams", error, "GET /user/calendars");
      try {
        data = client.get("/user/calendars");
      } catch (const ApiError& second) {
        note_fallback("list_teams", "/user/calendars", second, "no teams");
        // Null reads as an empty list later on, so the tool reports count 0; with raw set the
        // caller gets the null itself.
        data = nullptr;
      }
    }
  }
  return data;
}

template <class Out>
void write_list_teams(PlayMetricsClient& client, const json& args, Out& out) {
  json data = team_data(client);
  // The raw form is the data before any filtering, so items that are not objects are still in it.
  if (is_set(args, "raw")) {
    out.value(std::move(data));
    return;
  }
  const ListView items = list_view(data);
  // The count is written ahead of the list, so it needs its own pass, with the same object test as
  // the loop below.
  const auto count = static_cast<std::size_t>(
      std::count_if(items.begin(), items.end(), [](const json& item) { return item.is_object(); }));
  out.begin_object();
  out.member(fixed_key("count"), count);
  out.key(fixed_key("teams"));
  out.begin_array();
  for (const json& item : items) {
    if (item.is_object()) write_team(out, item);
  }
  out.end_array();
  out.end_object();
}

template <class Out>
void write_get_roster(PlayMetricsClient& client, const json& args, Out& out) {
  const json& team_id = require(args, "team_id");
  // The id is checked while the path is built, so one such as "12/../../comm/messages" raises
  // ApiError before any request is sent.
  const auto shared = client.get_shared("/teams/" + path_id(team_id, "team_id"),
                                        json{{"populate", std::string(ROSTER_POPULATE)}});
  const json& team = *shared;
  if (is_set(args, "raw")) {
    out.value(team);
    return;
  }
  // Only the line writer exposes the text it has written, so only that form can be stored and
  // replayed; the tree form builds the roster on each call.
  if constexpr (std::is_same_v<Out, JsonLineWriter>) {
    // The answer is a function of the team answer and the team id as given:
    // the same object and id give the same text.
    static AnswerMemo memo;
    // The id as JSON text keeps 12 and "12" apart. They lead to the same path, but the roster
    // repeats the id as given, so their texts differ.
    std::string inputs = dumps_line(team_id);
    if (const auto entry = memo.candidate(inputs, shared, out)) {
      out.written_value(entry->text);
      return;
    }
    // Taken before the roster is written, because the writer may already hold other text. Only the
    // part from here on belongs to the stored answer.
    const std::size_t text_begin = out.text().size();
    write_roster(out, team, team_id);
    auto made = std::make_shared<AnswerMemo::Entry>();
    // The entry records what its text depends on: the id, the team answer, and the member filter
    // and hidden text taken from the writer. Something new that changes the roster text has to be
    // recorded here as well.
    made->inputs = std::move(inputs);
    made->answers.push_back(shared);
    made->filter = out.member_filter();
    made->hidden_text = out.hidden_text();
    memo.remember(std::move(made), std::string_view(out.text()).substr(text_begin));
  } else {
    write_roster(out, team, team_id);
  }
}

}  // namespace

// The record functions run the same write_ templates on a tree writer, so a change to a template
// reaches both output forms.
json team_record(const json& team) {
  return write_tree([&](JsonTreeWriter& out) { write_team(out, team); });
}

json list_teams(PlayMetricsClient& client, const json& args) {
  return write_tree([&](JsonTreeWriter& out) { write_list_teams(client, args, out); });
}

// The first source that answers wins and its answer is returned unchanged. Only an ApiError moves
// on to the next source, and a failure of the account read at the end goes to the caller.
json get_current_user(PlayMetricsClient& client, const json& /*args*/) {
  try {
    return client.get("/auth/status");
  } catch (const ApiError& error) {
    note_fallback("get_current_user", "/auth/status", error, "GET /user/get");
  }
  try {
    return client.get("/user/get");
  } catch (const ApiError& error) {
    note_fallback("get_current_user", "/user/get", error, "the account record");
  }
  return client.account();
}

json contact_record(const json& contact) {
  return write_tree([&](JsonTreeWriter& out) { write_contact(out, contact); });
}

// write_player takes the name ready-made because write_roster already has it from sorting; here it
// has to be built first.
json player_record(const json& tp) {
  return write_tree(
      [&](JsonTreeWriter& out) { write_player(out, tp, player_full_name(player_of(tp))); });
}

json staff_records(const json& team) {
  return write_tree([&](JsonTreeWriter& out) { write_staff(out, team); });
}

json roster_record(const json& team, const json& team_id) {
  return write_tree([&](JsonTreeWriter& out) { write_roster(out, team, team_id); });
}

json get_roster(PlayMetricsClient& client, const json& args) {
  return write_tree([&](JsonTreeWriter& out) { write_get_roster(client, args, out); });
}

// The output schemas repeat by hand the members that the write_ templates produce, so a member
// added or renamed there must be changed here too.
void register_team_tools(Registry& registry) {
  using namespace schema;
  const json text = "string";
  const json flag = "boolean";
  const json count = typed("integer");

  const json list_teams_out = object_of({{"count", count},
                                         {"teams", list_of(object_of({{"id", any_value()},
                                                                      {"name", any_value()},
                                                                      {"age_group", any_value()},
                                                                      {"gender", any_value()},
                                                                      {"season", any_value()},
                                                                      {"club", any_value()},
                                                                      {"role", any_value()}}))}},
                                        kRawNote);
  // The name is typed as text because it is joined here from its parts; members copied from the
  // service accept any value, since their type isn't checked.
  const json contact = object_of({{"name", typed(text)},
                                  {"email", any_value()},
                                  {"phone", any_value()},
                                  {"account_owner", typed(flag)}});
  const json player = object_of({{"player_id", any_value()},
                                 {"name", typed(text)},
                                 {"jersey", any_value()},
                                 {"position_id", any_value()},
                                 {"birth_date", any_value()},
                                 {"birth_year", any_value()},
                                 {"age", any_value()},
                                 {"ineligible", typed(flag)},
                                 {"contacts", list_of(contact)}});
  // Unlike a player's name, a staff name may be copied straight from the service, so it is left
  // open to any type.
  const json staff = object_of({{"name", any_value()},
                                {"role", any_value()},
                                {"email", any_value()},
                                {"phone", any_value()},
                                {"is_admin", typed(flag)}});
  const json roster_out = object_of({{"team_id", any_value()},
                                     {"team_name", any_value()},
                                     {"player_count", count},
                                     {"players", list_of(player)},
                                     {"staff", list_of(staff)}},
                                    kRawNote);
  // Registers two handlers, one that returns a tree and one that writes a line. Both go through
  // write_list_teams, so they agree on content.
  registry.tool(
      "list_teams", "List teams", Effect::kRead,
      "List the teams the authenticated coach/manager has access to. Returns id, name, age "
      "group, season and club for each. Use the id with the other team tools.",
      {{"raw", prop(flag, "Return the raw API response instead of a normalized list.")}}, {},
      list_teams_out, list_teams,
      [](PlayMetricsClient& client, const json& args, JsonLineWriter& out) {
        write_list_teams(client, args, out);
      });
  // The profile is returned as the service sends it, so no fixed output schema is declared.
  registry.tool("get_current_user", "Current user", Effect::kRead,
                "Return the authenticated PlayMetrics user profile and roles.", {}, {},
                pass_through(), get_current_user);
  // The separate list naming team_id goes with the require call in write_get_roster, which throws
  // when the id is absent.
  registry.tool(
      "get_roster", "Team roster", Effect::kRead,
      "Get the roster for a team: players (with jersey number, positions and, where "
      "available, guardian/parent contacts) and coaching staff. Pass raw=true to see the full "
      "unmodified payload.",
      {{"team_id", prop(id_type(), "Team id from list_teams.")},
       {"raw", prop(flag, "Return the raw API response.")}},
      {"team_id"}, roster_out, get_roster,
      [](PlayMetricsClient& client, const json& args, JsonLineWriter& out) {
        write_get_roster(client, args, out);
      });
}

}  // namespace orvane
