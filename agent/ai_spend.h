// What the AI costs this month, and the manager's optional limit on it.
//
// Each model call's usage (tokens in and out, from the answer) is added to a
// month record kept in the watch state under "ai_month":
//   {"month": "YYYY-MM", "calls": n, "free_calls": n, "microdollars": n}
// "microdollars" is the estimate at the fixed prices (3 and 15 US dollars per
// million input and output tokens), in millionths of a dollar so it stays a
// whole number; calls to the demo model are counted as free and cost
// nothing. A record of another month reads as an empty one.
//
// The limit is the preferences' "ai_monthly_limit", whole dollars and cents.
// `limit_refusal` gives the sentence a check answers instead of calling the
// model once this month's estimate has reached the limit. Pure functions,
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/ai_client.h"
#include "common/json_text.h"

namespace orvane::agent {

// The estimate of one call in millionths of a dollar (0 for a free call).
long long usage_microdollars(const AiUsage& usage);

// The record for `month` ("YYYY-MM"): `record` when it is that month's, else
// an empty one.
json month_record(const json& record, const std::string& month);

// `record` (read for `month`) with one more call added.
json add_usage(const json& record, const AiUsage& usage, const std::string& month);

// An amount of dollars as typed ("5", "5.5", "$12.50", " 7.00 ") in cents;
// nullopt for anything else (empty, negative, more than two decimals, above
// $100,000).
std::optional<long long> limit_cents(std::string_view text);

// Cents as "5.00".
std::string cents_text(long long cents);

// An estimate as "$0.04" (millionths rounded up to the next cent, so a
// running total never reads lower than it is).
std::string spend_text(long long microdollars);

// The refusal once this month's estimate has reached the limit; nullopt
// without a limit or below it.
std::optional<std::string> limit_refusal(const json& record, const std::string& month,
                                         const std::string& limit);

}  // namespace orvane::agent
