// The reads call the tool operations directly: going through call_tool would
// build the whole tool catalogue (every tool's schemas) for a lookup by name.
#include "agent/team_service.h"

#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tool_messages.h"
#include "playmetrics_mcp/tool_team.h"

namespace orvane::agent {

json ClientTeamService::account() { return client_.account(); }

bool ClientTeamService::demo() { return client_.demo(); }

json ClientTeamService::events(const json& team_id, const std::string& start_date,
                               const std::string& end_date, TimeZone tz) {
  return build_events(client_, team_id, start_date, end_date, tz);
}

json ClientTeamService::roster(const json& team_id) {
  return get_roster(client_, {{"team_id", team_id}});
}

json ClientTeamService::list_messages(const std::string& start_date, int limit) {
  return orvane::list_messages(client_, {{"start_date", start_date}, {"limit", limit}});
}

json ClientTeamService::list_notifications(long long since) {
  return orvane::list_notifications(client_, {{"since", since}});
}

json ClientTeamService::message_bodies(const json& ids) {
  return get_message_bodies(client_, {{"message_ids", ids}});
}

ScheduleSnapshot ClientTeamService::schedule_snapshot(const json& team_id) {
  return agent::schedule_snapshot(client_, team_id, clock_);
}

}  // namespace orvane::agent
