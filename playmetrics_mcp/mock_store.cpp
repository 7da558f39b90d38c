// The demo service's request table and its file. Routes are matched on the
// path's non-empty segments ("*" is any one segment, "a|b" either literal) or
// on a path prefix; the first matching row answers. Read routes answer from
// the state's index (mock_index.h) and copy only the records they answer.
// Write routes change the state taken out of its index (the draft; a copy
// when another store still reads it), which is indexed again once the handler
// returns and the file is written. Handlers check every id before they change
// anything, so a failed request leaves the state as it was.
//
// The parsed file is kept once per process (a FileCache over the demo file):
// every store reading the same unchanged file shares one state and index,
// and a changed file (another process's injection, this process's write) is
// read again at the next call of any store.
#include "playmetrics_mcp/mock_store.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_cache.h"
#include "common/json_util.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/mock_index.h"
#include "playmetrics_mcp/mock_seed.h"

namespace orvane {
namespace {

std::vector<std::string> split(std::string_view text, char sep, bool keep_empty) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find(sep, start), text.size());
    if (keep_empty || end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// An id segment read as a whole number: optional sign, then digits only.
std::optional<std::int64_t> whole_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.size() == 1 && text[0] == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool id_is(const json& id, std::int64_t wanted) {
  if (id.is_number_unsigned()) {
    return wanted >= 0 && id.get<std::uint64_t>() == static_cast<std::uint64_t>(wanted);
  }
  return id.is_number_integer() && id.get<std::int64_t>() == wanted;
}

// A list member for writing: created (or replaced) as [] when it isn't a list.
json& list_slot(json& object, const char* key) {
  json& value = object[key];
  if (!value.is_array()) value = json::array();
  return value;
}

// The body's member, or `fallback` when the body has none (or it is null).
json body_member(const json& body, const char* key, json fallback) {
  const json& value = json_member(body, key);
  return value.is_null() ? fallback : value;
}

ApiError not_found(const std::string& message) { return ApiError(message, 404); }

// Answers that hold large parts are built member by member into an object
// made with room for all of them: a braced list of json values copies every
// value it holds (moved ones included), and an object that outgrows its room
// copies the members it has (their key is const, so they cannot be moved).
json object_with_room(std::size_t members) {
  json object = json::object();
  object.get_ref<json::object_t&>().reserve(members);
  return object;
}

void put(json& object, const char* key, json value) { object[key] = std::move(value); }

// Everything a route handler sees. `draft` is set for write routes only: the
// state they change (their `index` is then an empty one).
struct Call {
  const MockIndex& index;
  json* draft;
  double now;
  const std::vector<std::string>& seg;
  const json& query;
  const json& body;

  const json& state() const { return index.state(); }
};

json* find_by_id(json& list, std::int64_t id) {
  if (!list.is_array()) return nullptr;
  for (auto& item : list) {
    if (id_is(json_member(item, "id"), id)) return &item;
  }
  return nullptr;
}

// A stored event by collection and id segment, or nullptr (non-numeric ids
// never match).
json* find_event(json& state, const char* collection, const std::string& id_segment) {
  const auto id = whole_number(id_segment);
  if (!id || !state.is_object() || !state.contains(collection)) return nullptr;
  return find_by_id(state[collection], *id);
}

std::int64_t next_seq(json& state) {
  const json& seq = json_member(state, "seq");
  const std::int64_t next =
      (seq.is_number_integer() ? seq.get<std::int64_t>() : mock::kFirstSeq) + 1;
  state["seq"] = next;
  return next;
}

// The window a calendar request asks for: calendar_filter (an object, or its
// JSON text) with start_date, end_date and limit; absent parts don't limit.
struct CalendarWindow {
  std::string start, end;  // "YYYY-MM-DD" or empty
  std::optional<std::int64_t> limit;
};

CalendarWindow calendar_window(const json& query) {
  json filter = json_member(query, "calendar_filter");
  if (filter.is_string()) filter = try_parse_json(filter.get_ref<const std::string&>());
  CalendarWindow window;
  const json& start = json_member(filter, "start_date");
  const json& end = json_member(filter, "end_date");
  const json& limit = json_member(filter, "limit");
  if (start.is_string()) window.start = start.get<std::string>();
  if (end.is_string()) window.end = end.get<std::string>();
  if (limit.is_number_integer()) window.limit = limit.get<std::int64_t>();
  return window;
}

// GET /user/calendars: the team (its own members, no roster or staff lists)
// with the games and practices of the asked window and its players, as the
// service populates them. Only what is answered is copied.
json calendars(const Call& c) {
  const MockIndex& ix = c.index;
  const CalendarWindow window = calendar_window(c.query);
  std::int64_t room = window.limit.value_or(std::numeric_limits<std::int64_t>::max());
  json games = json::array();
  json practices = json::array();
  json events = json::array();
  for (const std::size_t i : ix.games_in(window.start, window.end)) {
    if (room <= 0) break;
    --room;
    events.push_back(ix.game_event(i));
    games.push_back(ix.games()[i]);
  }
  for (const std::size_t i : ix.practices_in(window.start, window.end)) {
    if (room <= 0) break;
    --room;
    events.push_back(ix.practice_event(i));
    practices.push_back(ix.practices()[i]);
  }
  json team = object_with_room(ix.team_own().size() + 3);
  for (auto it = ix.team_own().begin(); it != ix.team_own().end(); ++it)
    put(team, it.key().c_str(), *it);
  team["games"] = std::move(games);
  team["practices"] = std::move(practices);
  team["players"] = ix.players();
  json calendar = object_with_room(6);
  put(calendar, "name", ix.team_name());
  put(calendar, "team", std::move(team));
  put(calendar, "events", std::move(events));
  put(calendar, "color", "#2f6df0");
  put(calendar, "is_guest", false);
  put(calendar, "title", ix.team_name());
  json answer = json::array();
  answer.push_back(std::move(calendar));
  return answer;
}

// The relations a populate list names: the part before the first ':' of
// each entry.
std::vector<std::string> populated_relations(const std::string& populate) {
  std::vector<std::string> relations;
  for (const auto& entry : split(populate, ',', false)) {
    relations.push_back(entry.substr(0, entry.find(':')));
  }
  return relations;
}

bool named(const std::vector<std::string>& relations, const std::string& key) {
  return std::find(relations.begin(), relations.end(), key) != relations.end();
}

// GET /teams/<id>: the team record. With a populate list, only the relations
// it names come along with the team's own members, as the service answers;
// without one, the whole record. team_stored gives the stored record itself
// when the answer is all of it (no list, or one naming every relation the
// record holds), else nullptr.
const json* team_stored(const Call& c) {
  const json& stored = json_member(c.state(), "team");
  const json& populate = json_member(c.query, "populate");
  if (!stored.is_object() || !populate.is_string()) return &stored;
  const auto relations = populated_relations(populate.get_ref<const std::string&>());
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (it->is_structured() && !named(relations, it.key())) return nullptr;
  }
  return &stored;
}

json team(const Call& c) {
  if (const json* whole = team_stored(c)) return *whole;
  const json& stored = json_member(c.state(), "team");
  const auto relations =
      populated_relations(json_member(c.query, "populate").get_ref<const std::string&>());
  json answer = object_with_room(stored.size());
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (!it->is_structured() || named(relations, it.key())) answer[it.key()] = *it;
  }
  return answer;
}

