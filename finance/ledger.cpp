// Validation walks the candidate's entries once, keeping running indexes of the
// active entries (finance/active_set.h) so that every rule is checked in
// constant or logarithmic time.
#include "finance/ledger.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "common/json_util.h"
#include "common/text.h"
#include "common/utf8.h"
#include "finance/active_set.h"
#include "finance/entry_fields.h"
#include "finance/errors.h"

namespace orvane::finance {

const std::array<std::string, 12> CATEGORIES = {
    "League Fees",
    "Referee Fees",
    "Tournament Entry Fees",
    "Coach Travel \u2014 Per Diem",
    "Coach Travel \u2014 Fuel",
    "Coach Travel \u2014 Hotel",
    "Coach Travel \u2014 Airfare",
    "Facility Rentals",
    "Winter Facility Fees",
    "Team Meals",
    "Team Equipment",
    "Post-Season Expenses",
};

const std::array<std::string, 8> ACCOUNTS = {
    "Bank",        "Venmo", "Zelle", "PayPal", "Cash App", "Petty cash", "Checks awaiting deposit",
    "PlayMetrics",
};

const std::string PAYABLE = "Payable";

int account_index(const json& value) {
  if (!value.is_string()) return -1;
  auto it = std::find(ACCOUNTS.begin(), ACCOUNTS.end(), value.get_ref<const std::string&>());
  return it == ACCOUNTS.end() ? -1 : static_cast<int>(it - ACCOUNTS.begin());
}

namespace {

constexpr std::int64_t MAX_AMOUNT = 10'000'000'000;
constexpr std::int64_t MAX_BUDGET = 10'000'000'000;
constexpr std::int64_t MAX_PLAN = 10'000'000;
constexpr std::size_t MAX_TEXT = 4'000;
constexpr std::size_t MAX_ID = 100;

// Text holding something other than white space, as the page's trim() sees
// it (the byte order mark included).
bool non_blank(const json& value) {
  return value.is_string() &&
         !is_blank(value.get_ref<const std::string&>(), Spaces::kUnicodeAndBom);
}

bool text_at_most(const json& value, std::size_t limit) {
  return value.is_string() && code_point_count(value.get_ref<const std::string&>()) <= limit;
}

bool is_mutable_field(const std::string& key) {
  return (key.size() == 7 && key == "receipt") || (key.size() == 8 && key == "reported");
}

// Two entries equal once `receipt` and `reported` are left out of both.
bool same_entry(const json& saved, const json& candidate) {
  if (!saved.is_object() || !candidate.is_object())
    return equal_ignoring_key_order(saved, candidate);
  std::size_t fixed = 0;
  auto hint = candidate.begin();
  for (auto it = saved.begin(); it != saved.end(); ++it) {
    if (is_mutable_field(it.key())) continue;
    ++fixed;
    while (hint != candidate.end() && is_mutable_field(hint.key())) ++hint;
    const json* other = find_member_at(candidate, hint, it.key());
    if (!other || !equal_ignoring_key_order(*it, *other)) return false;
  }
  std::size_t candidate_fixed = 0;
  for (auto it = candidate.begin(); it != candidate.end(); ++it) {
    candidate_fixed += !is_mutable_field(it.key());
  }
  return fixed == candidate_fixed;
}

bool is_account(const json& value) {
  return value.is_string() && std::find(ACCOUNTS.begin(), ACCOUNTS.end(),
                                        value.get_ref<const std::string&>()) != ACCOUNTS.end();
}

bool is_category(const json& value) {
  return value.is_string() && std::find(CATEGORIES.begin(), CATEGORIES.end(),
                                        value.get_ref<const std::string&>()) != CATEGORIES.end();
}

json categories_list() {
  json list = json::array();
  for (const auto& c : CATEGORIES) list.push_back(c);
  return list;
}

// The book's player ids, for membership tests.
class PlayerIds {
 public:
  explicit PlayerIds(const json& ids) {
    if (!ids.is_array()) return;
    for (const auto& id : ids) {
      if (id.is_string()) ids_.insert(id.get_ref<const std::string&>());
    }
  }
  bool contains(const json& value) const {
    return value.is_string() && ids_.count(value.get_ref<const std::string&>()) > 0;
  }

