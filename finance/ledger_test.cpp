/*
 * Exercises the finance ledger by feeding complete JSON states to validate and comparing the
 * message it throws, if it throws, with an expected one. Small builders produce plausible entries,
 * set and drop bend a single field of a copy, and with puts the resulting list into a fresh state
 * made by initial. cases() combines these into rows of saved state, proposed state and expected
 * message, which one test walks. The remaining tests cover the script's category and account
 * lists, the exact initial document and the arithmetic of balances_for. The tests share nothing
 * but the constant roster, so they can run in any order.
 */
#include "finance/ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "finance/errors.h"
#include "tests/support/temp_dir.h"

namespace orvane::finance {
namespace {

// The roster behind nearly every state here. The ids p1 and p2 are repeated as literals in the
// builders, so changing one here means changing it there too. The accented letter matters twice:
// the "roster renamed" case differs from this roster by that letter alone, and the Initial test
// expects it unescaped in the written document.
const json kContext = {
    {"players", {{{"id", "p1"}, {"name", "Ann"}}, {{"id", "p2"}, {"name", "Bé"}}}}};

// Builds a new state on each call, so a caller may alter what it gets without touching another
// case. It relies on kContext having players, because initial throws FinanceError for an empty
// roster.
json base() { return initial(kContext); }

// Replaces the whole entry list instead of appending to it. A case with saved history must
// therefore repeat the saved entries in its candidate, or it tests deletion instead of the rule it
// is named for. Taking a vector keeps the braces unambiguous: with({"x"}) is a list holding one
// string, which is how a malformed entry gets in.
json with(std::vector<json> entries, json state = base()) {
  state["book"]["entries"] = json(std::move(entries));
  return state;
}

// The default dates of the builders rise with the usual order of events: openings on 1 January,
// payments, fundraising and allocations on the 2nd, expenses and settlements on the 3rd, transfers
// on the 4th, reversals on the 5th. A scenario made from defaults thus breaks no date rule by
// accident, and cases about dates pass their own. Moving one default can change the outcome of
// many rows.
json opening(const std::string& id, const std::string& account, std::int64_t amount,
             const std::string& date = "2025-01-01") {
  return {
      {"id", id}, {"type", "opening"}, {"amount", amount}, {"date", date}, {"account", account}};
}

// The player is fixed at p1, who is on the roster, so the entry is acceptable as built. The
// "unknown player" row gets its failure by overwriting the field with p9.
json payment(const std::string& id, std::int64_t amount, const std::string& date = "2025-01-02",
             const std::string& account = "Bank") {
  return {{"id", id},     {"type", "payment"},  {"amount", amount},
          {"date", date}, {"account", account}, {"playerId", "p1"}};
}

// Payable as the default account makes this a reimbursement claim, which a settlement can later
// refer to. With "Bank" it is money paid directly, and a settlement naming it is refused. The
// receipt is filled in because settling a claim without one is refused as well.
json expense(const std::string& id, std::int64_t amount, const std::string& account = "Payable",
             const std::string& date = "2025-01-03") {
  // The second share is the remainder and not another half, so the shares add up to the amount
  // even when it is odd: 75 gives 75 / 2 = 37 for p1 and 75 - 37 = 38 for p2. Two plain halves
  // would give 74 and trip the rule that allocations must match the amount.
  return {{"id", id},
          {"type", "expense"},
          {"amount", amount},
          {"date", date},
          {"account", account},
          {"category", "Team Meals"},
          {"payee", "Pizza Place"},
          {"allocations",
           {{{"playerId", "p1"}, {"amount", amount / 2}},
            {{"playerId", "p2"}, {"amount", amount - amount / 2}}}},
          {"receiptRequired", true},
          {"receipt", "R-1"}};
}

// Pays the expense whose id is `claim`, out of Bank. The amount has to equal that expense's
// amount, and the date may equal the expense's date but not precede it; the default is the same
// day as the default expense. Unlike a transfer, it is accepted without recorded funds: the
// accepted `claim` state has no opening at all.
json settlement(const std::string& id, const std::string& claim, std::int64_t amount,
                const std::string& date = "2025-01-03") {
  return {{"id", id},     {"type", "settlement"}, {"amount", amount},
          {"date", date}, {"account", "Bank"},    {"claimId", claim}};
}

// Carries no account or player of its own, just the id of the entry it cancels. To be accepted it
// must repeat the target's exact amount, be dated no earlier than the target and have a note that
// is not blank. The default note and the late default date meet the last two, so a row normally
// has to match just the id and the amount.
json reversal(const std::string& id, const std::string& target, std::int64_t amount,
              const std::string& date = "2025-01-05", const std::string& note = "typo") {
  return {{"id", id},     {"type", "reversal"},   {"amount", amount},
          {"date", date}, {"reversalOf", target}, {"note", note}};
}

// The destination goes into "account" and the source into "from", the reverse of the argument
// order. Coverage is tested on the source: with an opening of 900 on the 1st and a payment of 100
// on the 10th, a transfer of 1000 on the 4th is refused, while the same payment dated the 4th
// covers it. A later outflow counts too: 1000 less an expense of 600 on the 9th leaves too little
// for 1000 on the 4th.
json transfer(const std::string& id, const std::string& from, const std::string& to,
              std::int64_t amount, const std::string& date = "2025-01-04") {
  return {{"id", id},     {"type", "transfer"}, {"amount", amount},
          {"date", date}, {"account", to},      {"from", from}};
}

// Uses the same source text as allocation, so the two builders match up by default. Funds are
// tracked per source: changing one side to "Car wash" leaves the allocation with nothing to draw
// on.
json fundraising(const std::string& id, std::int64_t amount,
                 const std::string& date = "2025-01-02") {
  return {{"id", id},     {"type", "fundraising"}, {"amount", amount},
          {"date", date}, {"account", "Bank"},     {"source", "Bake sale"}};
}

// Assigns raised money to player p2 and names no account, since no cash moves between accounts. It
// is an entry type of its own, distinct from the "allocations" list inside an expense. Its place
// in the list matters as well: put before its fundraising entry in the same save, it is refused
// even though both carry the same date.
json allocation(const std::string& id, std::int64_t amount,
                const std::string& date = "2025-01-02") {
  return {{"id", id},     {"type", "allocation"}, {"amount", amount},
          {"date", date}, {"playerId", "p2"},     {"source", "Bake sale"}};
}

// Takes the value by copy, so the caller's object stays as it was and calls can be nested to
// change several fields. It overwrites an existing key and adds a missing one, which lets the same
// helper produce both wrong values and unexpected fields.
json set(json value, const std::string& key, json field) {
  value[key] = std::move(field);
  return value;
}

// Also works on a copy. Erasing a key that is not present does nothing, so a misspelt key would
// leave the candidate valid and the row would no longer test a missing field.
json drop(json value, const std::string& key) {
  value.erase(key);
  return value;
}

// One row: the state already saved, the state proposed in its place, and the exact text of the
// error. The label takes no part in the comparison; it identifies the row when an expectation
// fails.
struct Case {
  std::string label;
  json previous;
  json candidate;
  std::string expected;  // "" when the candidate is acceptable
};

// validate reports one message per call, so a row also fixes which rule wins when a candidate
// breaks several. A removed receipt on a settled claim, for instance, yields the settlement's own
// message, whereas a receipt of three spaces yields the one about retaining the reference.
// Reordering checks in the ledger can therefore fail rows even though each bad state is still
// refused.
std::vector<Case> cases() {
  const json empty = base();
  // Saved history of a single entry. Rows that start from it rebuild the entry with the same
  // arguments, so that an untouched entry compares equal; passing 10001 in place of 10000 is
  // enough to be told that a reversal is needed.
  const json one = with({opening("o1", "Bank", 10000)});
  // An expense of 5000 already reimbursed in full. It serves as an acceptable candidate and as the
  // saved state for rows that reverse either half, pay the claim again or edit its receipt.
  const json claim = with({expense("e1", 5000), settlement("s1", "e1", 5000)});
  // For values the builders' typed parameters can't carry. Passing 10.5 to opening would convert
  // it to the integer 10 before any JSON existed; set here stores the real number, the boolean or
  // the text as it is.
  auto entry_with = [](json e, const std::string& key, json v) { return with({set(e, key, v)}); };
  // The initial state has no paymentPlan key, and adding one or setting it to null is accepted at
  // that point. Once a plan has been saved, both leaving it out and nulling it are refused, which
  // is why this state appears as `previous` in those rows.
  json plan = set(empty, "paymentPlan", {{"upfront", 10000}, {"later", 5000}});
  // The initial budget has twelve categories; adding Snacks makes thirteen. The added amount is a
  // valid 0, so the key itself is the sole reason for refusal.
  json budget13 = empty;
  budget13["budget"]["Snacks"] = 0;
  // The opposite direction: eleven of the twelve categories remain. Together with the thirteen-key
  // budget, this requires the key set to match exactly, with no default for a category left out.
  json budget11 = empty;
  budget11["budget"].erase("Team Meals");
  // Swaps the first two category names, so the list has the same members in another order. A
  // comparison that treated the categories as a set would accept it, and the row expects a
  // refusal.
  json reordered = empty;
  std::swap(reordered["book"]["categories"][0], reordered["book"]["categories"][1]);
  json shuffled_keys = json::object();  // the same saved entry with its keys in another order
  {
    const json& e = one["book"]["entries"][0];
    // The opening builder writes id, type, amount, date, account; this adds the same five in
    // reverse. All five have to be listed, since leaving one out would turn the row into a changed
    // entry, which is refused.
    for (auto key : {"account", "date", "amount", "type", "id"}) shuffled_keys[key] = e[key];
  }
  // One entry more than the limit, with the size taken from MAX_ENTRIES so that it follows the
  // constant. The null placeholders are all replaced by the loop below, with ids x0, x1 and so on;
  // distinct ids and valid amounts leave the length as the one thing wrong.
  std::vector<json> many(MAX_ENTRIES + 1, json());
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = payment("x" + std::to_string(i), 1);

  // Limits are tested on both sides. An entry amount or budget of 10000000000 passes and
  // 10000000001 fails, a plan amount of 10000000 passes and 10000001 fails, and an id of 100
  // characters passes where 101 fails. Two allocations of 9223372036854775807 add up to more than
  // 64 bits can hold, and the row expects an ordinary mismatch message, so the sum must not wrap
  // around.
  return {
      // Document shape.
      {"initial state against itself", empty, empty, ""},
      {"one opening", empty, one, ""},
      {"not an object", empty, json::array(), "Invalid finance state."},
      {"unknown top-level key", empty, set(empty, "extra", 1), "Invalid finance state."},
      {"missing budget", empty, drop(empty, "budget"), "Invalid finance state."},
      {"version 2", empty, set(empty, "version", 2),
       "The ledger roster cannot be replaced. Reload Finance."},
      {"version true", empty, set(empty, "version", true),
       "The ledger roster cannot be replaced. Reload Finance."},
      {"roster renamed", empty,
       set(empty, "players", {{{"id", "p1"}, {"name", "Ann"}}, {{"id", "p2"}, {"name", "Be"}}}),
       "The ledger roster cannot be replaced. Reload Finance."},
      {"roster reordered", empty,
       set(empty, "players", {kContext["players"][1], kContext["players"][0]}),
       "The ledger roster cannot be replaced. Reload Finance."},
      {"payment plan removed", plan, empty,
       "The saved payment plan cannot be removed. Reload Finance."},
      {"payment plan nulled", plan, set(empty, "paymentPlan", nullptr),
       "The saved payment plan cannot be removed. Reload Finance."},
      {"payment plan added", empty, plan, ""},
      {"payment plan null before any", empty, set(empty, "paymentPlan", nullptr), ""},
      {"payment plan extra key", empty,
       set(empty, "paymentPlan", {{"upfront", 1}, {"later", 1}, {"x", 1}}),
       "Invalid family payment plan."},
      {"payment plan list", empty, set(empty, "paymentPlan", json::array({1, 2})),
       "Invalid family payment plan."},
      {"payment plan over $100,000", empty,
       set(empty, "paymentPlan", {{"upfront", 10000001}, {"later", 0}}),
       "Payment plan amounts must be integer cents between $0 and $100,000."},
      {"payment plan at $100,000", empty,
       set(empty, "paymentPlan", {{"upfront", 10000000}, {"later", 0}}), ""},
      {"payment plan boolean", empty, set(empty, "paymentPlan", {{"upfront", 0}, {"later", false}}),
       "Payment plan amounts must be integer cents between $0 and $100,000."},
      {"budget 13th key", empty, budget13, "Invalid budget categories."},
      {"budget missing category", empty, budget11, "Invalid budget categories."},
      {"budget negative", empty, set(empty, "budget", set(empty["budget"], "Team Meals", -1)),
       "Budget amounts must be nonnegative integer cents."},
      {"budget fractional", empty, set(empty, "budget", set(empty["budget"], "Team Meals", 1.5)),
       "Budget amounts must be nonnegative integer cents."},
      {"budget too large", empty,
       set(empty, "budget", set(empty["budget"], "Team Meals", 10000000001)),
       "Budget amounts must be nonnegative integer cents."},
      {"budget at limit", empty,
       set(empty, "budget", set(empty["budget"], "Team Meals", 10000000000)), ""},
      {"book extra key", empty, set(empty, "book", set(empty["book"], "x", 1)), "Invalid ledger."},
      {"book playerIds changed", empty,
       set(empty, "book", set(empty["book"], "playerIds", {"p2", "p1"})),
       "Ledger identity cannot change."},
      {"book categories reordered", empty, reordered, "Ledger identity cannot change."},
      {"book version 2", empty, set(empty, "book", set(empty["book"], "version", 2)),
       "Ledger identity cannot change."},
      // History.
      {"last saved entry removed", one, empty,
       "Ledger history cannot be deleted; use a correction."},
      {"entries not a list", empty,
       set(empty, "book", set(empty["book"], "entries", json::object())),
       "Ledger history cannot be deleted; use a correction."},
      {"more than 10,000 entries", empty, with(many),
       "Ledger history cannot be deleted; use a correction."},
      {"saved amount changed", one, with({opening("o1", "Bank", 10001)}),
       "Financial changes require a reversal."},
      {"saved entry gains a field", one, with({set(opening("o1", "Bank", 10000), "note", "x")}),
       "Financial changes require a reversal."},
      {"saved entry replaced by a number", one, with({5}), "Financial changes require a reversal."},
      {"saved receipt and reported changed", one,
       with({set(set(opening("o1", "Bank", 10000), "receipt", "R9"), "reported", true)}), ""},
      {"saved entry with keys reordered", one, with({shuffled_keys}), ""},
      // Each entry.
      {"entry not an object", empty, with({"x"}), "Invalid transaction."},
      {"duplicate id", empty, with({opening("o1", "Bank", 1), payment("o1", 1)}),
       "Duplicate or invalid transaction ID."},
      {"empty id", empty, with({opening("", "Bank", 1)}), "Duplicate or invalid transaction ID."},
      {"101-character id", empty, with({opening(std::string(101, 'a'), "Bank", 1)}),
       "Duplicate or invalid transaction ID."},
      {"100-character id", empty, with({opening(std::string(100, 'a'), "Bank", 1)}), ""},
      {"numeric id", empty, entry_with(opening("o1", "Bank", 1), "id", 7),
       "Duplicate or invalid transaction ID."},
      {"reversal reuses its target id", empty, with({payment("p", 5), reversal("p", "p", 5)}),
       "Duplicate or invalid transaction ID."},
      {"amount 0", empty, with({opening("o1", "Bank", 0)}),
       "Amount must be positive integer cents."},
      {"amount negative", empty, with({opening("o1", "Bank", -5)}),
       "Amount must be positive integer cents."},
      {"amount fractional", empty, entry_with(opening("o1", "Bank", 1), "amount", 10.5),
       "Amount must be positive integer cents."},
      {"amount real but whole", empty, entry_with(opening("o1", "Bank", 1), "amount", 10.0),
       "Amount must be positive integer cents."},
      {"amount boolean", empty, entry_with(opening("o1", "Bank", 1), "amount", true),
       "Amount must be positive integer cents."},
      {"amount text", empty, entry_with(opening("o1", "Bank", 1), "amount", "10"),
       "Amount must be positive integer cents."},
      {"amount over limit", empty, with({opening("o1", "Bank", 10000000001)}),
       "Amount must be positive integer cents."},
      {"amount at limit", empty, with({opening("o1", "Bank", 10000000000)}), ""},
      {"date 2025-02-30", empty, with({opening("o1", "Bank", 1, "2025-02-30")}),
       "Invalid transaction date."},
      {"date 20250212", empty, with({opening("o1", "Bank", 1, "20250212")}),
       "Invalid transaction date."},
      {"date 2025-2-01", empty, with({opening("o1", "Bank", 1, "2025-2-01")}),
       "Invalid transaction date."},
      {"date 2023-02-29", empty, with({opening("o1", "Bank", 1, "2023-02-29")}),
       "Invalid transaction date."},
      {"date 2024-02-29", empty, with({opening("o1", "Bank", 1, "2024-02-29")}), ""},
      {"date 1900-02-29", empty, with({opening("o1", "Bank", 1, "1900-02-29")}),
       "Invalid transaction date."},
      {"date 0000-01-01", empty, with({opening("o1", "Bank", 1, "0000-01-01")}),
       "Invalid transaction date."},
      {"date missing", empty, with({drop(opening("o1", "Bank", 1), "date")}),
       "Invalid transaction date."},
      {"reported as text", empty, entry_with(opening("o1", "Bank", 1), "reported", "yes"),
       "Invalid reporting metadata."},
      {"imported true", empty, entry_with(opening("o1", "Bank", 1), "imported", 1),
       "Invalid reporting metadata."},
      {"imported empty list", empty,
       entry_with(opening("o1", "Bank", 1), "imported", json::array()), ""},
      {"imported false", empty, entry_with(opening("o1", "Bank", 1), "imported", false), ""},
      {"imported empty text", empty, entry_with(opening("o1", "Bank", 1), "imported", ""), ""},
      {"imported empty object", empty,
       entry_with(opening("o1", "Bank", 1), "imported", json::object()), ""},
      {"imported text", empty, entry_with(opening("o1", "Bank", 1), "imported", "csv"),
       "Invalid reporting metadata."},
      {"note of 4,001 characters", empty,
       entry_with(opening("o1", "Bank", 1), "note", std::string(4001, 'n')),
       "Invalid transaction text."},
      {"note of 4,000 two-byte characters", empty,
       entry_with(opening("o1", "Bank", 1), "note",
                  [] {
                    std::string s;
                    // Each letter takes two bytes in UTF-8, so the note is 8000 bytes long but
                    // 4000 characters. It must be accepted, whereas 4001 one-byte letters are
                    // refused: the limit counts characters, and a check on the byte length would
                    // fail this row.
                    for (int i = 0; i < 4000; ++i) s += "é";
                    return s;
                  }()),
       ""},
      {"method a number", empty, entry_with(opening("o1", "Bank", 1), "method", 3),
       "Invalid transaction text."},
      {"unknown type", empty, entry_with(opening("o1", "Bank", 1), "type", "gift"),
       "Unknown transaction type."},
      {"claimId on a payment", empty, with({set(payment("p", 1), "claimId", "x")}),
       "Only reimbursement settlements can reference a claim."},
      {"gameId on a payment", empty, with({set(payment("p", 1), "gameId", "game-1")}),
       "Only expenses can reference a match."},
      {"reversalOf on a payment", empty, with({set(payment("p", 1), "reversalOf", "x")}),
       "Invalid correction field."},
      // Accounts, players, sources, openings.
      {"opening on Payable", empty, with({opening("o1", "Payable", 1)}), "Choose an account."},
      {"payment on unknown account", empty, with({payment("p", 1, "2025-01-02", "Wallet")}),
       "Choose an account."},
      {"payment of unknown player", empty, with({set(payment("p", 1), "playerId", "p9")}),
       "Unknown player."},
      {"charge with numeric player", empty,
       with({{{"id", "c"},
              {"type", "charge"},
              {"amount", 1},
              {"date", "2025-01-01"},
              {"playerId", 1}}}),
       "Unknown player."},
      {"fundraising with blank source", empty, with({set(fundraising("f", 1), "source", " \t")}),
       "A fundraising source is required."},
      {"second opening", one, with({opening("o1", "Bank", 10000), opening("o2", "Bank", 5)}),
       "Opening balances must precede account activity."},
      {"opening after a payment", empty, with({payment("p", 1), opening("o1", "Bank", 5)}),
       "Opening balances must precede account activity."},
      {"opening of a transfer source", empty,
       with({opening("o1", "Bank", 5), transfer("t", "Bank", "Venmo", 5),
             opening("o2", "Venmo", 1)}),
       "Opening balances must precede account activity."},
      {"opening after the first was reversed", one,
       with(
           {opening("o1", "Bank", 10000), reversal("r", "o1", 10000), opening("o2", "Bank", 9000)}),
       ""},
      {"openings of two accounts", empty,
       with({opening("o1", "Bank", 5), opening("o2", "Venmo", 5)}), ""},
      // Reversals.
      {"reversal of a payment", empty, with({payment("p", 5), reversal("r", "p", 5)}), ""},
      {"reversal dated before its target", empty,
       with({payment("p", 5, "2025-01-02"), reversal("r", "p", 5, "2025-01-01")}),
       "Invalid correction."},
      {"reversal with blank note", empty,
       with({payment("p", 5), reversal("r", "p", 5, "2025-01-05", "  ")}), "Invalid correction."},
      {"reversal without note", empty, with({payment("p", 5), drop(reversal("r", "p", 5), "note")}),
       "Invalid correction."},
      {"reversal of another amount", empty, with({payment("p", 5), reversal("r", "p", 4)}),
       "Invalid correction."},
      {"reversal of an unknown entry", empty, with({reversal("r", "nope", 4)}),
       "Invalid correction."},
      {"reversal with numeric target", empty,
       with({payment("5", 5), set(reversal("r", "5", 5), "reversalOf", 5)}), "Invalid correction."},
      {"same entry reversed twice", empty,
       with({payment("p", 5), reversal("r1", "p", 5), reversal("r2", "p", 5)}),
       "Invalid correction."},
      {"reversal of a reversal", empty,
       with({payment("p", 5), reversal("r1", "p", 5), reversal("r2", "r1", 5)}),
       "Invalid correction."},
      {"reversal of an expense with a standing settlement", claim,
       with({expense("e1", 5000), settlement("s1", "e1", 5000), reversal("r", "e1", 5000)}),
       "Reverse reimbursement payment before its expense."},
      {"settlement then its expense reversed", claim,
       with({expense("e1", 5000), settlement("s1", "e1", 5000), reversal("r1", "s1", 5000),
             reversal("r2", "e1", 5000)}),
       ""},
      // Expenses.
      {"expense on Bank", empty, with({opening("o1", "Bank", 100), expense("e", 50, "Bank")}), ""},
      {"expense of unknown category", empty, with({set(expense("e", 50), "category", "Snacks")}),
       "Expense category and payee are required."},
      {"expense with blank payee", empty, with({set(expense("e", 50), "payee", " ")}),
       "Expense category and payee are required."},
      {"expense with a payee of a byte order mark", empty,
       with({set(expense("e", 50), "payee", "\xef\xbb\xbf ")}),
       "Expense category and payee are required."},
      {"expense without allocations", empty,
       with({set(expense("e", 50), "allocations", json::array())}),
       "Expense allocations are required."},
      {"allocation to unknown player", empty,
       with({set(expense("e", 50), "allocations", {{{"playerId", "p9"}, {"amount", 50}}})}),
       "Invalid expense allocation."},
      {"allocation to one player twice", empty,
       with({set(expense("e", 50), "allocations",
                 {{{"playerId", "p1"}, {"amount", 25}}, {{"playerId", "p1"}, {"amount", 25}}})}),
       "Invalid expense allocation."},
      {"negative allocation", empty,
       with({set(expense("e", 50), "allocations",
                 {{{"playerId", "p1"}, {"amount", 60}}, {{"playerId", "p2"}, {"amount", -10}}})}),
       "Invalid expense allocation."},
      {"allocation not an object", empty, with({set(expense("e", 50), "allocations", {50})}),
       "Invalid expense allocation."},
      {"zero allocation", empty,
       with({set(expense("e", 50), "allocations",
                 {{{"playerId", "p1"}, {"amount", 50}}, {{"playerId", "p2"}, {"amount", 0}}})}),
       ""},
      {"allocations short of the amount", empty,
       with({set(expense("e", 50), "allocations", {{{"playerId", "p1"}, {"amount", 49}}})}),
       "Expense allocations must match the amount and require documentation."},
      {"huge allocations", empty,
       with({set(expense("e", 50), "allocations",
                 {{{"playerId", "p1"}, {"amount", 9223372036854775807LL}},
                  {{"playerId", "p2"}, {"amount", 9223372036854775807LL}}})}),
       "Expense allocations must match the amount and require documentation."},
      {"receiptRequired 1", empty, with({set(expense("e", 50), "receiptRequired", 1)}),
       "Expense allocations must match the amount and require documentation."},
      {"two expenses for one match", empty,
       with({set(expense("e1", 50), "gameId", "game-1"),
             set(expense("e2", 50), "gameId", "game-1")}),
       "This match already has a payment."},
      {"match paid again after reversal", empty,
       with({set(expense("e1", 50), "gameId", "game-1"), reversal("r", "e1", 50),
             set(expense("e2", 50), "gameId", "game-1")}),
       ""},
      {"empty match ids do not collide", empty,
       with({set(expense("e1", 50), "gameId", ""), set(expense("e2", 50), "gameId", "")}), ""},
      // Reimbursement claims.
      {"settlement of a claim, same day, no funds", empty, claim, ""},
      {"settlement before its claim", empty,
       with({expense("e1", 5000), settlement("s1", "e1", 5000, "2025-01-02")}),
       "Reimbursement requires an unpaid expense and receipt reference."},
      {"settlement of a Bank expense", empty,
       with(
           {opening("o", "Bank", 9000), expense("e1", 5000, "Bank"), settlement("s1", "e1", 5000)}),
       "Reimbursement requires an unpaid expense and receipt reference."},
      {"settlement of another amount", empty,
       with({expense("e1", 5000), settlement("s1", "e1", 4000)}),
       "Reimbursement requires an unpaid expense and receipt reference."},
      {"settlement of a claim without receipt", empty,
       with({drop(expense("e1", 5000), "receipt"), settlement("s1", "e1", 5000)}),
       "Reimbursement requires an unpaid expense and receipt reference."},
      {"settlement of a reversed claim", empty,
       with({expense("e1", 5000), reversal("r", "e1", 5000),
             settlement("s1", "e1", 5000, "2025-01-06")}),
       "Reimbursement requires an unpaid expense and receipt reference."},
      {"second settlement of a claim", claim,
       with({expense("e1", 5000), settlement("s1", "e1", 5000), settlement("s2", "e1", 5000)}),
       "Reimbursement already paid."},
      {"settlement again after the first was reversed", claim,
       with({expense("e1", 5000), settlement("s1", "e1", 5000), reversal("r", "s1", 5000),
             settlement("s2", "e1", 5000, "2025-01-06")}),
       ""},
      {"settled claim's receipt removed", claim,
       with({drop(expense("e1", 5000), "receipt"), settlement("s1", "e1", 5000)}),
       "Reimbursement requires an unpaid expense and receipt reference."},
      {"settled claim's receipt emptied", claim,
       with({set(expense("e1", 5000), "receipt", ""), settlement("s1", "e1", 5000)}),
       "Reimbursement requires an unpaid expense and receipt reference."},
      {"settled claim's receipt blanked", claim,
       with({set(expense("e1", 5000), "receipt", "   "), settlement("s1", "e1", 5000)}),
       "A settled reimbursement must retain its receipt reference."},
      {"settled claim's receipt replaced", claim,
       with({set(expense("e1", 5000), "receipt", "R-2"), settlement("s1", "e1", 5000)}), ""},
      // Transfers.
      {"transfer covered", empty,
       with({opening("o", "Bank", 1000), transfer("t", "Bank", "Venmo", 1000)}), ""},
      {"transfer to its own account", empty,
       with({opening("o", "Bank", 1000), transfer("t", "Bank", "Bank", 10)}),
       "Choose different transfer accounts."},
      {"transfer from Payable", empty, with({transfer("t", "Payable", "Bank", 10)}),
       "Choose different transfer accounts."},
      {"transfer beyond the balance", empty,
       with({opening("o", "Bank", 900), transfer("t", "Bank", "Venmo", 1000)}),
       "Transfer exceeds the recorded source balance on that date."},
      {"transfer covered only by a later-dated payment", empty,
       with({opening("o", "Bank", 900), payment("p", 100, "2025-01-10"),
             transfer("t", "Bank", "Venmo", 1000, "2025-01-04")}),
       "Transfer exceeds the recorded source balance on that date."},
      {"transfer covered by a same-day payment", empty,
       with({opening("o", "Bank", 900), payment("p", 100, "2025-01-04"),
             transfer("t", "Bank", "Venmo", 1000, "2025-01-04")}),
       ""},
      {"transfer after its funds were reversed", empty,
       with({opening("o", "Bank", 900), payment("p", 100), reversal("r", "p", 100),
             transfer("t", "Bank", "Venmo", 1000)}),
       "Transfer exceeds the recorded source balance on that date."},
      {"transfer when a later expense drained the account", empty,
       with({opening("o", "Bank", 1000), expense("e", 600, "Bank", "2025-01-09"),
             transfer("t", "Bank", "Venmo", 1000, "2025-01-04")}),
       "Transfer exceeds the recorded source balance on that date."},
      {"chained transfers", empty,
       with({opening("o", "Bank", 1000), transfer("t1", "Bank", "Venmo", 600),
             transfer("t2", "Venmo", "Zelle", 600), transfer("t3", "Venmo", "Zelle", 1)}),
       "Transfer exceeds the recorded source balance on that date."},
      // Fundraising.
      {"allocation within funds", empty, with({fundraising("f", 100), allocation("a", 100)}), ""},
      {"allocation before its funds in one save", empty,
       with({allocation("a", 100), fundraising("f", 100)}),
       "Fundraising allocations exceed received funds."},
      {"allocation beyond funds", empty, with({fundraising("f", 100), allocation("a", 101)}),
       "Fundraising allocations exceed received funds."},
      {"funds reversed after allocation", empty,
       with({fundraising("f", 100), allocation("a", 100), reversal("r", "f", 100)}),
       "Fundraising allocations exceed received funds."},
      {"allocation of another source", empty,
       with({fundraising("f", 100), set(allocation("a", 10), "source", "Car wash")}),
       "Fundraising allocations exceed received funds."},
  };
}

TEST(Validate, RulesAndMessages) {
  for (const auto& c : cases()) {
    // Adds the label to any failure reported during this pass of the loop. Without it, all rows
    // would report the same source line and could not be told apart.
    SCOPED_TRACE(c.label);
    // validate works on copies so that the row keeps the originals to compare with afterwards.
    json candidate = c.candidate;
    json previous = c.previous;
    std::string got;
    // When validate returns normally, `got` stays empty and so equals the "" of an acceptable row;
    // one comparison thus serves both outcomes. An exception of another type is not caught here
    // and would end the test before the later rows run.
    try {
      validate(candidate, previous);
    } catch (const FinanceError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected);
    // Checked after refusals as well as after acceptance, so validate may not normalize or fill in
    // a state even if it goes on to throw. These are EXPECT checks, which let the loop carry on to
    // the remaining rows.
    EXPECT_EQ(candidate, c.candidate) << "candidate changed";
    EXPECT_EQ(previous, c.previous) << "previous changed";
  }
}

// The page offers the same categories and accounts the ledger accepts: a name
// on one side only is either never offered or refused on every save.
TEST(Vocabulary, ThePageListsEqualTheLedgers) {
  // Reads the script from the source tree, so the test needs that tree at the path given by
  // ORVANE_SOURCE_DIR when it runs.
  const std::string script =
      testing::read_text(std::string(ORVANE_SOURCE_DIR) + "/resources/finance/ledger.js");
  // Stops here if nothing was read. Going on would report three mismatched lists and hide the real
  // cause.
  ASSERT_FALSE(script.empty());
  // `export const NAME = <JSON text>;` with an optional comma before "]".
  auto exported = [&](const std::string& name) {
    // `found` refers to positions inside `script` and does not own text, so `script` must outlive
    // it; the capture is copied out with str() before it is edited.
    std::smatch found;
    // The value runs to the first semicolon and may span lines, since [^;] also matches a line
    // break. A semicolon inside one of the names would cut the value short.
    const std::regex pattern("export const " + name + R"( = ([^;]*);)");
    // A missing declaration gives null, which equals neither a list nor a string, so renaming or
    // removing an export fails the comparison below.
    if (!std::regex_search(script, found, pattern)) return json();
    // JSON allows no comma after the last item but a script does: ["a", "b", ] becomes ["a", "b"]
    // before parsing.
    const std::string text = std::regex_replace(found[1].str(), std::regex(R"(,\s*\])"), "]");
    return try_parse_json(text);
  };
  // The ledger's names are gathered into JSON arrays in their own order. Arrays compare item by
  // item, so the script has to list the same names in the same sequence, not merely the same set.
  json categories = json::array(), accounts = json::array();
  for (const auto& c : CATEGORIES) categories.push_back(c);
  for (const auto& a : ACCOUNTS) accounts.push_back(a);
  EXPECT_EQ(exported("CATEGORIES"), categories);
  EXPECT_EQ(exported("ACCOUNTS"), accounts);
  EXPECT_EQ(exported("PAYABLE"), PAYABLE);
}

TEST(Initial, BuildsFromRosterOrRefuses) {
  json state = base();
  // Compares the written text, not the parsed value, which also fixes the order of the keys, the
  // spacing and the unescaped accented letters and dashes. It shows that every budget amount
  // starts at 0, that playerIds repeats the roster's ids in order, and that no paymentPlan key
  // exists yet.
  EXPECT_EQ(
      dumps(state, {.ensure_ascii = false}),
      "{\"version\": 1, \"players\": [{\"id\": \"p1\", \"name\": \"Ann\"}, {\"id\": \"p2\", "
      "\"name\": \"Bé\"}], \"budget\": {\"League Fees\": 0, \"Referee Fees\": 0, "
      "\"Tournament Entry Fees\": 0, \"Coach Travel — Per Diem\": 0, \"Coach Travel — Fuel\": "
      "0, \"Coach Travel — Hotel\": 0, \"Coach Travel — Airfare\": 0, \"Facility Rentals\": 0, "
      "\"Winter Facility Fees\": 0, \"Team Meals\": 0, \"Team Equipment\": 0, "
      "\"Post-Season Expenses\": 0}, \"book\": {\"version\": 1, \"playerIds\": [\"p1\", "
      "\"p2\"], \"categories\": [\"League Fees\", \"Referee Fees\", \"Tournament Entry Fees\", "
      "\"Coach Travel — Per Diem\", \"Coach Travel — Fuel\", \"Coach Travel — Hotel\", "
      "\"Coach Travel — Airfare\", \"Facility Rentals\", \"Winter Facility Fees\", "
      "\"Team Meals\", \"Team Equipment\", \"Post-Season Expenses\"], \"entries\": []}}");
  // An empty player list and a context without the key are separate paths to the same refusal, and
  // both must give the same message.
  for (const json& context : {json{{"players", json::array()}}, json::object()}) {
    try {
      initial(context);
      // Reached when initial returns without throwing. Without this line an accepted empty roster
      // would pass unnoticed, because the expectation on the message sits in the handler.
      ADD_FAILURE() << "no roster accepted";
    } catch (const FinanceError& e) {
      EXPECT_STREQ(e.what(),
                   "No verified roster is available. Refresh PlayMetrics, then reopen Finance.");
    }
  }
}

TEST(BalancesFor, EachTypeMovesItsAccounts) {
  // Covers an expense paid from Bank and one booked to Payable. The Payable expense of 70 moves no
  // account when it is booked; the settlement that refers to it takes the 70 out of Bank. The
  // allocation of 20 moves nothing either, as the money arrived with the fundraising entry of 50.
  json entries = {opening("o", "Bank", 1000), payment("p", 200, "2025-01-02", "Venmo"),
                  expense("e1", 300, "Bank"), expense("e2", 70),  // Payable: no account
                  fundraising("f", 50),       allocation("a", 20),
                  settlement("s", "e2", 70),  transfer("t", "Bank", "Zelle", 100),
                  reversal("r", "p", 200)};
  auto b = balances_for(entries);
  // Bank comes first and is spelled out term by term: 1000 opening, less 300 expense, plus 50
  // raised, less 70 settlement, less 100 transferred, which makes 580. The third slot holds the
  // 100 that the transfer brought to Zelle. Positions are fixed, so reordering the accounts means
  // reordering these numbers.
  EXPECT_EQ(b, (std::array<std::int64_t, 8>{1000 - 300 + 50 - 70 - 100, 200, 100, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace orvane::finance
