// Message, recipient and notification tools (all read-only), and the message
// summary / recipient normalisers the watch pass builds on.
#pragma once

#include <string>

#include "common/json_text.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tool_registry.h"

namespace orvane {

// Inbox summaries since start_date (default -30 days) up to end_date (default
// today), filtered, newest first, cut to `limit` (default 50).
json list_messages(PlayMetricsClient& client, const json& args);

// GET /comm/messages/<message_id>, unchanged.
json get_message(PlayMetricsClient& client, const json& args);

// GET /comm/messages/populate?ids=<ids joined by ",">&populate=body, unchanged.
json get_message_bodies(PlayMetricsClient& client, const json& args);

// GET /comm/recipients as {count, recipients} (raw: unchanged).
json list_recipients(PlayMetricsClient& client, const json& args);

// GET /comm/recipient_lists, unchanged.
json list_recipient_lists(PlayMetricsClient& client, const json& args);

// GET /comm/notifications/updates/<since> (default now - 7 days), unchanged.
json list_notifications(PlayMetricsClient& client, const json& args);

// The sender's display name ("" without a sender object).
std::string sender_name(const json& message);

// The message summary {id, thread_id, date, sender, from_email, subject,
// direction, to_count, reach, looks_automated, priority_hint, scope,
// team_tag_count, unread, can_reply}.
json message_summary(const json& message);

// The recipient record {recipient_id, name, type, teams}.
json recipient_record(const json& recipient);

// Adds list_messages, get_message, get_message_bodies, list_recipients,
// list_recipient_lists and list_notifications to the catalogue, in that
// order, each with its schemas.
void register_message_tools(Registry& registry);

}  // namespace orvane
