// Validation walks the candidate's entries once, keeping running indexes of the
// active entries (by id, by account use, by match, by claim, fundraising sums
// per source) so that every rule is checked in constant or logarithmic time.
// The transfer rule needs an account's balance over the active entries dated on
// or before a date; per account a Fenwick tree over the book's distinct dates
// answers that in O(log n) and is updated when an entry becomes active or is
// reversed, so no balance is ever recomputed from scratch.
#include "finance/ledger.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json_util.h"
#include "common/time_util.h"
#include "common/utf8.h"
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

namespace {

constexpr std::int64_t MAX_AMOUNT = 10'000'000'000;
constexpr std::int64_t MAX_BUDGET = 10'000'000'000;
constexpr std::int64_t MAX_PLAN = 10'000'000;
constexpr std::size_t MAX_TEXT = 4'000;
constexpr std::size_t MAX_ID = 100;

// Member lookups scan the object's own key list: no key text is built (the
// library's find would make a std::string of every key asked for).
const json* find_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (const auto& [name, value] : object.get_ref<const json::object_t&>()) {
    if (name == key) return &value;
  }
  return nullptr;
}

const json& member(const json& object, std::string_view key) {
  static const json absent;
  const json* found = find_member(object, key);
  return found ? *found : absent;
}

bool has(const json& object, std::string_view key) { return find_member(object, key) != nullptr; }

// An integer (never a boolean or a real) within [lo, hi].
bool int_in(const json& value, std::int64_t lo, std::int64_t hi) {
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(hi) && static_cast<std::int64_t>(v) >= lo;
  }
  auto v = value.get<std::int64_t>();
  return v >= lo && v <= hi;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// White space as Unicode (and so the page's trim()) defines it.
bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// Text holding something other than white space.
bool non_blank(const json& value) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, length] = decode_utf8_at(s, i);
    if (length == 0 || !is_space(cp)) return true;
    i += length;
  }
  return false;
}

bool text_at_most(const json& value, std::size_t limit) {
  return value.is_string() && char_count(value.get_ref<const std::string&>()) <= limit;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A real calendar date written exactly as YYYY-MM-DD (years 0001 to 9999), as
// the number YYYYMMDD (which orders like the dates); 0 for anything else.
int date_number(const json& value) {
  if (!value.is_string()) return 0;
  const auto& s = value.get_ref<const std::string&>();
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return 0;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(s[i])) return 0;
  }
  auto number = [&](int from, int to) {
    int n = 0;
    for (int i = from; i < to; ++i) n = n * 10 + (s[i] - '0');
    return n;
  };
  int year = number(0, 4), month = number(5, 7), day = number(8, 10);
  if (year < 1 || !valid_civil_date(year, month, day)) return 0;
  return year * 10000 + month * 100 + day;
}

// The value of `key` in `object`, trying the position `hint` first (objects
// that are copies of each other keep their key order, so this is the usual
// hit) and advancing it on a hit. nullptr when absent.
const json* lookup(const json& object, json::const_iterator& hint, const std::string& key) {
  if (hint != object.end() && hint.key() == key) return &*hint++;
  return find_member(object, key);
}