// The stored game, practice or message a path names, or nullptr.
const json* game_stored(const Call& c) {
  const auto id = whole_number(c.seg[3]);
  const auto at = id ? c.index.game_at(*id) : std::nullopt;
  return at ? &c.index.games()[*at] : nullptr;
}

const json* practice_stored(const Call& c) {
  const auto id = whole_number(c.seg[1]);
  const auto at = id ? c.index.practice_at(*id) : std::nullopt;
  return at ? &c.index.practices()[*at] : nullptr;
}

const json* message_stored(const Call& c) {
  const auto id = whole_number(c.seg[2]);
  const auto at = id ? c.index.message_at(*id) : std::nullopt;
  return at ? &c.index.messages()[*at] : nullptr;
}

json get_game(const Call& c) {
  if (const json* game = game_stored(c)) return *game;
  throw not_found("mock: game " + c.seg[3] + " not found");
}

json get_practice(const Call& c) {
  if (const json* practice = practice_stored(c)) return *practice;
  throw not_found("mock: practice " + c.seg[1] + " not found");
}

json get_message(const Call& c) {
  if (const json* message = message_stored(c)) return *message;
  throw not_found("mock: message " + c.seg[2] + " not found");
}

json folders(const Call& c) {
  const auto some = [&](const std::vector<std::size_t>& positions) {
    json out = json::array();
    for (const std::size_t i : positions) out.push_back(c.index.messages()[i]);
    return out;
  };
  json answer = json::array();
  const auto folder = [&](const char* name, json messages) {
    json f = object_with_room(2);
    put(f, "name", name);
    put(f, "messages", std::move(messages));
    answer.push_back(std::move(f));
  };
  folder("Inbox", some(c.index.inbox()));
  folder("Sent", some(c.index.sent()));
  folder("Drafts", json::array());
  folder("Deleted", json::array());
  return answer;
}

