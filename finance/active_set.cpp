/*
 * Keeps running totals over a book's entries so that questions about ids, use and balances need no
 * second pass. Activating or reversing an entry goes through track(), which applies the same
 * changes with sign +1 or -1. Ids are kept in slots found through a hash index, and a slot
 * outlives its entry's reversal, so the id still counts as seen. Balances are held as a total per
 * account and in a tree over the sorted distinct dates.
 */
#include "finance/active_set.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "common/json_util.h"
#include "common/time_util.h"
#include "finance/ledger.h"

namespace orvane::finance {
namespace {

int account_at(TextField account) {
  if (!account) return -1;
  auto it = std::find(ACCOUNTS.begin(), ACCOUNTS.end(), *account);
  return it == ACCOUNTS.end() ? -1 : static_cast<int>(it - ACCOUNTS.begin());
}

}  // namespace

TextField text_field(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return view_of(*value);
}

int entry_day(const json& entry) {
  const json& date = json_member(entry, "date");
  return date.is_string() ? date_number(date.get_ref<const std::string&>()) : 0;
}

ActiveSet::ActiveSet(std::vector<int> entry_days) : entry_days_(std::move(entry_days)) {
  // entry_days_ keeps the walk order for day_of(), while this copy is sorted and made distinct to
  // number the tree positions.
  days_ = entry_days_;
  std::sort(days_.begin(), days_.end());
  days_.erase(std::unique(days_.begin(), days_.end()), days_.end());
  dated_.assign(ACCOUNTS.size(), Fenwick(days_.size()));
  // A power of two, so that a hash can be reduced with a mask, and at least twice the number of
  // entries.
  std::size_t size = 16;
  while (size < 2 * entry_days_.size()) size *= 2;
  index_.assign(size, 0);
}

const ActiveSet::Slot* ActiveSet::slot_of(std::string_view id) const {
  const std::size_t mask = index_.size() - 1;
  // Probing ends at a free cell, which exists because the index is at most half full. Ids are
  // never removed, so no gap can hide a later one.
  for (std::size_t at = std::hash<std::string_view>()(id) & mask;; at = (at + 1) & mask) {
    if (index_[at] == 0) return nullptr;
    const Slot& slot = seen_[index_[at] - 1];
    if (slot.id == id) return &slot;
  }
}

ActiveSet::Slot* ActiveSet::slot_of(std::string_view id) {
  return const_cast<Slot*>(std::as_const(*this).slot_of(id));
}

// The caller must know that the id is new; duplicates are not checked here.
ActiveSet::Slot& ActiveSet::add(std::string_view id) {
  // Growth precedes the hash lookup because it changes the mask. With 16 cells the ninth id
  // triggers it, as 2 * 9 > 16.
  if (2 * (seen_.size() + 1) > index_.size()) grow_index();
  const std::size_t mask = index_.size() - 1;
  std::size_t at = std::hash<std::string_view>()(id) & mask;
  while (index_[at] != 0) at = (at + 1) & mask;
  // push_back on a deque leaves references to existing slots valid, so returned slots survive
  // later additions.
  seen_.push_back({id, nullptr, false});
  index_[at] = static_cast<std::uint32_t>(seen_.size());
  return seen_.back();
}

void ActiveSet::grow_index() {
  // Positions depend on the size, so every id is placed anew.
  index_.assign(index_.size() * 2, 0);
  const std::size_t mask = index_.size() - 1;
  for (std::size_t k = 0; k < seen_.size(); ++k) {
    std::size_t at = std::hash<std::string_view>()(seen_[k].id) & mask;
    while (index_[at] != 0) at = (at + 1) & mask;
    index_[at] = static_cast<std::uint32_t>(k + 1);
  }
}

bool ActiveSet::first_sight(std::string_view id) {
  if (slot_of(id)) return false;
  add(id);
  return true;
}

const ActiveEntry* ActiveSet::find(TextField id) const {
  if (!id) return nullptr;
  const Slot* slot = slot_of(*id);
  return slot && slot->active ? slot->entry : nullptr;
}

std::int64_t ActiveSet::balance_on(int account, int day) const {
  // Counts the distinct dates up to `day`, which need not be one of them: with 20250101 and
  // 20250103, asking for 20250102 gives 1.
  auto count_days = std::upper_bound(days_.begin(), days_.end(), day) - days_.begin();
  return dated_[account].prefix(static_cast<std::size_t>(count_days));
}

void ActiveSet::activate(const ActiveEntry& entry) {
  Slot* slot = slot_of(entry.id);
  if (!slot) slot = &add(entry.id);
  slot->entry = &entry;
  slot->active = true;
  if (entry.type == EntryType::kSettlement) settlement_claims_.emplace(entry.id, entry.claim);
  track(entry, +1);
}

void ActiveSet::deactivate(const ActiveEntry& target) {
  Slot* slot = slot_of(target.id);
  // A second reversal stops here, so money is not taken back twice.
  if (!slot || !slot->active) return;
  slot->active = false;
  if (slot->entry->type == EntryType::kSettlement) settlement_claims_.erase(slot->entry->id);
  // Uses the stored record, not `target`, so exactly what was added is undone.
  track(*slot->entry, -1);
}

int ActiveSet::count(const Counts& counts, std::string_view key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

void ActiveSet::bump(Counts& counts, TextField key, int sign) {
  if (key) counts[*key] += sign;
}

void ActiveSet::move_money(const ActiveEntry& entry, TextField account, std::int64_t delta) {
  int index = account_at(account);
  if (index < 0) return;
  total_[index] += delta;
  // The entry's day must be among the constructor's dates; this finds its exact position.
  auto pos = std::lower_bound(days_.begin(), days_.end(), entry.day) - days_.begin();
  dated_[index].add(static_cast<std::size_t>(pos), delta);
}

void ActiveSet::track(const ActiveEntry& entry, int sign) {
  bump(account_use_, entry.account, sign);
  bump(account_use_, entry.from, sign);
  if (entry.game && !entry.game->empty()) bump(game_use_, entry.game, sign);
  bump(claim_use_, entry.claim, sign);

  // An expense of 50 moves -50 when activated and +50 when reversed.
  std::int64_t amount = entry.amount * sign;
  switch (entry.type) {
    case EntryType::kOpening:
    case EntryType::kPayment:
    case EntryType::kFundraising:
      move_money(entry, entry.account, amount);
      break;
    case EntryType::kExpense:
    case EntryType::kSettlement:
      move_money(entry, entry.account, -amount);
      break;
    case EntryType::kTransfer:
      move_money(entry, entry.account, amount);
      move_money(entry, entry.from, -amount);
      break;
    default:
      break;
  }
  if (entry.type == EntryType::kFundraising || entry.type == EntryType::kAllocation) {
    // Entries without a source share one sum.
    std::int64_t& sum = source_sum_[entry.source.value_or(std::string_view())];
    bool was_negative = sum < 0;
    sum += entry.type == EntryType::kFundraising ? amount : -amount;
    // Only a change across zero counts: from 100, allocating 150 gives -50 and adds 1; reversing
    // it subtracts 1.
    negative_sources_ += static_cast<int>(sum < 0) - static_cast<int>(was_negative);
  }
}

}  // namespace orvane::finance
