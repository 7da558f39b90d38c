// The ledger context: which ledger the signed-in account and the team of the
// latest dashboard refresh open, and what the page needs to know about them.
//
// {scope: sha256_hex(lower-cased trimmed e-mail + ":" + team id as text),
//  team: the document's `team` ("Your team" when missing), club ("" when
//  missing), players: [{id, name}] from the roster snapshot of the same team
//  (else []), games: [{id, date, title}] of the document's game events}.
#pragma once

#include <string_view>

#include "common/json_text.h"
#include "storage/storage.h"

namespace orvane::finance {

// The context from an e-mail, the dashboard data document and the roster
// snapshot. Throws FinanceError "Refresh your PlayMetrics dashboard before
// opening Finance." unless the e-mail is not blank, the document has a
// non-null `team_id` and its `demo` is exactly false. Pure.
json make_context(std::string_view email, const json& data, const json& roster);

// make_context over the live inputs: merges the settings file into the
// environment, then reads PLAYMETRICS_EMAIL and the account-scoped dashboard
// data document and roster snapshot. Callers hold the feed lock.
json context(const agent::AgentFiles& files = agent::agent_files());

}  // namespace orvane::finance