json updates(const Call& c) {
  const std::int64_t since = c.seg.empty() ? 0 : whole_number(c.seg.back()).value_or(0);
  json messages = json::array();
  for (const auto& [sent, at] : c.index.newest_first()) {
    if (sent > since) messages.push_back(c.index.messages()[at]);
  }
  json answer = object_with_room(3);
  put(answer, "time_param", since);
  put(answer, "time_last", static_cast<std::int64_t>(std::floor(c.now)));
  put(answer, "new_messages", std::move(messages));
  return answer;
}

json bodies(const Call& c) {
  const json& ids_value = json_member(c.query, "ids");
  const std::string ids_text =
      ids_value.is_string() ? ids_value.get<std::string>() : id_text(ids_value);
  std::vector<std::string> wanted;
  for (const auto& part : split(ids_text, ',', true)) {
    if (auto id = trimmed(part); !id.empty()) wanted.push_back(std::move(id));
  }
  json out = json::array();
  for (const auto& m : c.index.messages()) {
    const json& id = json_member(m, "id");
    if (std::find(wanted.begin(), wanted.end(), id_text(id)) == wanted.end()) continue;
    const json& body = json_member(m, "body");
    out.push_back({{"id", id}, {"body", body.is_null() ? json("") : body}});
  }
  return out;
}

json set_availability(const Call& c, const char* collection) {
  json* event = find_event(*c.draft, collection, c.seg[1]);
  if (!event || !event->is_object()) throw not_found("mock: event " + c.seg[1] + " not found");
  const auto player = whole_number(c.seg[3]);
  if (!player) throw not_found("mock: player " + c.seg[3] + " not found");
  const json status = body_member(c.body, "status", "");
  const json notes = body_member(c.body, "notes", "");
  const std::string stamp = iso(c.now);

  json& rows = list_slot(*event, "player_availability");
  json* row = nullptr;
  for (auto& r : rows) {
    if (r.is_object() && id_is(json_member(r, "player_id"), *player)) {
      row = &r;
      break;
    }
  }
  if (row) {
    (*row)["status"] = status;
    (*row)["notes"] = notes;
    (*row)["updated_at"] = stamp;
  } else {
    rows.push_back(
        {{"player_id", *player}, {"status", status}, {"notes", notes}, {"updated_at", stamp}});
  }
  return {{"ok", true}, {"player_id", *player}, {"status", status}};
}

json update_event(const Call& c) {
  const std::string& collection = c.seg[2];
  json* event = find_event(*c.draft, collection.c_str(), c.seg[3]);
  if (!event || !event->is_object()) {
    throw not_found("mock: " + collection + " " + c.seg[3] + " not found");
  }
  if (c.body.is_object()) {
    for (const auto& [key, value] : c.body.items()) {
      if (key != "player_availability") (*event)[key] = value;
    }
  }
  return *event;
}