 private:
  std::unordered_set<std::string_view> ids_;
};

void check_expense(const EntryFields& f, std::int64_t amount, const PlayerIds& player_ids,
                   const ActiveSet& active) {
  require(f.category && is_category(*f.category) && f.payee && non_blank(*f.payee),
          "Expense category and payee are required.");
  require(f.allocations && f.allocations->is_array() && !f.allocations->empty(),
          "Expense allocations are required.");
  std::vector<std::string_view> used;
  used.reserve(f.allocations->size());
  std::int64_t sum = 0;
  bool overflow = false;
  for (const auto& a : *f.allocations) {
    const json& player = json_member(a, "playerId");
    const json& share = json_member(a, "amount");
    bool fresh = player_ids.contains(player) &&
                 std::find(used.begin(), used.end(), view_of(player)) == used.end();
    require(a.is_object() && fresh && is_integer_in(share, 0, INT64_MAX),
            "Invalid expense allocation.");
    used.push_back(view_of(player));
    std::int64_t cents = share.get<std::int64_t>();
    if (cents > MAX_AMOUNT || sum + cents > MAX_AMOUNT) overflow = true;
    if (!overflow) sum += cents;
  }
  require(!overflow && sum == amount && f.receipt_required && *f.receipt_required == true,
          "Expense allocations must match the amount and require documentation.");
  if (non_empty_text(f.game)) {
    require(!active.game_used(view_of(*f.game)), "This match already has a payment.");
  }
}

void check_settlement(const EntryFields& f, const ActiveEntry& self, const ActiveSet& active) {
  const ActiveEntry* claim = active.find(f.claim);
  require(claim && claim->type == EntryType::kExpense && is_text(claim->account, PAYABLE) &&
              claim->amount == self.amount && non_empty_text(claim->receipt) &&
              claim->day <= self.day,
          "Reimbursement requires an unpaid expense and receipt reference.");
  require(!active.claimed(claim->id), "Reimbursement already paid.");
}

void check_transfer(const EntryFields& f, const ActiveEntry& self, const ActiveSet& active) {
  require(f.from && is_account(*f.from) && view_of(*f.from) != view_of(*f.account),
          "Choose different transfer accounts.");
  int source = account_index(*f.from);
  require(
      active.balance(source) >= self.amount && active.balance_on(source, self.day) >= self.amount,
      "Transfer exceeds the recorded source balance on that date.");
}

// Rules of one entry of the walk; updates `active` when it passes.
void check_entry(const json& e, std::size_t index, const PlayerIds& player_ids, ActiveSet& active) {
  require(e.is_object(), "Invalid transaction.");
  const EntryFields f(e);
  require(f.id && f.id->is_string() && !view_of(*f.id).empty() &&
              code_point_count(view_of(*f.id)) <= MAX_ID && active.first_sight(view_of(*f.id)),
          "Duplicate or invalid transaction ID.");
  require(f.amount && is_integer_in(*f.amount, 1, MAX_AMOUNT),
          "Amount must be positive integer cents.");
  int day = active.day_of(index);
  require(day != 0, "Invalid transaction date.");
  require((!f.reported || f.reported->is_boolean()) && !truthy(or_null(f.imported)),
          "Invalid reporting metadata.");
  for (const json* text : {f.receipt, f.note, f.payee, f.source, f.method, f.game}) {
    require(!text || text_at_most(*text, MAX_TEXT), "Invalid transaction text.");
  }
  const EntryType type = entry_type(f.type);
  require(type != EntryType::kUnknown, "Unknown transaction type.");
  require(!f.claim || type == EntryType::kSettlement,
          "Only reimbursement settlements can reference a claim.");
  require(!f.game || type == EntryType::kExpense, "Only expenses can reference a match.");
  const ActiveEntry self{type,      f.amount->get<std::int64_t>(),
                         day,       view_of(*f.id),
                         f.account, f.from,
                         f.game,    f.claim,
                         f.source,  f.receipt};

  if (type == EntryType::kReversal) {
    const ActiveEntry* target = active.find(f.reversal_of);
    require(target && target->amount == self.amount && target->day <= self.day && f.note &&
                non_blank(*f.note),
            "Invalid correction.");
    require(!active.claimed(target->id), "Reverse reimbursement payment before its expense.");
    active.deactivate(*target);
    return;
  }

  require(!f.reversal_of, "Invalid correction field.");
  if (type != EntryType::kAllocation && type != EntryType::kCharge) {
    require((f.account && is_account(*f.account)) ||
                (type == EntryType::kExpense && is_text(f.account, PAYABLE)),
            "Choose an account.");
  }
  if (type == EntryType::kPayment || type == EntryType::kAllocation || type == EntryType::kCharge) {
    require(player_ids.contains(or_null(f.player)), "Unknown player.");
  }
  if (type == EntryType::kFundraising || type == EntryType::kAllocation) {
    require(f.source && non_blank(*f.source), "A fundraising source is required.");
  }
  switch (type) {
    case EntryType::kOpening:
      require(!active.account_used(view_of(*f.account)),
              "Opening balances must precede account activity.");
      break;
    case EntryType::kExpense:
      check_expense(f, self.amount, player_ids, active);
      break;
    case EntryType::kSettlement:
      check_settlement(f, self, active);
      break;
    case EntryType::kTransfer:
      check_transfer(f, self, active);
      break;
    default:
      break;
  }
  active.activate(self);
}

void check_payment_plan(const json& candidate, const json& previous) {
  const json& previous_plan = json_member(previous, "paymentPlan");
  const json& plan = json_member(candidate, "paymentPlan");
  require(previous_plan.is_null() || !plan.is_null(),
          "The saved payment plan cannot be removed. Reload Finance.");
  if (plan.is_null()) return;
  require(plan.is_object() && plan.size() == 2 && find_member(plan, "upfront") &&
              find_member(plan, "later"),
          "Invalid family payment plan.");
  require(is_integer_in(json_member(plan, "upfront"), 0, MAX_PLAN) &&
              is_integer_in(json_member(plan, "later"), 0, MAX_PLAN),
          "Payment plan amounts must be integer cents between $0 and $100,000.");
}

void check_budget(const json& budget) {
  bool keys_ok = budget.is_object() && budget.size() == CATEGORIES.size();
  for (const auto& c : CATEGORIES) keys_ok = keys_ok && find_member(budget, c);
  require(keys_ok, "Invalid budget categories.");
  for (const auto& value : budget) {
    require(is_integer_in(value, 0, MAX_BUDGET),
            "Budget amounts must be nonnegative integer cents.");
  }
}

bool keys_within(const json& object, std::initializer_list<std::string_view> required,
                 std::initializer_list<std::string_view> optional) {
  if (!object.is_object()) return false;
  for (auto key : required) {
    if (!find_member(object, key)) return false;
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto listed = [&](std::initializer_list<std::string_view> keys) {
      return std::find(keys.begin(), keys.end(), it.key()) != keys.end();
    };
    if (!listed(required) && !listed(optional)) return false;
  }
  return true;
}

}  // namespace

void require(bool condition, std::string_view message) {
  if (!condition) throw FinanceError(std::string(message));
}

json initial(const json& context) {
  const json& players = json_member(context, "players");
  require(players.is_array() && !players.empty(),
          "No verified roster is available. Refresh PlayMetrics, then reopen Finance.");
  json budget = json::object();
  for (const auto& c : CATEGORIES) budget[c] = 0;
  json ids = json::array();
  for (const auto& p : players) ids.push_back(json_member(p, "id"));
  json book = {{"version", 1},
               {"playerIds", std::move(ids)},
               {"categories", categories_list()},
               {"entries", json::array()}};
  return {{"version", 1},
          {"players", players},
          {"budget", std::move(budget)},
          {"book", std::move(book)}};
}

void validate(const json& candidate, const json& previous) {
  require(keys_within(candidate, {"book", "budget", "players", "version"}, {"paymentPlan"}),
          "Invalid finance state.");
  require(is_integer_in(json_member(candidate, "version"), 1, 1) &&
              equal_ignoring_key_order(json_member(candidate, "players"),
                                       json_member(previous, "players")),
          "The ledger roster cannot be replaced. Reload Finance.");
  check_payment_plan(candidate, previous);
  check_budget(json_member(candidate, "budget"));

  const json& book = json_member(candidate, "book");
  require(keys_within(book, {"entries", "version", "playerIds", "categories"}, {}),
          "Invalid ledger.");
  const json& previous_book = json_member(previous, "book");
  require(is_integer_in(json_member(book, "version"), 1, 1) &&
              equal_ignoring_key_order(json_member(book, "playerIds"),
                                       json_member(previous_book, "playerIds")) &&
              json_member(book, "categories") == categories_list(),
          "Ledger identity cannot change.");

  const json& entries = json_member(book, "entries");
  const json& saved = json_member(previous_book, "entries");
  std::size_t saved_count = saved.is_array() ? saved.size() : 0;
  require(entries.is_array() && entries.size() >= saved_count && entries.size() <= MAX_ENTRIES,
          "Ledger history cannot be deleted; use a correction.");
  for (std::size_t i = 0; i < saved_count; ++i) {
    // Exact equality (same keys in the same order) is the usual case and the
    // cheapest test; anything else is compared field by field.
    require(entries[i].is_object() && (saved[i] == entries[i] || same_entry(saved[i], entries[i])),
            "Financial changes require a reversal.");
  }

  const PlayerIds player_ids(json_member(book, "playerIds"));
  ActiveSet active(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    check_entry(entries[i], i, player_ids, active);
    require(active.sources_covered(), "Fundraising allocations exceed received funds.");
  }
  for (const auto& [id, claim_id] : active.settlement_claims()) {
    const ActiveEntry* claim = active.find(claim_id);
    require(claim && claim->receipt && non_blank(*claim->receipt),
            "A settled reimbursement must retain its receipt reference.");
  }
}

std::array<std::int64_t, 8> balances_for(const json& entries) {
  std::array<std::int64_t, 8> balances{};
  if (!entries.is_array()) return balances;
  auto move = [&](const json& account, std::int64_t delta) {
    int index = account_index(account);
    if (index >= 0) balances[index] += delta;
  };
  for (const auto& e : entries) {
    const json& type = json_member(e, "type");
    const json& amount = json_member(e, "amount");
    if (!type.is_string() || !amount.is_number_integer()) continue;
    std::int64_t value = amount.get<std::int64_t>();
    if (type == "opening" || type == "payment" || type == "fundraising") {
      move(json_member(e, "account"), value);
    } else if (type == "expense" || type == "settlement") {
      move(json_member(e, "account"), -value);
    } else if (type == "transfer") {
      move(json_member(e, "account"), value);
      move(json_member(e, "from"), -value);
    }
  }
  return balances;
}

}  // namespace orvane::finance
