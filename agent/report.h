// The schedule report: a daily and a weekly brief built from the dashboard
// events by fixed templates (what is coming up, who is short of players, what
// to do about player cards). Pure: reads nothing, writes nothing.
#pragma once

#include <optional>
#include <string>

#include "common/json_text.h"

namespace orvane::agent {

// {daily: brief, weekly: brief}; a brief is {when, summary, blocks}, a block
// {h, items}, an item {t, d}; blocks without items are left out.
// `events`: dashboard events in start order; `today`: "YYYY-MM-DD" (throws
// std::invalid_argument when it is not a valid date); `roster_change`: null or
// {added: [names], removed: [names]}.
json build_report(const json& events, const std::string& today,
                  const json& roster_change = nullptr);

// The Wednesday strictly before a "YYYY-MM-DD" date, in day form ("Wed Sep 9");
// nullopt when the date does not parse.
std::optional<std::string> wed_before(const std::string& date_text);

// The shortfall of a dashboard event: its minimum minus its available players,
// never below 0.
int event_short(const json& event);

}  // namespace orvane::agent