json send_message(const Call& c) {
  const json& account = json_member(*c.draft, "account");
  const auto text_of = [](const json& v) { return v.is_string() ? v.get<std::string>() : ""; };
  const std::string first = text_of(json_member(account, "first_name"));
  const std::string last = text_of(json_member(account, "last_name"));
  const std::string full = trimmed(first + " " + last);
  const std::int64_t id = next_seq(*c.draft);
  const std::string stamp = iso(c.now);
  json message = {{"id", id},
                  {"thread_id", id},
                  {"sent_at", stamp},
                  {"created_at", stamp},
                  {"title", body_member(c.body, "title", "")},
                  {"body", body_member(c.body, "body", "")},
                  {"sender",
                   {{"name", full},
                    {"display_name", full},
                    {"first_name", first},
                    {"last_name", last},
                    {"email", json_member(account, "email")}}},
                  {"recipient_list", body_member(c.body, "recipient_list", json::array())},
                  {"cc_list", body_member(c.body, "cc_list", json::array())},
                  {"bcc_list", body_member(c.body, "bcc_list", json::array())},
                  {"extra", body_member(c.body, "extra", json::object())},
                  {"message_recipient", nullptr},
                  {"read_at", nullptr},
                  {"deleted_at", nullptr},
                  {"can_reply", true},
                  {"type", ""}};
  list_slot(*c.draft, "messages").push_back(std::move(message));
  return {{"id", id}, {"thread_id", id}, {"sent_at", stamp}};
}

using Handler = std::function<json(const Call&)>;
// For a read whose answer may be a part of the state as it is: that part, or
// nullptr when the answer is anything else (the handler then makes it).
using Stored = const json* (*)(const Call&);

// What a route's answer depends on.
enum class Kind {
  kRead,     // the state and the request only (an answer may be kept and shared)
  kReadNow,  // also the time of the call
  kWrite,    // changes the state: gets a draft, and the file is written after
};

}  // namespace

struct MockRoute {
  const char* method;
  std::vector<std::string_view> pattern;  // segments; empty when `prefix` is used
  std::string_view prefix;                // path prefix rows
  Handler handler;
  Kind kind = Kind::kRead;
  Stored stored = nullptr;
};

namespace {

bool segment_matches(std::string_view pattern, const std::string& segment) {
  if (pattern == "*") return true;
  for (const auto& alternative : split(pattern, '|', true)) {
    if (alternative == segment) return true;
  }
  return false;
}

bool route_matches(const MockRoute& route, const std::string& method, const std::string& path,
                   const std::vector<std::string>& seg) {
  if (method != route.method) return false;
  if (!route.prefix.empty()) return path.starts_with(route.prefix);
  if (route.pattern.size() != seg.size()) return false;
  for (std::size_t i = 0; i < seg.size(); ++i) {
    if (!segment_matches(route.pattern[i], seg[i])) return false;
  }
  return true;
}

const std::vector<MockRoute>& routes() {
  static const std::vector<MockRoute> table = {
      {"POST",
       {"auth", "login"},
       {},
       [](const Call&) {
         return json{{"status", "ok"}};
       }},
      {"POST",
       {"firebase", "user", "login"},
       {},
       [](const Call& c) { return json_member(c.state(), "account"); }},
      {"GET",
       {"auth", "status"},
       {},
       [](const Call&) {
         return json{{"token", mock::kStatusToken}};
       }},
      {"GET",
       {"comm", "fb_unread_counts"},
       {},
       [](const Call& c) {
         return json{{"messages", c.index.messages().size()},
                     {"notifications", 0},
                     {"messages_since_last_read", 0}};
       }},
      {"GET", {"user", "calendars"}, {}, calendars},
      {"GET", {"teams", "*"}, {}, team, Kind::kRead, team_stored},
      {"GET", {"teams", "*", "games", "*"}, {}, get_game, Kind::kRead, game_stored},
      {"GET", {"practices", "*"}, {}, get_practice, Kind::kRead, practice_stored},
      {"GET", {"comm", "messages", "all"}, {}, folders},
      {"GET", {}, "/comm/messages/updates/", updates, Kind::kReadNow},
      {"GET", {"comm", "messages", "populate"}, {}, bodies},
      {"GET", {"comm", "messages", "*"}, {}, get_message, Kind::kRead, message_stored},
      {"GET",
       {"comm", "recipients"},
       {},
       [](const Call& c) { return list_member(c.state(), "recipients"); }},
      {"GET",
       {"comm", "recipient_lists"},
       {},
       [](const Call& c) { return list_member(c.state(), "recipient_lists"); }},
      {"GET",
       {},
       "/comm/notifications/updates/",
       [](const Call& c) {
         return json{{"new_notifications", json::array()},
                     {"time_last", static_cast<std::int64_t>(std::floor(c.now))}};
       },
       Kind::kReadNow},
      {"POST",
       {"games", "*", "availability", "*"},
       {},
       [](const Call& c) { return set_availability(c, "games"); },
       Kind::kWrite},
      {"POST",
       {"practices", "*", "availability", "*"},
       {},
       [](const Call& c) { return set_availability(c, "practices"); },
       Kind::kWrite},
      {"POST", {"teams", "*", "games|practices", "*"}, {}, update_event, Kind::kWrite},
      {"POST", {"comm", "messages"}, {}, send_message, Kind::kWrite},
  };
  return table;
}

const MockIndex& no_index() {
  static const MockIndex empty(json::object());
  return empty;
}

}  // namespace