// Equality of JSON values with objects compared as key sets (the order of
// keys carries no meaning), lists in order, numbers by value.
bool same_value(const json& a, const json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    auto hint = b.begin();
    for (auto it = a.begin(); it != a.end(); ++it) {
      const json* other = lookup(b, hint, it.key());
      if (!other || !same_value(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

bool is_mutable_field(const std::string& key) {
  return (key.size() == 7 && key == "receipt") || (key.size() == 8 && key == "reported");
}

// Two entries equal once `receipt` and `reported` are left out of both.
bool same_entry(const json& saved, const json& candidate) {
  if (!saved.is_object() || !candidate.is_object()) return same_value(saved, candidate);
  std::size_t fixed = 0;
  auto hint = candidate.begin();
  for (auto it = saved.begin(); it != saved.end(); ++it) {
    if (is_mutable_field(it.key())) continue;
    ++fixed;
    while (hint != candidate.end() && is_mutable_field(hint.key())) ++hint;
    const json* other = lookup(candidate, hint, it.key());
    if (!other || !same_value(*it, *other)) return false;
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

int account_index(const json& value) {
  if (!value.is_string()) return -1;
  auto it = std::find(ACCOUNTS.begin(), ACCOUNTS.end(), value.get_ref<const std::string&>());
  return it == ACCOUNTS.end() ? -1 : static_cast<int>(it - ACCOUNTS.begin());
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

// The fields of one entry, found in one pass over its keys (nullptr: absent).
struct Fields {
  const json *id = nullptr, *type = nullptr, *amount = nullptr, *date = nullptr, *account = nullptr,
             *from = nullptr, *player = nullptr, *source = nullptr, *category = nullptr,
             *payee = nullptr, *allocations = nullptr, *receipt_required = nullptr,
             *receipt = nullptr, *note = nullptr, *method = nullptr, *game = nullptr,
             *claim = nullptr, *reversal_of = nullptr, *reported = nullptr, *imported = nullptr;

  explicit Fields(const json& entry) {
    static const std::pair<std::string_view, const json * Fields::*> kNames[] = {
        {"id", &Fields::id},
        {"type", &Fields::type},
        {"amount", &Fields::amount},
        {"date", &Fields::date},
        {"account", &Fields::account},
        {"from", &Fields::from},
        {"playerId", &Fields::player},
        {"source", &Fields::source},
        {"category", &Fields::category},
        {"payee", &Fields::payee},
        {"allocations", &Fields::allocations},
        {"receiptRequired", &Fields::receipt_required},
        {"receipt", &Fields::receipt},
        {"note", &Fields::note},
        {"method", &Fields::method},
        {"gameId", &Fields::game},
        {"claimId", &Fields::claim},
        {"reversalOf", &Fields::reversal_of},
        {"reported", &Fields::reported},
        {"imported", &Fields::imported},
    };
    for (const auto& [key, value] : entry.get_ref<const json::object_t&>()) {
      for (const auto& [name, slot] : kNames) {
        if (key.size() == name.size() && key == name) {
          this->*slot = &value;
          break;
        }
      }
    }
  }
};

const json& or_null(const json* value) {
  static const json absent;
  return value ? *value : absent;
}

bool is_text(const json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool non_empty_text(const json* value) {
  return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

std::string_view view_of(const json& value) { return value.get_ref<const std::string&>(); }

enum class Type {
  kOpening,
  kPayment,
  kExpense,
  kFundraising,
  kAllocation,
  kCharge,
  kSettlement,
  kTransfer,
  kReversal,
  kUnknown
};

Type type_of(const json* value) {
  static constexpr std::pair<std::string_view, Type> kTypes[] = {
      {"opening", Type::kOpening},       {"payment", Type::kPayment},
      {"expense", Type::kExpense},       {"fundraising", Type::kFundraising},
      {"allocation", Type::kAllocation}, {"charge", Type::kCharge},
      {"settlement", Type::kSettlement}, {"transfer", Type::kTransfer},
      {"reversal", Type::kReversal}};
  if (!value || !value->is_string()) return Type::kUnknown;
  for (const auto& [name, type] : kTypes) {
    if (view_of(*value) == name) return type;
  }
  return Type::kUnknown;
}

// Prefix sums over positions 0..n-1 with point updates, O(log n) each.
class Fenwick {
 public:
  explicit Fenwick(std::size_t n) : tree_(n + 1, 0) {}
  void add(std::size_t pos, std::int64_t delta) {
    for (std::size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  // Sum over positions [0, count).
  std::int64_t prefix(std::size_t count) const {
    std::int64_t sum = 0;
    for (std::size_t i = count; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<std::int64_t> tree_;
};

// One active entry with what the walk needs of it. The pointers and views
// point into the candidate, which outlives the walk and is never changed.
struct Active {
  Type type = Type::kUnknown;
  std::int64_t amount = 0;
  int day = 0;  // the date as YYYYMMDD
  std::string_view id;
  const json *account = nullptr, *from = nullptr, *game = nullptr, *claim = nullptr,
             *source = nullptr, *receipt = nullptr;
};

// The running view of the active entries during the walk.
class ActiveSet {
 public:
  explicit ActiveSet(const json& entries) {
    entry_days_.reserve(entries.size());
    for (const auto& e : entries) entry_days_.push_back(date_number(member(e, "date")));
    days_ = entry_days_;
    std::sort(days_.begin(), days_.end());
    days_.erase(std::unique(days_.begin(), days_.end()), days_.end());
    dated_.assign(ACCOUNTS.size(), Fenwick(days_.size()));
    by_id_.reserve(entries.size());
  }

  // The date of entry `index` as YYYYMMDD, 0 when it is not a valid date.
  int day_of(std::size_t index) const { return entry_days_[index]; }

  // Records `id` as seen; false when it was seen before (active or not).
  bool first_sight(std::string_view id) { return by_id_.try_emplace(id).second; }

  const Active* find(const json* id) const {
    if (!id || !id->is_string()) return nullptr;
    auto it = by_id_.find(view_of(*id));
    return it == by_id_.end() || !it->second.active ? nullptr : &it->second.entry;
  }
  bool account_used(std::string_view account) const { return count(account_use_, account) > 0; }
  bool game_used(std::string_view game) const { return count(game_use_, game) > 0; }
  bool claimed(std::string_view claim_id) const { return count(claim_use_, claim_id) > 0; }
  bool sources_covered() const { return negative_sources_ == 0; }
  const std::unordered_map<std::string_view, const json*>& settlement_claims() const {
    return settlement_claims_;
  }

  std::int64_t balance(int account) const { return total_[account]; }
  std::int64_t balance_on(int account, int day) const {
    auto count_days = std::upper_bound(days_.begin(), days_.end(), day) - days_.begin();
    return dated_[account].prefix(static_cast<std::size_t>(count_days));
  }

  void activate(const Active& a) {
    by_id_[a.id] = {a, true};
    if (a.type == Type::kSettlement) settlement_claims_.emplace(a.id, a.claim);
    track(a, +1);
  }
  void deactivate(const Active& target) {
    Slot& slot = by_id_[target.id];
    slot.active = false;
    if (slot.entry.type == Type::kSettlement) settlement_claims_.erase(slot.entry.id);
    track(slot.entry, -1);
  }

 private:
  using Counts = std::unordered_map<std::string_view, int>;
  static int count(const Counts& counts, std::string_view key) {
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
  }
  static void bump(Counts& counts, const json* key, int sign) {
    if (key && key->is_string()) counts[view_of(*key)] += sign;
  }

  void move_money(const Active& a, const json* account, std::int64_t delta) {
    int index = account ? account_index(*account) : -1;
    if (index < 0) return;
    total_[index] += delta;
    auto pos = std::lower_bound(days_.begin(), days_.end(), a.day) - days_.begin();
    dated_[index].add(static_cast<std::size_t>(pos), delta);
  }

  void track(const Active& a, int sign) {
    bump(account_use_, a.account, sign);
    bump(account_use_, a.from, sign);
    if (non_empty_text(a.game)) bump(game_use_, a.game, sign);
    bump(claim_use_, a.claim, sign);

    std::int64_t amount = a.amount * sign;
    switch (a.type) {
      case Type::kOpening:
      case Type::kPayment:
      case Type::kFundraising:
        move_money(a, a.account, amount);
        break;
      case Type::kExpense:
      case Type::kSettlement:
        move_money(a, a.account, -amount);
        break;
      case Type::kTransfer:
        move_money(a, a.account, amount);
        move_money(a, a.from, -amount);
        break;
      default:
        break;
    }
    if (a.type == Type::kFundraising || a.type == Type::kAllocation) {
      std::int64_t& sum = source_sum_[view_of(*a.source)];
      bool was_negative = sum < 0;
      sum += a.type == Type::kFundraising ? amount : -amount;
      negative_sources_ += static_cast<int>(sum < 0) - static_cast<int>(was_negative);
    }
  }

  struct Slot {
    Active entry;
    bool active = false;
  };
  std::unordered_map<std::string_view, Slot> by_id_;  // every id seen so far
  std::vector<int> entry_days_;
  std::unordered_map<std::string_view, const json*> settlement_claims_;  // id -> claimId
  Counts account_use_, game_use_, claim_use_;
  std::unordered_map<std::string_view, std::int64_t> source_sum_;
  int negative_sources_ = 0;
  std::array<std::int64_t, 8> total_{};
  std::vector<int> days_;
  std::vector<Fenwick> dated_;
};

void check_expense(const Fields& f, std::int64_t amount, const PlayerIds& player_ids,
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
    const json& player = member(a, "playerId");
    const json& share = member(a, "amount");
    bool fresh = player_ids.contains(player) &&
                 std::find(used.begin(), used.end(), view_of(player)) == used.end();
    require(a.is_object() && fresh && int_in(share, 0, INT64_MAX), "Invalid expense allocation.");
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

void check_settlement(const Fields& f, const Active& self, const ActiveSet& active) {
  const Active* claim = active.find(f.claim);
  require(claim && claim->type == Type::kExpense && is_text(claim->account, PAYABLE) &&
              claim->amount == self.amount && non_empty_text(claim->receipt) &&
              claim->day <= self.day,
          "Reimbursement requires an unpaid expense and receipt reference.");
  require(!active.claimed(claim->id), "Reimbursement already paid.");
}

void check_transfer(const Fields& f, const Active& self, const ActiveSet& active) {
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
  const Fields f(e);
  require(f.id && f.id->is_string() && !view_of(*f.id).empty() &&
              char_count(view_of(*f.id)) <= MAX_ID && active.first_sight(view_of(*f.id)),
          "Duplicate or invalid transaction ID.");
  require(f.amount && int_in(*f.amount, 1, MAX_AMOUNT), "Amount must be positive integer cents.");
  int day = active.day_of(index);
  require(day != 0, "Invalid transaction date.");
  require((!f.reported || f.reported->is_boolean()) && !truthy(or_null(f.imported)),
          "Invalid reporting metadata.");
  for (const json* text : {f.receipt, f.note, f.payee, f.source, f.method, f.game}) {
    require(!text || text_at_most(*text, MAX_TEXT), "Invalid transaction text.");
  }
  const Type type = type_of(f.type);
  require(type != Type::kUnknown, "Unknown transaction type.");
  require(!f.claim || type == Type::kSettlement,
          "Only reimbursement settlements can reference a claim.");
  require(!f.game || type == Type::kExpense, "Only expenses can reference a match.");
  const Active self{type,      f.amount->get<std::int64_t>(),
                    day,       view_of(*f.id),
                    f.account, f.from,
                    f.game,    f.claim,
                    f.source,  f.receipt};

  if (type == Type::kReversal) {
    const Active* target = active.find(f.reversal_of);
    require(target && target->amount == self.amount && target->day <= self.day && f.note &&
                non_blank(*f.note),
            "Invalid correction.");
    require(!active.claimed(target->id), "Reverse reimbursement payment before its expense.");
    active.deactivate(*target);
    return;
  }

  require(!f.reversal_of, "Invalid correction field.");
  if (type != Type::kAllocation && type != Type::kCharge) {
    require((f.account && is_account(*f.account)) ||
                (type == Type::kExpense && is_text(f.account, PAYABLE)),
            "Choose an account.");
  }
  if (type == Type::kPayment || type == Type::kAllocation || type == Type::kCharge) {
    require(player_ids.contains(or_null(f.player)), "Unknown player.");
  }
  if (type == Type::kFundraising || type == Type::kAllocation) {
    require(f.source && non_blank(*f.source), "A fundraising source is required.");
  }
  switch (type) {
    case Type::kOpening:
      require(!active.account_used(view_of(*f.account)),
              "Opening balances must precede account activity.");
      break;
    case Type::kExpense:
      check_expense(f, self.amount, player_ids, active);
      break;
    case Type::kSettlement:
      check_settlement(f, self, active);
      break;
    case Type::kTransfer:
      check_transfer(f, self, active);
      break;
    default:
      break;
  }
  active.activate(self);
}

void check_payment_plan(const json& candidate, const json& previous) {
  const json& previous_plan = member(previous, "paymentPlan");
  const json& plan = member(candidate, "paymentPlan");
  require(previous_plan.is_null() || !plan.is_null(),
          "The saved payment plan cannot be removed. Reload Finance.");
  if (plan.is_null()) return;
  require(plan.is_object() && plan.size() == 2 && has(plan, "upfront") && has(plan, "later"),
          "Invalid family payment plan.");
  require(
      int_in(member(plan, "upfront"), 0, MAX_PLAN) && int_in(member(plan, "later"), 0, MAX_PLAN),
      "Payment plan amounts must be integer cents between $0 and $100,000.");
}

void check_budget(const json& budget) {
  bool keys_ok = budget.is_object() && budget.size() == CATEGORIES.size();
  for (const auto& c : CATEGORIES) keys_ok = keys_ok && has(budget, c);
  require(keys_ok, "Invalid budget categories.");
  for (const auto& value : budget) {
    require(int_in(value, 0, MAX_BUDGET), "Budget amounts must be nonnegative integer cents.");
  }
}

bool keys_within(const json& object, std::initializer_list<std::string_view> required,
                 std::initializer_list<std::string_view> optional) {
  if (!object.is_object()) return false;
  for (auto key : required) {
    if (!has(object, key)) return false;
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
  const json& players = member(context, "players");
  require(players.is_array() && !players.empty(),
          "No verified roster is available. Refresh PlayMetrics, then reopen Finance.");
  json budget = json::object();
  for (const auto& c : CATEGORIES) budget[c] = 0;
  json ids = json::array();
  for (const auto& p : players) ids.push_back(member(p, "id"));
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
  require(int_in(member(candidate, "version"), 1, 1) &&
              same_value(member(candidate, "players"), member(previous, "players")),
          "The ledger roster cannot be replaced. Reload Finance.");
  check_payment_plan(candidate, previous);
  check_budget(member(candidate, "budget"));

  const json& book = member(candidate, "book");
  require(keys_within(book, {"entries", "version", "playerIds", "categories"}, {}),
          "Invalid ledger.");
  const json& previous_book = member(previous, "book");
  require(int_in(member(book, "version"), 1, 1) &&
              same_value(member(book, "playerIds"), member(previous_book, "playerIds")) &&
              member(book, "categories") == categories_list(),
          "Ledger identity cannot change.");

  const json& entries = member(book, "entries");
  const json& saved = member(previous_book, "entries");
  std::size_t saved_count = saved.is_array() ? saved.size() : 0;
  require(entries.is_array() && entries.size() >= saved_count && entries.size() <= MAX_ENTRIES,
          "Ledger history cannot be deleted; use a correction.");
  for (std::size_t i = 0; i < saved_count; ++i) {
    // Exact equality (same keys in the same order) is the usual case and the
    // cheapest test; anything else is compared field by field.
    require(entries[i].is_object() && (saved[i] == entries[i] || same_entry(saved[i], entries[i])),
            "Financial changes require a reversal.");
  }

  const PlayerIds player_ids(member(book, "playerIds"));
  ActiveSet active(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    check_entry(entries[i], i, player_ids, active);
    require(active.sources_covered(), "Fundraising allocations exceed received funds.");
  }
  for (const auto& [id, claim_id] : active.settlement_claims()) {
    const Active* claim = active.find(claim_id);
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
    const json& type = member(e, "type");
    const json& amount = member(e, "amount");
    if (!type.is_string() || !amount.is_number_integer()) continue;
    std::int64_t value = amount.get<std::int64_t>();
    if (type == "opening" || type == "payment" || type == "fundraising") {
      move(member(e, "account"), value);
    } else if (type == "expense" || type == "settlement") {
      move(member(e, "account"), -value);
    } else if (type == "transfer") {
      move(member(e, "account"), value);
      move(member(e, "from"), -value);
    }
  }
  return balances;
}

}  // namespace orvane::finance
