// Deliveries whose outcome nobody knows: bringing the dashboard data
// document in line with the delivery ledger, and looking for an uncertain
// attempt among the manager's sent messages in PlayMetrics.
//
// reconcile_deliveries runs at start and before every send: a crash can
// leave the ledger ahead of the document (the row reserved, or even "sent",
// while the document still shows a fresh draft). Each whole-team action not
// yet "sent" takes the state of the last attempt of its ledger chain: "sent"
// (sent_at, message_id), or "sending"/"unknown" with attempted_at, which the
// dashboard shows as needing checking, never as a fresh draft.
//
// verify_delivery looks for one such attempt (match_sent, sent_match.h) in
// the message-updates listing since the attempt: found, the action and its
// ledger row become "sent" with the service's message id (verified true);
// not found, the action records check_result "not found" and checked_at, and
// stays uncertain until the manager decides; a service failure records
// check_result "could not check" with check_error. Nothing is ever sent here.
//
// Callers hold the feed lock (as for every rewrite of the document) and save
// the document themselves.
#pragma once

#include <cstddef>

#include "common/json_text.h"
#include "common/time_util.h"
#include "storage/storage.h"

namespace orvane {
class PlayMetricsClient;
}

namespace orvane::agent {

// Updates `document`'s actions in place from the ledger; gives how many
// changed. The e-mail of the identity is the configured one (the settings
// file is merged first). No ledger file: nothing changes and none is made.
std::size_t reconcile_deliveries(json& document, const AgentFiles& files = agent_files());

enum class CheckOutcome { found, not_found, failed, not_needed };

// Looks for `action`'s uncertain attempt with `client` (reads only) and
// records the outcome on the action (and, when found, in the ledger).
// not_needed when the action is not "sending" or "unknown".
CheckOutcome verify_delivery(json& action, PlayMetricsClient& client,
                             const Clock& clock = system_clock(),
                             const AgentFiles& files = agent_files());

}  // namespace orvane::agent
