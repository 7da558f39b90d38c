/*
 * Turns tool arguments into HTTP requests for availability answers, messages, event edits and raw
 * calls, and registers those four tools. The typed tools fetch their required arguments first,
 * build a path from checked ids and a JSON body, and hand both to the client, whose answer they
 * return unchanged. The raw tool takes method and path from the caller instead, so it checks the
 * characters of both before the client sees them. No state is kept between calls; argument errors
 * are thrown while the request is still being built.
 */
#include "playmetrics_mcp/tool_writes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "playmetrics_mcp/tool_args.h"

namespace orvane {
namespace {

// RFC 9110 token characters: the only ones a method may hold, so a method can
// never smuggle a blank, a line break or a second request line.
bool token_char(unsigned char c) {
  // The test for zero is needed because strchr also matches the terminating NUL of its string, so
  // a NUL byte would otherwise count as a token character. Taking an unsigned char keeps isalnum
  // within its defined range for bytes above 127.
  return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

}  // namespace

// Absent notes and an explicit null both become "", so the field goes out as text in either case.
// The status is copied without a check; set_availability has to vet it first.
json availability_body(const json& args) {
  const json notes = arg(args, "notes");
  return json{{"status", arg(args, "status")},
              {"notes", notes.is_null() ? json("") : notes},
              {"health_screen", nullptr}};
}

// The event type picks the route: practice and game have their own, and other values take the
// calendar route. The status is checked before any path is built, so a bad status is reported
// ahead of a bad id or a missing team_id.
json set_availability(PlayMetricsClient& client, const json& args) {
  const std::string type = text_of(require(args, "event_type"));
  const json& event_id = require(args, "event_id");
  const json& player_id = require(args, "player_id");
  const json& status = require(args, "status");
  // The is_string test must come first, since get<std::string> on a null or a number would throw a
  // JSON type error instead of the ApiError below. The match is exact: "present" passes, "Present"
  // does not.
  const bool known = status.is_string() &&
                     std::any_of(AVAILABILITY_STATUSES.begin(), AVAILABILITY_STATUSES.end(),
                                 [&](const char* s) { return status.get<std::string>() == s; });
  if (!known) {
    throw ApiError("status must be one of ['present', 'absent', 'late', 'injured', 'none']");
  }
  // Shared end of the three routes. Event 1 and player 3 give "1/availability/3"; path_id throws
  // for an id such as "1/../../comm/messages", which would change the route.
  const std::string tail =
      path_id(event_id, "event_id") + "/availability/" + path_id(player_id, "player_id");
  if (type == "practice") {
    return client.request("POST", "/practices/" + tail, nullptr, availability_body(args));
  }
  // Here the team travels in the query, as in /games/1/availability/3?team_id=12, while the
  // calendar route below puts it in the path. A team_id of 0 counts as not set.
  if (type == "game") {
    if (!is_set(args, "team_id")) throw ApiError("team_id is required for game events.");
    return client.request("POST", "/games/" + tail, json{{"team_id", args["team_id"]}},
                          availability_body(args));
  }
  if (!is_set(args, "team_id")) throw ApiError("team_id is required for calendar events.");
  return client.request(
      "POST", "/teams/" + path_id(args["team_id"], "team_id") + "/calendar_events/" + tail, nullptr,
      availability_body(args));
}

// Maps the tool's argument names to the service's: subject becomes title, recipient_ids becomes
// recipient_list. Required fields are read with arg, so an absent one would go out as null;
// send_message rules that out beforehand.
json message_body(const json& args) {
  // Starting from an object makes extra go out as {} when no option is set. An empty team_tags
  // list counts as not set and is left out.
  json extra = json::object();
  if (is_set(args, "team_tags")) extra["team_tags"] = args["team_tags"];
  if (is_set(args, "send_no_reply")) extra["send_no_reply"] = true;
  auto list_or_empty = [&](const char* key) {
    const json value = arg(args, key);
    return value.is_null() ? json::array() : value;
  };
  // Only an absent or null send_now falls back to true. An explicit false has to survive as false,
  // because it is what keeps the message a draft.
  const json send_now = arg(args, "send_now");
  return json{{"title", arg(args, "subject")},
              {"body", arg(args, "body")},
              {"recipient_list", arg(args, "recipient_ids")},
              {"cc_list", list_or_empty("cc_ids")},
              {"bcc_list", list_or_empty("bcc_ids")},
              {"extra", extra},
              {"send_now", send_now.is_null() ? true : truthy(send_now)}};
}

json send_message(PlayMetricsClient& client, const json& args) {
  // The results are dropped on purpose: the loop is there for the exception that require throws
  // when a key is absent.
  for (const char* key : {"subject", "body", "recipient_ids"}) require(args, key);
  return client.request("POST", "/comm/messages", nullptr, message_body(args));
}

// The event object is sent exactly as given, with no merge against the stored record, so the
// caller must pass the whole record.
json update_event(PlayMetricsClient& client, const json& args) {
  const std::string type = text_of(require(args, "event_type"));
  const json& event_id = require(args, "event_id");
  const json& team_id = require(args, "team_id");
  const json& event = require(args, "event");
  const std::string path = "/teams/" + path_id(team_id, "team_id") + "/" +
                           (type == "game" ? "games" : "practices") + "/" +
                           path_id(event_id, "event_id");
  // With notify false or absent the parameter is left out altogether, not sent as 0.
  const json query = is_set(args, "notify") ? json{{"trigger_notification", 1}} : json(nullptr);
  return client.request("POST", path, query, event);
}

void check_api_path(const std::string& path) {
  auto refuse = [&](const char* why) {
    throw ApiError(std::string("path must be a path on the PlayMetrics API (") + why + ").");
  };
  // Reading bytes as unsigned keeps those above 127 from turning negative and failing the "< 0x21"
  // test. That limit covers the blank (0x20) as well as the control characters.
  for (unsigned char c : path) {
    if (c < 0x21 || c == 0x7f) refuse("no blanks or control characters");
    if (c == '\\') refuse("no backslashes");
  }
  // The added slash serves this check alone; the caller's path is passed on as typed. "user/teams"
  // becomes "/user/teams" and passes, "//host/x" is left as it is and refused.
  const std::string rooted = path.starts_with("/") ? path : "/" + path;
  if (rooted.starts_with("//")) refuse("no host");
  // A scheme: letters, digits, "+", "-", "." before the first ":", no "/" before it.
  const auto colon = path.find(':');
  const auto slash = path.find('/');
  // A colon after the first slash is ordinary path text: in "/teams/1:2" the slash is at 0 and the
  // colon at 8, so it passes. In "javascript:alert(1)" the colon is at 10 with no slash at all, so
  // the ten letters before it are examined and the path is refused.
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash) && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(path[0]))) {
    const bool scheme = std::all_of(
        path.begin(), path.begin() + static_cast<long>(colon),
        [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
    if (scheme) refuse("no scheme");
  }
}

// The method keeps the caller's letter case on its way to the client. The path is checked but not
// rewritten.
json playmetrics_api(PlayMetricsClient& client, const json& args) {
  const json& method = require(args, "method");
  const json& path = require(args, "path");
  // The order matters: get_ref needs a string, and all_of is true for an empty range, so the empty
  // method needs its own test.
  if (!method.is_string() || method.get_ref<const std::string&>().empty() ||
      !std::all_of(method.get_ref<const std::string&>().begin(),
                   method.get_ref<const std::string&>().end(),
                   [](unsigned char c) { return token_char(c); })) {
    throw ApiError("method must be an HTTP method name such as GET or POST.");
  }
  if (!path.is_string()) throw ApiError("path must be a text such as '/teams/123'.");
  check_api_path(path.get<std::string>());
  const json query = arg(args, "query");
  // A ready-made query string such as "a=1" is refused; parameters have to come as an object, or
  // be absent.
  if (!query.is_null() && !query.is_object()) throw ApiError("query must be an object.");
  return client.request(method.get<std::string>(), path.get<std::string>(), query,
                        arg(args, "body"));
}

void register_write_tools(Registry& registry) {
  using namespace schema;
  const json text = "string";
  const json flag = "boolean";

  // The order of these calls is the catalogue order, which tests address by position. team_id is
  // left out of the required list because practices do not need it; set_availability enforces it
  // for the other types. This is the one write marked idempotent: repeating the call sets the same
  // answer again.
  registry.tool(
      "set_availability", "Set a player's availability", Effect::kLiveWriteIdempotent,
      "Set one player's availability for an event. status: present (attending), absent (not "
      "attending), late (partial), injured, none (clears the response). Requires "
      "PLAYMETRICS_ENABLE_WRITES=1. This changes live team data.",
      {{"event_type", enum_prop({"game", "practice", "event"})},
       {"event_id", prop(id_type())},
       {"player_id", prop(id_type(), "Player id (from get_roster / get_attendance).")},
       {"status",
        enum_prop({AVAILABILITY_STATUSES[0], AVAILABILITY_STATUSES[1], AVAILABILITY_STATUSES[2],
                   AVAILABILITY_STATUSES[3], AVAILABILITY_STATUSES[4]})},
       {"team_id", prop(id_type(), "Required for game and event types.")},
       {"notes", prop(text, "Optional note shown with the response.")}},
      {"event_type", "event_id", "player_id", "status"}, nullptr, set_availability);
  registry.tool(
      "send_message", "Send a message", Effect::kLiveWrite,
      "Send a message/announcement to the team or specific people. Get recipient_ids from "
      "list_recipients. Set send_now=false to save a draft instead. Requires "
      "PLAYMETRICS_ENABLE_WRITES=1 and sends real email/notifications - always confirm the "
      "recipients and text with the user first.",
      {{"subject", prop(text)},
       {"body", prop(text, "HTML or plain text.")},
       {"recipient_ids", id_list_prop("To: list (recipient_id values).")},
       {"cc_ids", id_list_prop()},
       {"bcc_ids", id_list_prop()},
       {"team_tags", id_list_prop("Team ids to tag the message with (usually [123]).")},
       {"send_no_reply", prop(flag, "Mark as no-reply.")},
       {"send_now", prop(flag, "Default true. false saves a draft.")}},
      {"subject", "body", "recipient_ids"}, nullptr, send_message);
  registry.tool(
      "update_event", "Edit an event", Effect::kLiveWrite,
      "Edit a game or practice (time, arrival, field, uniform, ...). Fetch the event with "
      "get_event first, merge your changes into that object, and pass the whole thing as "
      "`event` - the API expects the full record. notify=true emails the team. Requires "
      "PLAYMETRICS_ENABLE_WRITES=1.",
      {{"event_type", enum_prop({"game", "practice"})},
       {"event_id", prop(id_type())},
       {"team_id", prop(id_type())},
       {"event", prop("object", "The full event object with your edits applied.")},
       {"notify", prop(flag, "Send a change notification to the team.")}},
      {"event_type", "event_id", "team_id", "event"}, nullptr, update_event);
  // The body property is given no type, so its schema holds just a description and leaves the
  // shape of the body open.
  registry.tool(
      "playmetrics_api", "Raw PlayMetrics request", Effect::kLiveWrite,
      "Low-level escape hatch: send an arbitrary request to the PlayMetrics API "
      "(api.playmetrics.com). GET works normally. Any other method (POST/PUT/PATCH/DELETE) "
      "requires the server to be started with PLAYMETRICS_ENABLE_WRITES=1 and will change "
      "live PlayMetrics data - use with care. Handy for setting attendance, sending "
      "announcements or editing the roster once you have confirmed the exact endpoint in the "
      "browser's developer tools.",
      {{"method", enum_prop({"GET", "POST", "PUT", "PATCH", "DELETE"})},
       {"path", prop(text,
                     "Path under https://api.playmetrics.com, e.g. '/teams/123' or "
                     "'/practices/456'.")},
       {"query", prop("object",
                      "Query parameters. Object/array values are JSON-encoded (matches how "
                      "the web app passes `calendar_filter`/`populate`).")},
       {"body", prop(nullptr, "JSON request body for write methods.")}},
      {"method", "path"}, nullptr, playmetrics_api);
}

}  // namespace orvane
