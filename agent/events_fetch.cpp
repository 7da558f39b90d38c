// build_events: the two calendar tools, then the pure join of events.cpp.
#include "agent/events.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tools.h"

namespace orvane::agent {

json build_events(PlayMetricsClient& client, const json& team_id, const std::string& start_date,
                  const std::string& end_date, TimeZone tz) {
  json attendance =
      call_tool(client, "get_attendance",
                {{"team_id", team_id}, {"start_date", start_date}, {"end_date", end_date}});
  json listed =
      call_tool(client, "list_events",
                {{"start_date", start_date}, {"end_date", end_date}, {"team_id", team_id}});
  return events_from_records(attendance, listed, tz);
}

}  // namespace orvane::agent
