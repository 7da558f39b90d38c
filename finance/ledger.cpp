// Validation walks the candidate's entries once, keeping running indexes of the
// active entries (finance/active_set.h) so that every rule is checked in
// constant or logarithmic time.
#include "finance/ledger.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <vector>

#include "common/json_util.h"
#include "common/text.h"
#include "common/utf8.h"
#include "finance/active_set.h"
#include "finance/entry_fields.h"
#include "finance/errors.h"
#include "finance/saved_entry.h"

namespace orvane::finance {

// Names and order are part of the saved format: check_frame compares a book's categories with this
// list and check_budget wants each name as a key, so a change here makes states saved with the old
// list fail.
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

// The position in this list is the account index used for the active set's balances and for the
// result of balances_for.
const std::array<std::string, 8> ACCOUNTS = {
    "Bank",        "Venmo", "Zelle", "PayPal", "Cash App", "Petty cash", "Checks awaiting deposit",
    "PlayMetrics",
};

// Not one of ACCOUNTS, so account_index gives -1 for it and an expense on it moves no balance
// until a settlement pays it from a real account.
const std::string PAYABLE = "Payable";

int account_index(std::string_view name) {
  auto it = std::find(ACCOUNTS.begin(), ACCOUNTS.end(), name);
  return it == ACCOUNTS.end() ? -1 : static_cast<int>(it - ACCOUNTS.begin());
}

int account_index(const json& value) {
  return value.is_string() ? account_index(view_of(value)) : -1;
}

namespace {

// The money limits are in cents: MAX_PLAN, 10,000,000, is the $100,000 named in the payment plan
// message.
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

// The limit counts code points, not bytes, so an em dash counts as one although UTF-8 stores it in
// three.
bool text_at_most(const json& value, std::size_t limit) {
  return value.is_string() && code_point_count(value.get_ref<const std::string&>()) <= limit;
}

bool is_mutable_field(const std::string& key) {
  return (key.size() == 7 && key == "receipt") || (key.size() == 8 && key == "reported");
}

// Two entries equal once `receipt` and `reported` are left out of both.
bool same_entry(const json& saved, const json& candidate) {
  // Values that are not objects have no fields to leave out and are compared whole.
  if (!saved.is_object() || !candidate.is_object())
    return equal_ignoring_key_order(saved, candidate);
  // Counts the saved fields that must stay. Each has to be found in the candidate with an equal
  // value, whatever the order of the keys.
  std::size_t fixed = 0;
  // A starting place for the lookup; it steps over the mutable fields, where no fixed key can
  // match.
  auto hint = candidate.begin();
  for (auto it = saved.begin(); it != saved.end(); ++it) {
    if (is_mutable_field(it.key())) continue;
    ++fixed;
    while (hint != candidate.end() && is_mutable_field(hint.key())) ++hint;
    const json* other = find_member_at(candidate, hint, it.key());
    if (!other || !equal_ignoring_key_order(*it, *other)) return false;
  }
  // The loop above misses fields that were added. Saved {id, amount} against {id, amount, receipt}
  // counts 2 and 2 and passes; against {id, amount, note} it counts 2 and 3 and fails.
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
  // Ids that are not strings are left out and so never match. The set holds views into the strings
  // of `ids`, which must outlive it unchanged.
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

// The rules of an expense that read only the entry itself.
void check_expense(const EntryFields& f, std::int64_t amount, const PlayerIds& player_ids) {
  // An expense on PAYABLE needs the same fields as one paid from an account, since this check does
  // not look at the account.
  require(f.category && is_category(*f.category) && f.payee && non_blank(*f.payee),
          "Expense category and payee are required.");
  require(f.allocations && f.allocations->is_array() && !f.allocations->empty(),
          "Expense allocations are required.");
  // Players already given a share; a second share for the same player is refused even when the sum
  // would be right.
  std::vector<std::string_view> used;
  used.reserve(f.allocations->size());
  std::int64_t sum = 0;
  bool overflow = false;
  for (const auto& a : *f.allocations) {
    const json& player = json_member(a, "playerId");
    const json& share = json_member(a, "amount");
    // contains() comes first because it proves the id is a string, which view_of needs.
    bool fresh = player_ids.contains(player) &&
                 std::find(used.begin(), used.end(), view_of(player)) == used.end();
    // A share of 0 is allowed. The upper bound is left wide here so that a share that is too large
    // gets the message about the sum instead.
    require(a.is_object() && fresh && is_integer_in(share, 0, INT64_MAX),
            "Invalid expense allocation.");
    used.push_back(view_of(player));
    std::int64_t cents = share.get<std::int64_t>();
    // The share is tested alone first: adding one near INT64_MAX to a sum above 0 would overflow.
    // After that, sum and cents are both at most MAX_AMOUNT and their total fits.
    if (cents > MAX_AMOUNT || sum + cents > MAX_AMOUNT) overflow = true;
    // The loop goes on after an overflow with the sum frozen, so an invalid share further on is
    // still reported first.
    if (!overflow) sum += cents;
  }
  // For an amount of 5000, shares of 3000 and 2000 pass, while 3000 and 1999 fail. The receipt
  // flag must be present and be the boolean true.
  require(!overflow && sum == amount && f.receipt_required && *f.receipt_required == true,
          "Expense allocations must match the amount and require documentation.");
}

void check_settlement(const ActiveEntry& self, const ActiveSet& active) {
  // The claim must be found among the active entries, so it has to stand earlier in the book and
  // not have been reversed. The amounts must be equal, which rules out paying in parts.
  const ActiveEntry* claim = active.find(self.claim);
  require(claim && claim->type == EntryType::kExpense && claim->account == PAYABLE &&
              claim->amount == self.amount && claim->receipt && !claim->receipt->empty() &&
              claim->day <= self.day,
          "Reimbursement requires an unpaid expense and receipt reference.");
  // One claim takes one active settlement; a second for the same expense stops here.
  require(!active.claimed(claim->id), "Reimbursement already paid.");
}

// A reversal: its target must be active, of the same amount and not later.
void reverse(const ActiveEntry& self, TextField reversal_of, TextField note, ActiveSet& active) {
  // Only an active target is found, so an entry cannot be reversed twice. A reversal is never
  // activated itself, so it cannot be the target of another one.
  const ActiveEntry* target = active.find(reversal_of);
  require(target && target->amount == self.amount && target->day <= self.day && note &&
              !is_blank(*note, Spaces::kUnicodeAndBom),
          "Invalid correction.");
  // Taking away a claimed expense would leave its settlement paying for nothing, so the settlement
  // has to be reversed first.
  require(!active.claimed(target->id), "Reverse reimbursement payment before its expense.");
  active.deactivate(*target);
}

// The rules of an entry other than a reversal that depend on the entries
// before it (its own fields have passed); then it becomes active.
void settle(const ActiveEntry& self, ActiveSet& active) {
  // Types that fall to the default have no rule here; whether allocations are covered is checked
  // by the callers after each entry.
  switch (self.type) {
    case EntryType::kOpening:
      require(!active.account_used(self.account.value_or(std::string_view())),
              "Opening balances must precede account activity.");
      break;
    case EntryType::kExpense:
      // An empty game text counts as no match, so more than one expense may carry it.
      if (self.game && !self.game->empty()) {
        require(!active.game_used(*self.game), "This match already has a payment.");
      }
      break;
    case EntryType::kSettlement:
      check_settlement(self, active);
      break;
    case EntryType::kTransfer: {
      // An unknown name gives -1, and the test for that comes first below because the balance
      // calls take the index.
      int source = self.from ? account_index(*self.from) : -1;
      // Both balances are needed because entries may be dated out of book order. With 10000
      // received on day 10, a transfer of 5000 dated day 5 passes the first test but finds nothing
      // on its date. With 10000 received on day 1 and 8000 spent on day 9, the same transfer
      // passes on its date but only 2000 is left overall.
      require(source >= 0 && active.balance(source) >= self.amount &&
                  active.balance_on(source, self.day) >= self.amount,
              "Transfer exceeds the recorded source balance on that date.");
      break;
    }
    default:
      break;
  }
  // Activation comes after the checks, so an entry is judged only against those before it and not
  // against its own effect.
  active.activate(self);
}

// Every rule of one entry of the walk; updates `active` when it passes.
// `record`: where the walk keeps what it needs of the entry (the set
// indexes it), filled here.
void check_entry(const json& e, std::size_t index, const PlayerIds& player_ids, ActiveSet& active,
                 ActiveEntry& record) {
  // Must come before EntryFields, which reads the value as an object.
  require(e.is_object(), "Invalid transaction.");
  const EntryFields f(e);
  // first_sight is asked last, when the id is known to be a string of valid length. Reversed
  // entries and reversals take up their ids too.
  require(f.id && f.id->is_string() && !view_of(*f.id).empty() &&
              code_point_count(view_of(*f.id)) <= MAX_ID && active.first_sight(view_of(*f.id)),
          "Duplicate or invalid transaction ID.");
  // Zero and negative amounts fail: direction comes from the type, and a correction repeats the
  // positive amount of its target.
  require(f.amount && is_integer_in(*f.amount, 1, MAX_AMOUNT),
          "Amount must be positive integer cents.");
  // The days were worked out for the whole book before the walk; 0 stands for a date that could
  // not be accepted.
  int day = active.day_of(index);
  require(day != 0, "Invalid transaction date.");
  require((!f.reported || f.reported->is_boolean()) && !truthy(or_null(f.imported)),
          "Invalid reporting metadata.");
  // An absent field passes, but one that is present must be a string, so an explicit null is
  // refused.
  for (const json* text : {f.receipt, f.note, f.payee, f.source, f.method, f.game}) {
    require(!text || text_at_most(*text, MAX_TEXT), "Invalid transaction text.");
  }
  const EntryType type = entry_type(f.type);
  require(type != EntryType::kUnknown, "Unknown transaction type.");
  // Tests the presence of the key, so even a null claimId is refused on other types. The match and
  // reversal fields work the same way.
  require(!f.claim || type == EntryType::kSettlement,
          "Only reimbursement settlements can reference a claim.");
  require(!f.game || type == EntryType::kExpense, "Only expenses can reference a match.");
  // The id is a view into the entry, so the JSON must stay in place and unchanged for as long as
  // the active set is used.
  record = {type,
            day,
            f.amount->get<std::int64_t>(),
            view_of(*f.id),
            text_field(f.account),
            text_field(f.from),
            text_field(f.game),
            text_field(f.claim),
            text_field(f.source),
            text_field(f.receipt)};
  const ActiveEntry& self = record;

  // A reversal leaves here, before the account, player and source rules: its target, amount, day
  // and note are what count.
  if (type == EntryType::kReversal) {
    reverse(self, text_field(f.reversal_of), text_field(f.note), active);
    return;
  }

  require(!f.reversal_of, "Invalid correction field.");
  // Allocations and charges move no account's money, so they need no account. PAYABLE is accepted
  // for expenses alone.
  if (type != EntryType::kAllocation && type != EntryType::kCharge) {
    require((f.account && is_account(*f.account)) ||
                (type == EntryType::kExpense && is_text(f.account, PAYABLE)),
            "Choose an account.");
  }
  if (type == EntryType::kPayment || type == EntryType::kAllocation || type == EntryType::kCharge) {
    require(player_ids.contains(or_null(f.player)), "Unknown player.");
  }
  // The source is what ties allocations to the funds they draw on, so neither side may leave it
  // blank.
  if (type == EntryType::kFundraising || type == EntryType::kAllocation) {
    require(f.source && non_blank(*f.source), "A fundraising source is required.");
  }
  if (type == EntryType::kExpense) check_expense(f, self.amount, player_ids);
  // The account rule above has already proved that f.account is present and a string, so it can be
  // read here without a test.
  if (type == EntryType::kTransfer) {
    require(f.from && is_account(*f.from) && view_of(*f.from) != view_of(*f.account),
            "Choose different transfer accounts.");
  }
  settle(self, active);
}

// An entry saved before and sent back byte for byte: its own fields passed
// when it was saved and the book's roster cannot change, so only the rules
// that depend on the entries before it run again.
// `correction`: a reversal's reversalOf and note.
void check_saved(const ActiveEntry& saved, const Correction* correction, ActiveSet& active) {
  // Saved ids are registered as well, so that a new entry cannot reuse one.
  require(active.first_sight(saved.id), "Duplicate or invalid transaction ID.");
  if (saved.type == EntryType::kReversal) {
    // The caller passes a correction for each saved reversal, so the pointer is not null here.
    reverse(saved, correction->reversal_of, correction->note, active);
    return;
  }
  settle(saved, active);
}

// After the walk: every active settlement's claim keeps a receipt.
void check_claims_kept(const ActiveSet& active) {
  // A receipt may be edited after saving, so the candidate's own receipts are read. This test is
  // stricter than the one in check_settlement: a receipt of one space passes there and fails here.
  for (const auto& [id, claim_id] : active.settlement_claims()) {
    const ActiveEntry* claim = active.find(claim_id);
    require(claim && claim->receipt && !is_blank(*claim->receipt, Spaces::kUnicodeAndBom),
            "A settled reimbursement must retain its receipt reference.");
  }
}

// A plan may be added or its amounts changed, but once saved it cannot be dropped; a null plan
// counts as none.
void check_payment_plan(const json& candidate, const json& previous) {
  const json& previous_plan = json_member(previous, "paymentPlan");
  const json& plan = json_member(candidate, "paymentPlan");
  require(previous_plan.is_null() || !plan.is_null(),
          "The saved payment plan cannot be removed. Reload Finance.");
  if (plan.is_null()) return;
  // Two members with both names found leaves no room for a third key.
  require(plan.is_object() && plan.size() == 2 && find_member(plan, "upfront") &&
              find_member(plan, "later"),
          "Invalid family payment plan.");
  require(is_integer_in(json_member(plan, "upfront"), 0, MAX_PLAN) &&
              is_integer_in(json_member(plan, "later"), 0, MAX_PLAN),
          "Payment plan amounts must be integer cents between $0 and $100,000.");
}

void check_budget(const json& budget) {
  // Equal size plus every category found means exactly these keys, in whatever order.
  bool keys_ok = budget.is_object() && budget.size() == CATEGORIES.size();
  for (const auto& c : CATEGORIES) keys_ok = keys_ok && find_member(budget, c);
  require(keys_ok, "Invalid budget categories.");
  for (const auto& value : budget) {
    require(is_integer_in(value, 0, MAX_BUDGET),
            "Budget amounts must be nonnegative integer cents.");
  }
}

// Every required key must be present and no key may lie outside the two lists; optional ones may
// be missing.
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

// Rules 1 to 8: everything but the entries.
void check_frame(const json& candidate, const json& previous) {
  require(keys_within(candidate, {"book", "budget", "players", "version"}, {"paymentPlan"}),
          "Invalid finance state.");
  // The range 1 to 1 accepts the integer 1 and nothing else.
  require(is_integer_in(json_member(candidate, "version"), 1, 1) &&
              equal_ignoring_key_order(json_member(candidate, "players"),
                                       json_member(previous, "players")),
          "The ledger roster cannot be replaced. Reload Finance.");
  check_payment_plan(candidate, previous);
  check_budget(json_member(candidate, "budget"));

  const json& book = json_member(candidate, "book");
  // Only the presence of entries is tested here: validate checks the list itself, and
  // validate_lines passes a frame whose list is empty.
  require(keys_within(book, {"entries", "version", "playerIds", "categories"}, {}),
          "Invalid ledger.");
  const json& previous_book = json_member(previous, "book");
  // Player ids and categories must keep their order as well as their values, since both are lists.
  require(is_integer_in(json_member(book, "version"), 1, 1) &&
              equal_ignoring_key_order(json_member(book, "playerIds"),
                                       json_member(previous_book, "playerIds")) &&
              json_member(book, "categories") == categories_list(),
          "Ledger identity cannot change.");
}

}  // namespace

// The message is copied into a string only on failure, which keeps the many passing checks of a
// walk cheap.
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
  // The ids are taken in roster order. From here on check_frame holds both players and playerIds
  // to what was saved.
  for (const auto& p : players) ids.push_back(json_member(p, "id"));
  json book = {{"version", 1},
               {"playerIds", std::move(ids)},
               {"categories", categories_list()},
               {"entries", json::array()}};
  // paymentPlan is left out, which check_payment_plan reads as not set yet.
  return {{"version", 1},
          {"players", players},
          {"budget", std::move(budget)},
          {"book", std::move(book)}};
}

void validate(const json& candidate, const json& previous) {
  // The order of the checks decides which message is shown when several rules fail; validate_lines
  // follows the same order.
  check_frame(candidate, previous);
  const json& entries = json_member(json_member(candidate, "book"), "entries");
  const json& saved = json_member(json_member(previous, "book"), "entries");
  // A previous state without a list of entries has no history to keep, so every candidate entry is
  // new.
  std::size_t saved_count = saved.is_array() ? saved.size() : 0;
  require(entries.is_array() && entries.size() >= saved_count && entries.size() <= MAX_ENTRIES,
          "Ledger history cannot be deleted; use a correction.");
  // Saved entries are matched by position, so new ones can only go at the end. Putting one in
  // front of three saved entries would compare it with the first of them and fail.
  for (std::size_t i = 0; i < saved_count; ++i) {
    // Exact equality (same keys in the same order) is the usual case and the
    // cheapest test; anything else is compared field by field.
    require(entries[i].is_object() && (saved[i] == entries[i] || same_entry(saved[i], entries[i])),
            "Financial changes require a reversal.");
  }

  const PlayerIds player_ids(json_member(json_member(candidate, "book"), "playerIds"));
  // All days are gathered first because the active set is built from the dates of the whole book
  // before the first entry is walked.
  std::vector<int> days;
  days.reserve(entries.size());
  for (const auto& e : entries) days.push_back(entry_day(e));
  ActiveSet active(std::move(days));
  // Sized once and never grown: the active set refers to these records, and a reallocation would
  // move them.
  std::vector<ActiveEntry> records(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    check_entry(entries[i], i, player_ids, active, records[i]);
    // Checked after every entry because a reversal can break it too. With 10000 raised and 8000
    // allocated from a source, reversing the 10000 leaves the 8000 uncovered; the allocation has
    // to be reversed first.
    require(active.sources_covered(), "Fundraising allocations exceed received funds.");
  }
  check_claims_kept(active);
}

bool validate_lines(const BookLines& candidate, const BookLines& previous) {
  check_frame(candidate.frame, previous.frame);
  const std::size_t saved_count = previous.entries.size(), count = candidate.entries.size();
  require(count >= saved_count && count <= MAX_ENTRIES,
          "Ledger history cannot be deleted; use a correction.");
  // Gives the exact bytes of entry i as a view into the book's text, without a copy.
  auto line = [](const BookLines& book, std::size_t i) {
    return book.text.substr(book.entries[i].begin, book.entries[i].size());
  };
  // Entries that are not a saved entry's very bytes are read and go through
  // every rule; equal bytes are an equal value.
  std::vector<json> read(count);
  std::vector<char> unchanged(count, 0);
  // All of the history is compared before a rule runs on an entry, as in validate, so a forbidden
  // edit is reported ahead of a broken rule.
  for (std::size_t i = 0; i < saved_count; ++i) {
    if (line(candidate, i) == line(previous, i)) {
      unchanged[i] = 1;
      continue;
    }
    // Different bytes may still be allowed, such as a new receipt or another key order, so both
    // sides are parsed and compared. The parsed candidate is kept for the walk.
    read[i] = parse_json(line(candidate, i));
    const json saved = parse_json(line(previous, i));
    require(read[i].is_object() && (saved == read[i] || same_entry(saved, read[i])),
            "Financial changes require a reversal.");
  }
  // Appended entries have no saved counterpart and get the full check.
  for (std::size_t i = saved_count; i < count; ++i) read[i] = parse_json(line(candidate, i));

  // What the walk needs of each entry (the active set indexes these records),
  // and the correction fields of the saved reversals, in book order. The
  // records lie in small blocks rather than one large one: large blocks are
  // mapped apart and unmapped when freed (web/server.h), while these blocks
  // go back to the heap, where the database's page cache for the write that
  // follows takes them up again instead of a megabyte of fresh pages.
  std::deque<std::string> decoded;
  std::deque<ActiveEntry> records(count);
  // Holds the unchanged reversals only. It is complete before the walk takes pointers into it, so
  // its growth cannot leave them dangling.
  std::vector<Correction> corrections;
  std::vector<int> days(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!unchanged[i]) {
      days[i] = entry_day(read[i]);
      continue;
    }
    // Strings added to the end of the deque leave the earlier ones in place, so views into them
    // hold until the function returns.
    auto entry = read_saved_entry(line(candidate, i), decoded);
    // Gives up before the walk starts, so no rule that depends on earlier entries has run yet.
    if (!entry) return false;
    records[i] = entry->entry;
    if (entry->entry.type == EntryType::kReversal) corrections.push_back(entry->correction);
    days[i] = entry->entry.day;
  }

