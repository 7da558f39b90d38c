// What the dashboard feed and the watch pass read from PlayMetrics, one
// method per read, so that a pass can run over canned answers. The real one
// (`ClientTeamService`) calls the tools over a signed-in client; a fake
// answers from memory.
//
// Every method gives the tool's answer unchanged (or the value named) and
// throws ApiError when the service fails. Not thread-safe: one pass owns one
// service.
#pragma once

#include <string>

#include "agent/events.h"
#include "agent/schedule_snapshot.h"
#include "common/json_text.h"
#include "common/time_util.h"

namespace orvane {
class PlayMetricsClient;
}

namespace orvane::agent {

// Where a pass ran, as the document and the result record it.
struct PassContext {
  std::string account_scope;  // account_scope() of the pass
  bool demo = false;          // the service is the demo service
  std::string data_path;      // the document's storage path
};

class TeamService {
 public:
  virtual ~TeamService() = default;
  // The account record (teams, club, first_name, last_name).
  virtual json account() = 0;
  // Whether the answers come from the demo service.
  virtual bool demo() = 0;
  // The dashboard events of the team between the two UTC dates (build_events).
  virtual json events(const json& team_id, const std::string& start_date,
                      const std::string& end_date, TimeZone tz) = 0;
  // The get_roster answer for the team.
  virtual json roster(const json& team_id) = 0;
  // The list_messages answer from `start_date` (UTC date), at most `limit`.
  virtual json list_messages(const std::string& start_date, int limit) = 0;
  // The list_notifications answer since `since` (epoch seconds).
  virtual json list_notifications(long long since) = 0;
  // The get_message_bodies answer for the ids.
  virtual json message_bodies(const json& ids) = 0;
  // The team's schedule snapshot now (schedule_snapshot.h).
  virtual ScheduleSnapshot schedule_snapshot(const json& team_id) = 0;
};

// The tools over `client`; `clock` gives the snapshot's window. Both must
// outlive the service.
class ClientTeamService final : public TeamService {
 public:
  ClientTeamService(PlayMetricsClient& client, const Clock& clock)
      : client_(client), clock_(clock) {}
  json account() override;
  bool demo() override;
  json events(const json& team_id, const std::string& start_date, const std::string& end_date,
              TimeZone tz) override;
  json roster(const json& team_id) override;
  json list_messages(const std::string& start_date, int limit) override;
  json list_notifications(long long since) override;
  json message_bodies(const json& ids) override;
  ScheduleSnapshot schedule_snapshot(const json& team_id) override;

 private:
  PlayMetricsClient& client_;
  const Clock& clock_;
};

}  // namespace orvane::agent
