/*
 * Turns the service's message, recipient and notification answers into tool results. The two list
 * tools shape what they fetch: messages are filtered, sorted, cut to a limit and summarised,
 * recipients reduced to a few members. Their layout lives in write_ templates that run on a tree
 * writer for the functions returning json and on a line writer for the registered tools, so both
 * forms come from one piece of code. The other reads pass the service's answer through, each with
 * one fetching function used by both forms. The registration at the end binds names, schemas and
 * both forms together.
 */
#include "playmetrics_mcp/tool_messages.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/json_util.h"
#include "common/text.h"
#include "playmetrics_mcp/credential_filter.h"
#include "playmetrics_mcp/tool_args.h"
#include "playmetrics_mcp/tool_calendar.h"
#include "playmetrics_mcp/tool_time.h"

namespace orvane {
namespace {

// Looked for anywhere in the lower-cased sender address, so entries here must be lower case.
// "marketing" therefore also matches in the domain part, while "notifications@" needs the name
// before the sign to end that way.
constexpr const char* kAutomatedMarkers[] = {"no-reply",     "noreply",   "donotreply",
                                             "do-not-reply", "marketing", "notifications@"};

// Gives a reference, so the empty object is static and outlives the call; for an object the
// reference is to the caller's own value, which must stay alive.
const json& object_or_empty(const json& value) {
  static const json kEmpty = json::object();
  return value.is_object() ? value : kEmpty;
}

// The sending time comes before the planned and the creation time. Empty text means undated, which
// the listing keeps, sorts last and writes as null.
std::string date_text(const json& message) {
  return text_of(first(message, {"sent_at", "send_at", "created_at"}, ""));
}

std::string subject_of(const json& message) {
  return text_of(first(message, {"title", "subject"}, ""));
}

// An "extra" that is not an object is replaced by an empty one, so the lookup of the tags always
// runs on an object.
ListView team_tags(const json& message) {
  return list_view(arg(object_or_empty(arg(message, "extra")), "team_tags"));
}

// Without a message_recipient object the message counts as sent, as for "direction" in the
// summary, and is never unread.
bool unread(const json& message) {
  const json& recipient = arg(message, "message_recipient");
  return recipient.is_object() && !is_set(recipient, "read_at");
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

// A single name field wins over first and last name; a sender that is not an object gives empty
// text, which no sender filter matches.
std::string sender_name(const json& message) {
  const json& sender = arg(message, "sender");
  if (!sender.is_object()) return "";
  const json name = first(sender, {"name", "display_name"});
  if (truthy(name)) return text_of(name);
  return joined_name(sender, "first_name", "last_name");
}

namespace {

// The date is handed in because the listing has already worked it out for filtering and sorting;
// it should be what date_text gives for the same message.
template <class Out>
void write_summary(Out& out, const json& m, const std::string& date) {
  const json& sender = arg(m, "sender");
  const json& email = arg(sender, "email");
  // Lower-cased for the marker search only; the address written below keeps its own case. Without
  // an address the text is empty, no marker matches, and the message does not look automated.
  const std::string sender_email = lower_ascii(truthy(email) ? text_of(email) : "");
  const bool automated =
      std::any_of(std::begin(kAutomatedMarkers), std::end(kAutomatedMarkers),
                  [&](const char* marker) { return contains(sender_email, marker); });
  const std::size_t to_count = list_view(arg(m, "recipient_list")).size();
  // Up to 2 recipients is direct, 3 to 40 a group, 41 or more a broadcast. An empty recipient list
  // also counts as direct.
  const char* reach = to_count <= 2 ? "direct" : to_count <= 40 ? "group" : "broadcast";
  const bool direct = std::string_view(reach) == "direct";
  // One recipient and a plain sender give high, one recipient and a "noreply" sender give low.
  // Twenty recipients give normal, or low when automated, and 41 give low whoever sent it.
  const char* priority = direct && !automated                                  ? "high"
                         : std::string_view(reach) == "broadcast" || automated ? "low"
                                                                               : "normal";
  const std::size_t tags = team_tags(m).size();
  out.begin_object();
  out.member(fixed_key("id"), first_present(m, {"id"}));
  out.member(fixed_key("thread_id"), first_present(m, {"thread_id"}));
  out.key(fixed_key("date"));
  if (date.empty()) {
    out.null();
  } else {
    out.value(date);
  }
  out.member(fixed_key("sender"), sender_name(m));
  out.key(fixed_key("from_email"));
  if (truthy(email)) {
    out.value(text_of(email));
  } else {
    out.null();
  }
  out.member(fixed_key("subject"), subject_of(m));
  out.member(fixed_key("direction"), arg(m, "message_recipient").is_object() ? "received" : "sent");
  out.member(fixed_key("to_count"), to_count);
  out.member(fixed_key("reach"), reach);
  out.member(fixed_key("looks_automated"), automated);
  out.member(fixed_key("priority_hint"), priority);
  // Goes by team tags alone: none is direct, 1 to 5 is team, 6 or more is club-wide. It is
  // independent of reach, so a broadcast without tags still has the scope "direct".
  out.member(fixed_key("scope"), tags == 0 ? "direct" : tags <= 5 ? "team" : "club-wide");
  out.member(fixed_key("team_tag_count"), tags);
  out.member(fixed_key("unread"), unread(m));
  out.member(fixed_key("can_reply"), is_set(m, "can_reply"));
  out.end_object();
}

template <class Out>
void write_list_messages(PlayMetricsClient& client, const json& args, Out& out) {
  const std::string start = text_arg(args, "start_date", date_plus(-30, tools_clock()));
  const std::string end = text_arg(args, "end_date", today(tools_clock()));
  // Only the start date goes to the service; the end date is applied in the loop below. This
  // pointer must live to the end of the function, since the list view and the matched messages
  // refer into the answer.
  const auto shared =
      client.get_shared("/comm/messages/updates/" + std::to_string(date_to_unix(start)));
  const json& answer = *shared;
  // Returns before the filters and the limit are read, so with raw they have no effect and the
  // limit is not even parsed.
  if (is_set(args, "raw")) {
    out.value(answer);
    return;
  }
  // Accepts the messages either under "new_messages" or as the bare answer.
  const ListView messages = list_view(answer.is_object() ? arg(answer, "new_messages") : answer);

  // The filters are lower-cased once here and the message texts in the loop, which makes the
  // matching case-insensitive. An empty filter means no filter.
  auto filter = [&](const char* key) { return lower_ascii(text_arg(args, key, "")); };
  const std::string sender_filter = filter("sender_contains");
  const std::string subject_filter = filter("subject_contains");
  const std::string keyword = filter("keyword");
  const std::string team_filter = filter("team_contains");
  const bool unread_only = is_set(args, "unread_only");
  const json& limit_arg = arg(args, "limit");
  // A missing limit is 50 and a negative one becomes 0, which keeps the later cast to an unsigned
  // size from turning it into a huge number. With 0 the matches are still counted but none is
  // listed.
  const std::int64_t limit =
      std::max<std::int64_t>(0, limit_arg.is_null() ? 50 : int_value(limit_arg, "limit"));

  std::vector<std::pair<std::string, const json*>> matched;  // {date text, message}
  for (const json& m : messages) {
    if (!m.is_object()) continue;
    std::string date = date_text(m);
    // Compares only the first ten characters, the YYYY-MM-DD part, so the whole end day is
    // included: with the end 2025-03-06, a message of 2025-03-06T23:59 is kept and one of
    // 2025-03-07T00:00 is dropped. Comparing the full text would drop the end day too, as the
    // longer text sorts after the bare date.
    if (!date.empty() && date.compare(0, 10, end) > 0) continue;
    if (is_set(m, "deleted_at")) continue;
    // Saves building the lower-cased subject when no text filter is given.
    if (!sender_filter.empty() || !subject_filter.empty() || !keyword.empty()) {
      const std::string subject = lower_ascii(subject_of(m));
      if (!sender_filter.empty() && !contains(lower_ascii(sender_name(m)), sender_filter)) continue;
      if (!subject_filter.empty() && !contains(subject, subject_filter)) continue;
      // Looks at the subject only, like subject_filter; when both are given, both must match.
      if (!keyword.empty() && !contains(subject, keyword)) continue;
    }
    if (!team_filter.empty()) {
      const ListView tags = team_tags(m);
      // One matching tag is enough. A message without tags is dropped whenever this filter is set.
      if (std::none_of(tags.begin(), tags.end(), [&](const json& tag) {
            return contains(lower_ascii(text_of(tag)), team_filter);
          })) {
        continue;
      }
    }
    if (unread_only && !unread(m)) continue;
    // Keeps a pointer instead of a copy of the message; the date is moved out, so it must not be
    // used after this.
    matched.emplace_back(std::move(date), &m);
  }
  // Newest first; undated last; equal dates keep their order.
  std::stable_sort(matched.begin(), matched.end(), [](const auto& a, const auto& b) {
    // True only for a dated message against an undated one. Two undated messages give false both
    // ways and so count as equal, as the sort's ordering rules require.
    if (a.first.empty() || b.first.empty()) return !a.first.empty() && b.first.empty();
    return a.first > b.first;
  });
  const std::size_t count = matched.size();
  // The cut comes after the sort, so the newest messages are the ones kept. With 70 matches and a
  // limit of 50, returned is 50, matched is 70 and truncated is true.
  const std::size_t returned = std::min<std::size_t>(count, static_cast<std::size_t>(limit));
  out.begin_object();
  out.member(fixed_key("start_date"), start);
  out.member(fixed_key("end_date"), end);
  out.member(fixed_key("returned"), returned);
  out.member(fixed_key("matched"), count);
  out.member(fixed_key("truncated"), count > returned);
  out.member(fixed_key("hint"), "Use get_message_bodies with the ids to read message text.");
  out.key(fixed_key("messages"));
  out.begin_array();
  for (std::size_t i = 0; i < returned; ++i)
    write_summary(out, *matched[i].second, matched[i].first);
  out.end_array();
  out.end_object();
}

// The name made by player_name comes first; only when that is empty is the record's own name or
// label used.
template <class Out>
void write_recipient(Out& out, const json& r) {
  const std::string name = player_name(r);
  out.begin_object();
  out.member(fixed_key("recipient_id"), first_present(r, {"recipient_id", "id"}));
  out.key(fixed_key("name"));
  if (name.empty()) {
    out.value(first_present(r, {"name", "label"}));
  } else {
    out.value(name);
  }
  out.member(fixed_key("type"), first_present(r, {"type", "recipient_type"}));
  out.key(fixed_key("teams"));
  out.begin_array();
  for (const json& team : list_view(arg(r, "teams"))) {
    if (team.is_object()) out.value(first_present(team, {"name"}));
  }
  out.end_array();
  out.end_object();
}

template <class Out>
void write_list_recipients(PlayMetricsClient& client, const json& args, Out& out) {
  const auto shared = client.get_shared("/comm/recipients");
  const json& answer = *shared;
  if (is_set(args, "raw")) {
    out.value(answer);
    return;
  }
  const ListView items = list_view(answer);
  // The count is written ahead of the list, so it takes a pass of its own. Its test must stay the
  // same as the one in the loop below, or the count and the list would disagree.
  const auto count = static_cast<std::size_t>(
      std::count_if(items.begin(), items.end(), [](const json& r) { return r.is_object(); }));
  out.begin_object();
  out.member(fixed_key("count"), count);
  out.key(fixed_key("recipients"));
  out.begin_array();
  for (const json& r : items) {
    if (r.is_object()) write_recipient(out, r);
  }
  out.end_array();
  out.end_object();
}

}  // namespace

// For a single message in hand: no filter applies, and the date is worked out here as the listing
// does it.
json message_summary(const json& m) {
  return write_tree([&](JsonTreeWriter& out) { write_summary(out, m, date_text(m)); });
}

json list_messages(PlayMetricsClient& client, const json& args) {
  return write_tree([&](JsonTreeWriter& out) { write_list_messages(client, args, out); });
}

namespace {

// The service's answers of the pass-through reads, shared and read-only.
std::shared_ptr<const json> message_answer(PlayMetricsClient& client, const json& args) {
  return client.get_shared("/comm/messages/" + path_id(require(args, "message_id"), "message_id"));
}

std::shared_ptr<const json> bodies_answer(PlayMetricsClient& client, const json& args) {
  const json& ids = require(args, "message_ids");
  // A single id outside a list is refused, as the loop below goes over array elements.
  if (!ids.is_array()) throw ApiError("message_ids must be a list of message ids.");
  std::string joined;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) joined += ',';
    // The ids [12, 34] become "12,34"; going through text_of lets them be numbers or text.
    joined += text_of(ids[i]);
  }
  return client.get_shared("/comm/messages/populate", json{{"ids", joined}, {"populate", "body"}});
}

// Takes the arguments it does not use so that it has the same signature as the other fetching
// functions given to write_shared.
std::shared_ptr<const json> recipient_lists_answer(PlayMetricsClient& client,
                                                   const json& /*args*/) {
  return client.get_shared("/comm/recipient_lists");
}

std::shared_ptr<const json> notifications_answer(PlayMetricsClient& client, const json& args) {
  std::string since;
  if (is_set(args, "since")) {
    since = path_id(args["since"], "since");
  } else {
    // The default is seven days back in whole seconds: 7 * 24 * 3600 = 604800. A clock at
    // 1000000000.9 is floored to 1000000000 and gives 999395200.
    since = std::to_string(static_cast<std::int64_t>(std::floor(tools_clock().now())) - 604800);
  }
  return client.get_shared("/comm/notifications/updates/" + since);
}

}  // namespace

// Returns a copy, so a caller may change the result without touching the shared answer; the same
// holds for the other pass-through reads below.
json get_message(PlayMetricsClient& client, const json& args) {
  return *message_answer(client, args);
}

json get_message_bodies(PlayMetricsClient& client, const json& args) {
  return *bodies_answer(client, args);
}

json recipient_record(const json& r) {
  return write_tree([&](JsonTreeWriter& out) { write_recipient(out, r); });
}

json list_recipients(PlayMetricsClient& client, const json& args) {
  return write_tree([&](JsonTreeWriter& out) { write_list_recipients(client, args, out); });
}

json list_recipient_lists(PlayMetricsClient& client, const json& args) {
  return *recipient_lists_answer(client, args);
}

json list_notifications(PlayMetricsClient& client, const json& args) {
  return *notifications_answer(client, args);
}

// The schemas here are written by hand beside the writers above, so a member added, renamed or
// removed in one place has to be changed in the other.
void register_message_tools(Registry& registry) {
  using namespace schema;
  const json text = "string";
  const json flag = "boolean";
  const json count = typed("integer");

  // Describes what write_summary writes. The date and from_email can be null, so they are not
  // typed as text.
  const json summary = object_of({{"id", any_value()},
                                  {"thread_id", any_value()},
                                  {"date", any_value()},
                                  {"sender", any_value()},
                                  {"from_email", any_value()},
                                  {"subject", any_value()},
                                  {"direction", typed(text, "received or sent")},
                                  {"to_count", count},
                                  {"reach", typed(text, "direct, group or broadcast")},
                                  {"looks_automated", typed(flag)},
                                  {"priority_hint", typed(text, "high, normal or low")},
                                  {"scope", typed(text, "team, club-wide or direct")},
                                  {"team_tag_count", count},
                                  {"unread", typed(flag)},
                                  {"can_reply", typed(flag)}});
  // With raw set, the tool gives the service's own answer instead, which need not have these
  // members.
  const json messages_out = object_of({{"start_date", typed(text)},
                                       {"end_date", typed(text)},
                                       {"returned", count},
                                       {"matched", count},
                                       {"truncated", typed(flag)},
                                       {"hint", typed(text)},
                                       {"messages", list_of(summary)}},
                                      kRawNote);
  const json recipient = object_of({{"recipient_id", any_value()},
                                    {"name", any_value()},
                                    {"type", any_value()},
                                    {"teams", typed("array")}});
  const json recipients_out =
      object_of({{"count", count}, {"recipients", list_of(recipient)}}, kRawNote);

  // The defaults told to the caller here, 30 days back, today and 50 messages, repeat those in
  // write_list_messages and must change with them.
  registry.tool(
      "list_messages", "List inbox messages", Effect::kRead,
      "List inbox messages (sent + received) since start_date, newest first, via "
      "/comm/messages/updates. Client-side filters: sender_contains, subject_contains, "
      "keyword, team_contains, unread_only. Use get_message_bodies for the text.",
      {{"start_date", prop(text, "YYYY-MM-DD. Default: 30 days ago.")},
       {"end_date", prop(text, "YYYY-MM-DD. Default: today.")},
       {"sender_contains", prop(text, "Case-insensitive substring match on sender name.")},
       {"subject_contains", prop(text, "Case-insensitive substring match on subject.")},
       {"keyword", prop(text, "Case-insensitive substring match on subject.")},
       {"team_contains", prop(text, "Case-insensitive substring match on a team tag id.")},
       {"unread_only", prop(flag, "Only messages not yet read.")},
       {"limit", prop("integer", "Max messages to return (default 50).")},
       {"raw", prop(flag, "Return the raw API response (unfiltered).")}},
      {}, messages_out, list_messages,
      [](PlayMetricsClient& client, const json& args, JsonLineWriter& out) {
        write_list_messages(client, args, out);
      });
  // Both forms fetch through message_answer: get_message copies the result into a json value,
  // while the line form is made straight from the shared function.
  registry.tool("get_message", "Read one message", Effect::kRead,
                "Get one message/announcement in full, including body and attachment metadata.",
                {{"message_id", prop(id_type(), "Message id from list_messages.")}}, {"message_id"},
                pass_through(), get_message, write_shared(message_answer));
  registry.tool(
      "get_message_bodies", "Message bodies", Effect::kRead,
      "Fetch full HTML bodies for several inbox messages at once (GET "
      "/comm/messages/populate?ids=...&populate=body). Use after list_messages when you need "
      "the text of a batch of messages.",
      {{"message_ids", id_list_prop("Message ids from list_messages.")}}, {"message_ids"},
      pass_through(), get_message_bodies, write_shared(bodies_answer));
  registry.tool("list_recipients", "List recipients", Effect::kRead,
                "List the people/groups you can send a message to, each with a recipient_id for "
                "send_message (GET /comm/recipients). These are club admins, teams and individual "
                "players/guardians.",
                {{"raw", prop(flag, "Return the raw API response.")}}, {}, recipients_out,
                list_recipients,
                [](PlayMetricsClient& client, const json& args, JsonLineWriter& out) {
                  write_list_recipients(client, args, out);
                });
  registry.tool(
      "list_recipient_lists", "Recipient lists", Effect::kRead,
      "List the recipient lists / contact groups available for composing messages (teams, "
      "custom groups, etc.).",
      {}, {}, pass_through(), list_recipient_lists, write_shared(recipient_lists_answer));
  // The seven days named in this text are the default that notifications_answer computes.
  registry.tool(
      "list_notifications", "List notifications", Effect::kRead,
      "List PlayMetrics notifications updated since a Unix timestamp (default: last 7 days). "
      "These are the small system/club alerts, distinct from inbox messages.",
      {{"since", prop(id_type(), "Unix timestamp (seconds). Default: 7 days ago.")}}, {},
      pass_through(), list_notifications, write_shared(notifications_answer));
}

}  // namespace orvane
