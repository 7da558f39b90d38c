// The running view of a book's active entries while the rules walk it once:
// which ids were seen, which entries are active, which accounts, matches and
// claims they use, the fundraising sums per source, and per account the
// balance in total and on or before any date (a Fenwick tree over the book's
// distinct dates, updated as entries become active or are reversed, so no
// balance is ever recomputed from scratch).
//
// The set indexes the walk's own records of the entries (ActiveEntry) rather
// than copying them: those records, and the entries their views point into
// (their parsed values or their stored text), must outlive the set and not
// change. Not thread-safe; one walk owns it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_text.h"
#include "finance/entry_fields.h"
#include "finance/fenwick.h"

namespace orvane::finance {

// A field of an entry that is text, or none when it is absent or of another
// kind (the rules treat both alike). Used like std::optional<std::string_view>
// in two thirds of its size: none is the view without data, and a present
// text, even an empty one, always has data.
class TextField {
 public:
  // Implicit, as optional's: a field is set from a text or std::nullopt.
  TextField() = default;
  TextField(std::nullopt_t) {}
  TextField(std::string_view text) : text_(text.data() ? text : std::string_view("", 0)) {}

  explicit operator bool() const { return text_.data() != nullptr; }
  const std::string_view& operator*() const { return text_; }
  const std::string_view* operator->() const { return &text_; }
  std::string_view value_or(std::string_view other) const { return *this ? text_ : other; }
  // Present and equal to `text`.
  friend bool operator==(const TextField& field, std::string_view text) {
    return field && field.text_ == text;
  }

 private:
  std::string_view text_;
};

// The field as a TextField.
TextField text_field(const json* value);

// One active entry with what the walk needs of it.
struct ActiveEntry {
  EntryType type = EntryType::kUnknown;
  int day = 0;  // the date as YYYYMMDD
  std::int64_t amount = 0;
  std::string_view id;
  TextField account, from, game, claim, source, receipt;
};

// The date of an entry (a JSON value) as YYYYMMDD, 0 when it has no valid
// date.
int entry_day(const json& entry);

class ActiveSet {
 public:
  // `entry_days`: the date of each entry of the book (entry_day), in the
  // order they will be walked.
  explicit ActiveSet(std::vector<int> entry_days);

  // The date of entry `index` as YYYYMMDD, 0 when it is not a valid date.
  int day_of(std::size_t index) const { return entry_days_[index]; }

  // Records `id` as seen; false when it was seen before (active or not).
  bool first_sight(std::string_view id);

  // The active entry whose id is the text `id`; nullptr when there is none.
  const ActiveEntry* find(TextField id) const;
  bool account_used(std::string_view account) const { return count(account_use_, account) > 0; }
  bool game_used(std::string_view game) const { return count(game_use_, game) > 0; }
  bool claimed(std::string_view claim_id) const { return count(claim_use_, claim_id) > 0; }
  // No fundraising source has more allocated than it received.
  bool sources_covered() const { return negative_sources_ == 0; }
  // Active settlement id -> its claimId.
  const std::unordered_map<std::string_view, TextField>& settlement_claims() const {
    return settlement_claims_;
  }

  // Balance of account index `account` (of ACCOUNTS) over the active entries,
  // in total and over those dated on or before `day` (YYYYMMDD).
  std::int64_t balance(int account) const { return total_[account]; }
  std::int64_t balance_on(int account, int day) const;

  // Makes `entry` active; the set keeps its address.
  void activate(const ActiveEntry& entry);
  // Makes the active entry `target` inactive (a reversal).
  void deactivate(const ActiveEntry& target);

 private:
  using Counts = std::unordered_map<std::string_view, int>;
  static int count(const Counts& counts, std::string_view key);
  static void bump(Counts& counts, TextField key, int sign);
  void move_money(const ActiveEntry& entry, TextField account, std::int64_t delta);
  void track(const ActiveEntry& entry, int sign);

  struct Slot {
    std::string_view id;
    const ActiveEntry* entry = nullptr;
    bool active = false;
  };
  // The slot of `id`; nullptr when it was not seen.
  Slot* slot_of(std::string_view id);
  const Slot* slot_of(std::string_view id) const;
  // The slot of `id`, added when it was not seen.
  Slot& add(std::string_view id);
  void grow_index();

  // Every id seen so far: its slot in `seen_` (in small blocks, no node per
  // id), found by open addressing over `index_` (slot number + 1; 0: free),
  // which is kept at most half full.
  std::deque<Slot> seen_;
  std::vector<std::uint32_t> index_;
  std::vector<int> entry_days_;
  std::unordered_map<std::string_view, TextField> settlement_claims_;  // id -> claimId
  Counts account_use_, game_use_, claim_use_;
  std::unordered_map<std::string_view, std::int64_t> source_sum_;
  int negative_sources_ = 0;
  std::array<std::int64_t, 8> total_{};
  std::vector<int> days_;
  std::vector<Fenwick> dated_;
};

}  // namespace orvane::finance