std::filesystem::path mock_file() { return setting("PLAYMETRICS_MOCK_FILE"); }

namespace {
std::string unknown_kind_message(const std::string& kind) {
  std::string choices;
  for (const auto& k : mock::inject_kinds()) choices += (choices.empty() ? "" : ", ") + k;
  return "unknown inject kind '" + kind + "'; choose from: " + choices;
}
}  // namespace

UnknownInjectKind::UnknownInjectKind(const std::string& kind)
    : std::runtime_error(unknown_kind_message(kind)) {}

namespace {

// The demo file as last read by this process: its index, or null when the
// file is missing or not a JSON object.
struct LoadedFile {
  std::shared_ptr<const MockIndex> index;
};

// The holders below are made once and never destroyed: a short-lived
// program (a refresh) would otherwise spend a tenth of its run freeing the
// parsed store, node by node, at exit. What they hold stays reachable from
// them; a state they let go of (a changed file, a later write) is freed then.
FileCache<LoadedFile>& loaded_files() {
  static auto* const cache = new FileCache<LoadedFile>;
  return *cache;
}

// The text this process wrote last and the state it holds: when the file
// read next holds these very bytes, that state is taken as it is instead of
// being parsed again.
struct LastWrite {
  std::mutex mutex;
  std::string text;                        // guarded by mutex
  std::shared_ptr<const MockIndex> index;  // guarded by mutex
};

LastWrite& last_write() {
  static auto* const slot = new LastWrite;
  return *slot;
}

std::shared_ptr<const MockIndex> index_of(const std::string& bytes) {
  {
    LastWrite& last = last_write();
    std::lock_guard lock(last.mutex);
    if (last.index && last.text == bytes) return last.index;
  }
  json parsed = try_parse_json(bytes);
  if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
  return std::make_shared<MockIndex>(std::move(parsed));
}

}  // namespace

MockStore::MockStore(std::filesystem::path file, const Clock& clock)
    : file_(std::move(file)), clock_(&clock) {
  follow_file();
  if (index_) return;
  json seeded = mock::demo_state(clock_->now());
  commit(std::move(seeded));
}

void MockStore::follow_file() {
  if (detached_) return;
  const auto loaded =
      loaded_files().get(file_, [](const std::optional<std::string>& bytes) -> LoadedFile {
        return {bytes ? index_of(*bytes) : nullptr};
      });
  // A file that is gone or unusable since it was read leaves the last state.
  if (loaded && loaded->index) index_ = loaded->index;
}

void MockStore::commit(json next) {
  std::string text = dumps_file(next);
  index_ = std::make_shared<MockIndex>(std::move(next));
  try {
    atomic_write(file_, text);
  } catch (const std::exception& e) {
    log("mock: could not write " + file_.string() + ": " + e.what());
    detached_ = true;  // the change lives on in this store's memory only
    return;
  }
  LastWrite& last = last_write();
  std::lock_guard lock(last.mutex);
  last.text = std::move(text);
  last.index = index_;
}

const json& MockStore::state() const { return index_->state(); }

json MockStore::account() {
  follow_file();
  const json& account = json_member(state(), "account");
  return account.is_object() ? account : json::object();
}

namespace {

// A request as the route table sees it.
struct Target {
  std::string verb, bare, rooted;
  std::vector<std::string> seg;
};

Target target_of(const std::string& method, const std::string& path) {
  Target t;
  t.verb = upper_ascii(method);
  t.bare = path.substr(0, path.find('?'));
  t.rooted = t.bare.starts_with("/") ? t.bare : "/" + t.bare;
  t.seg = split(t.bare, '/', false);
  return t;
}

const MockRoute& route_for(const Target& t) {
  for (const auto& route : routes()) {
    if (route_matches(route, t.verb, t.rooted, t.seg)) return route;
  }
  throw not_found("mock: no handler for " + t.verb + " " + t.bare);
}

}  // namespace