  const PlayerIds player_ids(json_member(json_member(candidate.frame, "book"), "playerIds"));
  ActiveSet active(std::move(days));
  // Advances once for each unchanged reversal, in the order they were collected. With such
  // reversals at places 2 and 4, place 2 takes corrections[0] and place 4 takes corrections[1].
  std::size_t next_correction = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (unchanged[i]) {
      const bool reversal = records[i].type == EntryType::kReversal;
      check_saved(records[i], reversal ? &corrections[next_correction++] : nullptr, active);
    } else {
      // A saved entry whose bytes changed goes through every rule again, along with the new ones,
      // and its record is filled here.
      check_entry(read[i], i, player_ids, active, records[i]);
    }
    require(active.sources_covered(), "Fundraising allocations exceed received funds.");
  }
  check_claims_kept(active);
  return true;
}

std::array<std::int64_t, 8> balances_for(const json& entries) {
  std::array<std::int64_t, 8> balances{};
  if (!entries.is_array()) return balances;
  // Names outside ACCOUNTS are ignored. An expense of 5000 on PAYABLE moves nothing, and its
  // settlement from Bank then takes 5000 off Bank.
  auto move = [&](const json& account, std::int64_t delta) {
    int index = account_index(account);
    if (index >= 0) balances[index] += delta;
  };
  for (const auto& e : entries) {
    const json& type = json_member(e, "type");
    const json& amount = json_member(e, "amount");
    // An entry without a text type or an integer amount is skipped rather than refused.
    if (!type.is_string() || !amount.is_number_integer()) continue;
    std::int64_t value = amount.get<std::int64_t>();
    if (type == "opening" || type == "payment" || type == "fundraising") {
      move(json_member(e, "account"), value);
    } else if (type == "expense" || type == "settlement") {
      move(json_member(e, "account"), -value);
    } else if (type == "transfer") {
      // `account` receives and `from` pays, so a transfer of 2000 from Bank to Venmo adds 2000 to
      // Venmo, takes 2000 off Bank and leaves the total as it was.
      move(json_member(e, "account"), value);
      move(json_member(e, "from"), -value);
    }
  }
  return balances;
}

}  // namespace orvane::finance
