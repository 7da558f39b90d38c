// Write tools and the raw request tool. They only shape the request: every
// one goes through PlayMetricsClient::request, which refuses non-GET methods
// unless writes are enabled (demo mode: the demo store answers). Argument
// errors are ApiError raised before anything is sent.
#pragma once

#include <array>
#include <string>

#include "common/json_text.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tool_registry.h"

namespace orvane {

// The statuses an availability answer can be set to ("none" clears it).
inline constexpr std::array<const char*, 5> AVAILABILITY_STATUSES = {"present", "absent", "late",
                                                                     "injured", "none"};

// POST one player's availability for a practice, game or calendar event.
json set_availability(PlayMetricsClient& client, const json& args);

// POST /comm/messages (send_now=false keeps a draft).
json send_message(PlayMetricsClient& client, const json& args);

// POST the whole edited game or practice record.
json update_event(PlayMetricsClient& client, const json& args);

// Any method on any API path (checked by check_api_path).
json playmetrics_api(PlayMetricsClient& client, const json& args);

// The availability body {status, notes ("" when absent), health_screen null}.
json availability_body(const json& args);

// The message body {title, body, recipient_list, cc_list, bcc_list, extra,
// send_now}.
json message_body(const json& args);

// Refuses (ApiError) a raw-request path that is not a plain path: a scheme
// ("https://..."), an authority ("//host", "\\host"), or a control character,
// blank or backslash anywhere.
void check_api_path(const std::string& path);

// Adds set_availability, send_message, update_event and playmetrics_api to
// the catalogue, in that order, each with its schemas.
void register_write_tools(Registry& registry);

}  // namespace orvane