json MockStore::handle(const std::string& method, const std::string& path, const json& query,
                       const json& body) {
  const Target t = target_of(method, path);
  return run(route_for(t), t.seg, query, body);
}

std::shared_ptr<const json> MockStore::handle_shared(const std::string& method,
                                                     const std::string& path, const json& query,
                                                     const json& body) {
  const Target t = target_of(method, path);
  const MockRoute& route = route_for(t);
  if (route.kind != Kind::kRead)
    return std::make_shared<const json>(run(route, t.seg, query, body));
  follow_file();
  const std::shared_ptr<const MockIndex> index = index_;
  const Call call{*index, nullptr, clock_->now(), t.seg, query, body};
  // An answer that is a part of the state is that part, held by the index
  // it lives in (an index never changes), instead of a copy.
  if (route.stored) {
    if (const json* stored = route.stored(call)) return {index, stored};
  }
  return index->answer(t.verb + " " + t.rooted + " " + dumps_compact(query),
                       [&] { return route.handler(call); });
}

json MockStore::run(const MockRoute& route, const std::vector<std::string>& seg, const json& query,
                    const json& body) {
  follow_file();
  if (route.kind != Kind::kWrite) {
    const std::shared_ptr<const MockIndex> index = index_;  // kept while the handler reads it
    return route.handler(Call{*index, nullptr, clock_->now(), seg, query, body});
  }
  json draft = take_state();
  json answer;
  try {
    // Write handlers read and change the draft only.
    answer = route.handler(Call{no_index(), &draft, clock_->now(), seg, query, body});
  } catch (...) {
    // Handlers check before they change anything: the draft is the state.
    index_ = std::make_shared<MockIndex>(std::move(draft));
    throw;
  }
  commit(std::move(draft));
  return answer;
}

json MockStore::take_state() {
  // This process's other holds on the state (the file as last read, the text
  // last written) let go of it, so that the write can take the state without
  // copying it unless another store still reads it.
  loaded_files().clear();
  {
    LastWrite& last = last_write();
    std::lock_guard lock(last.mutex);
    if (last.index == index_) {
      last.index.reset();
      last.text.clear();
    }
  }
  return MockIndex::take_state(std::move(index_));
}

json MockStore::inject(const std::string& kind) {
  const auto& templates = mock::inject_templates();
  const auto it = std::find_if(templates.begin(), templates.end(),
                               [&](const mock::InjectTemplate& t) { return t.kind == kind; });
  if (it == templates.end()) throw UnknownInjectKind(kind);
  follow_file();
  json draft = take_state();
  const auto [first, last] = mock::split_name(it->sender.name);
  const double now = clock_->now();
  const std::int64_t id = next_seq(draft);
  json message = {{"id", id},
                  {"thread_id", id},
                  {"sent_at", iso(now)},
                  {"created_at", iso(now - 120)},
                  {"title", it->title},
                  {"body", it->body},
                  {"sender",
                   {{"name", it->sender.name},
                    {"display_name", it->sender.name},
                    {"first_name", first},
                    {"last_name", last},
                    {"email", it->sender.email}}},
                  {"recipient_list", mock::recipient_numbers(it->reach)},
                  {"cc_list", json::array()},
                  {"bcc_list", json::array()},
                  {"extra", {{"team_tags", json::array({mock::kTeamId})}}},
                  {"message_recipient", {{"id", id}, {"read_at", nullptr}}},
                  {"read_at", nullptr},
                  {"deleted_at", nullptr},
                  {"can_reply", true},
                  {"type", ""}};
  list_slot(draft, "messages").push_back(message);
  commit(std::move(draft));
  return message;
}

void register_mock_store(std::filesystem::path file) {
  set_demo_backend_factory([file]() -> std::unique_ptr<DemoBackend> {
    return std::make_unique<MockStore>(file.empty() ? mock_file() : file);
  });
}

}  // namespace orvane
