// Constants of the service layer, fixed when the program starts.
//
// The four service addresses default to the public PlayMetrics and Firebase
// endpoints; each can be pointed elsewhere (plain http:// loopback works) by a
// start setting read once from the launch environment:
//   PLAYMETRICS_API_BASE, PLAYMETRICS_APP_ORIGIN,
//   PLAYMETRICS_IDENTITY_TOOLKIT_URL, PLAYMETRICS_SECURE_TOKEN_URL.
// BUILD_VERSION is PLAYMETRICS_BUILD_VERSION (trimmed) from the launch
// environment, or the fixed build identifier when that is blank.
// All functions are thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::string_view PROTOCOL_VERSION = "2025-06-18";
inline constexpr std::string_view SERVER_NAME = "playmetrics";
inline constexpr std::string_view SERVER_VERSION = "0.3.0";
inline constexpr std::string_view USER_AGENT =
    "playmetrics-mcp/0.3.0 (+https://modelcontextprotocol.io)";
inline constexpr std::string_view DEFAULT_BUILD_VERSION =
    "76233e4517f3bb07907006be2b880de82e2cb43c";

inline constexpr std::string_view DEFAULT_API_BASE = "https://api.playmetrics.com";
inline constexpr std::string_view DEFAULT_APP_ORIGIN = "https://playmetrics.com";
inline constexpr std::string_view DEFAULT_IDENTITY_TOOLKIT =
    "https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword";
inline constexpr std::string_view DEFAULT_SECURE_TOKEN =
    "https://securetoken.googleapis.com/v1/token";

// Query vocabulary of the PlayMetrics API: comma-separated, no blanks.
inline constexpr std::string_view ROSTER_POPULATE =
    "team_players,team_players:player,team_players:users,team_players:pii,"
    "team_players:ineligibilities,coaches,managers,directors";
inline constexpr std::string_view CALENDAR_POPULATE =
    "team,team:games,team:games:league,team:games:created_by_scheduler,team:practices,"
    "team:practices:field,team:practices:field:closures,team:practices:assignment,"
    "team:practices:assignment:time_slot,team:practices:assignment:time_slot:field,"
    "team:itineraries,team:players,team:players:ineligibilities,team:players:calendar_url";
inline constexpr std::string_view PRACTICE_POPULATE = "assignment,assignment:options";
inline constexpr std::string_view GAME_POPULATE = "league";

// The service addresses in effect (no trailing slash on the two origins).
struct ServiceEndpoints {
  std::string api_base;
  std::string app_origin;
  std::string identity_toolkit;  // full sign-in endpoint; "?key=..." is appended
  std::string secure_token;      // full token endpoint; "?key=..." is appended
};

// The endpoints: a test override when one is set, else the start settings
// above, else the defaults.
ServiceEndpoints service_endpoints();
std::string API_BASE();
std::string APP_ORIGIN();
std::string IDENTITY_TOOLKIT();
std::string SECURE_TOKEN();

// The `Build-Version` header value.
const std::string& BUILD_VERSION();

// The web API key built into this program (build option ORVANE_FIREBASE_API_KEY);
// empty when the build has none, in which case users set PLAYMETRICS_FIREBASE_API_KEY.
std::string_view DEFAULT_FIREBASE_API_KEY();

// Tests: replace the endpoints for clients built afterwards (std::nullopt
// restores the start settings).
void set_service_endpoints_for_testing(std::optional<ServiceEndpoints> endpoints);

}  // namespace orvane
