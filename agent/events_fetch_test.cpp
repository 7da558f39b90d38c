// build_events asks the calendar feed once; these cases hold its events to
// what the two calendar tools give joined (get_attendance for the answers,
// list_events for the details), on stores that reach the corners: more events
// than list_events' limit, canceled and out-of-window events, players only the
// availability names, unnamed players and duplicate ids.
#include <gtest/gtest.h>

#include "agent/events.h"
#include "agent/testing/agent_test_world.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tools.h"

namespace orvane::agent {
namespace {

// The events as the two tools give them, joined.
json through_the_tools(PlayMetricsClient& client, const json& team_id, const std::string& start,
                       const std::string& end, TimeZone tz) {
  json attendance = call_tool(client, "get_attendance",
                              {{"team_id", team_id}, {"start_date", start}, {"end_date", end}});
  json listed = call_tool(client, "list_events",
                          {{"start_date", start}, {"end_date", end}, {"team_id", team_id}});
  return events_from_records(attendance, listed, tz);
}

// `copies` more of every game and practice, each copy `hours` later.
json more_events(json state, int copies, int hours) {
  long long next_id = 700000;
  for (const char* name : {"games", "practices"}) {
    const json base = state[name];
    for (int n = 1; n <= copies; ++n) {
      for (json item : base) {
        item["id"] = next_id++;
        for (const char* key : {"start_datetime", "end_datetime", "start_time", "end_time"}) {
          if (!item.contains(key) || !item[key].is_string()) continue;
          std::int64_t t = 0;
          std::string text = item[key];
          if (!parse_iso(text, t)) continue;
          item[key] = iso(static_cast<double>(t + 3600LL * hours * n));
        }
        state[name].push_back(std::move(item));
      }
    }
  }
  return state;
}

class OneFeed : public testing::DemoWorld {};

TEST_F(OneFeed, GivesWhatTheTwoToolsGiveJoined) {
  struct Case {
    const char* name;
    std::function<json(json)> change;
    int without_detail = 0;  // events past list_events' limit: no detail record
  };
  const Case cases[] = {
      {"the demo store", [](json s) { return s; }},
      {"more events than the detail limit", [](json s) { return more_events(s, 40, 5); }, 64},
      {"events beyond the window", [](json s) { return more_events(s, 30, 40); }},
      {"a canceled game, an unnamed player and a player off the roster",
       [](json s) {
         s["games"][0]["canceled_at"] = "2025-03-01T00:00:00Z";
         s["team"]["team_players"][0]["player"]["first_name"] = "";
         s["team"]["team_players"][0]["player"]["last_name"] = "";
         s["team"]["team_players"].erase(1);
         return s;
       }},
      {"a player answering twice, two players of one name",
       [](json s) {
         json& rows = s["games"][0]["player_availability"];
         json again = rows[0];
         again["status"] = rows[0]["status"] == "absent" ? "present" : "absent";
         rows.push_back(again);
         rows.insert(rows.begin(), again);
         for (int i : {2, 3}) {
           s["team"]["team_players"][i]["player"]["first_name"] = "Sam";
           s["team"]["team_players"][i]["player"]["last_name"] = "Lee";
         }
         return s;
       }},
      {"an event listed twice", [](json s) {
         s["practices"].push_back(s["practices"][0]);
         s["practices"].back()["start_time"] = "2025-03-20T18:00:00Z";
         return s;
       }}};
  const json seeded = store();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_store(c.change(seeded));
    PlayMetricsClient client;
    const json team_id = 999001;
    for (TimeZone tz : {resolve_tz("America/Chicago"), TimeZone{nullptr}}) {
      const json expected = through_the_tools(client, team_id, "2025-03-05", "2025-04-11", tz);
      log_->requests.clear();
      const json events = build_events(client, team_id, "2025-03-05", "2025-04-11", tz);
      EXPECT_EQ(dumps_file(events), dumps_file(expected));
      EXPECT_EQ(std::count_if(events.begin(), events.end(),
                              [](const json& e) { return e["location"] == "Field TBD"; }),
                c.without_detail);
      // One feed request serves both sides unless it holds more events than
      // list_events' limit; then the details are asked with that limit.
      std::vector<std::string> requests = {"GET /user/calendars", "GET /teams/999001"};
      if (c.without_detail > 0) requests.push_back("GET /user/calendars");
      EXPECT_EQ(log_->requests, requests);
    }
  }
}

}  // namespace
}  // namespace orvane::agent
