// The ledger state document and the rules every saved state must meet.
//
// A state is one JSON object: {version: 1, players: [{id, name}], budget:
// {category: cents}, book: {version: 1, playerIds, categories, entries},
// paymentPlan?: {upfront, later}}. Money is integer cents; a boolean is never a
// number. Saved history is append-only: a wrong entry is corrected by a
// "reversal" entry, never by editing or deleting it; only the `receipt` and
// `reported` fields of a saved entry may change.
//
// All functions are pure and thread-safe; none changes its arguments.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "finance/line_form.h"

namespace orvane::finance {

// The 12 spending categories, in this order (the travel ones use U+2014).
extern const std::array<std::string, 12> CATEGORIES;
// The 8 money accounts, in this order.
extern const std::array<std::string, 8> ACCOUNTS;
// The pseudo-account of an expense paid out of pocket (a reimbursement claim).
extern const std::string PAYABLE;

// The position of an account name in ACCOUNTS; -1 for any other value.
int account_index(const json& value);
int account_index(std::string_view name);

// Largest number of entries in a book, and largest amount of one (cents).
inline constexpr std::size_t MAX_ENTRIES = 10'000;
inline constexpr std::int64_t MAX_AMOUNT = 10'000'000'000;

// The initial state for a ledger context ({players: [{id, name}], ...}): every
// budget 0, an empty book, no payment plan. Throws FinanceError "No verified
// roster is available. Refresh PlayMetrics, then reopen Finance." when the
// context has no players.
json initial(const json& context);

// Returns normally when `candidate` may replace `previous` (the saved state, or
// the initial state when nothing is saved). Otherwise throws FinanceError with
// the message of the first rule that fails.
void validate(const json& candidate, const json& previous);

// A state as its stored text (finance/line_form.h): `frame` is the state with
// an empty list of entries, `entries` the place of each entry in `text`.
struct BookLines {
  const json& frame;
  std::string_view text;
  std::span<const Span> entries;
};

// validate() on the states these texts stand for, reading only the entries
// that are not, byte for byte, the saved entry at their place (an entry
// saved before met the rules then; the rules that depend on the entries
// before it run again). Throws as validate() does, with the same first
// error; gives false, having thrown nothing, when a saved entry cannot be
// read from its text (the caller then validates the parsed states).
bool validate_lines(const BookLines& candidate, const BookLines& previous);

// The balance in cents of each of ACCOUNTS (same order), starting from 0, over
// `entries` (a JSON list) by each entry's own effect; reversals and entries
// without an effect add nothing. Entries are taken as they are (call it on
// active, validated entries).
std::array<std::int64_t, 8> balances_for(const json& entries);

// Throws FinanceError(message) when `condition` is false.
void require(bool condition, std::string_view message);

}  // namespace orvane::finance
