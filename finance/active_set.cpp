#include "finance/active_set.h"

#include <algorithm>
#include <string>

#include "common/json_util.h"
#include "common/time_util.h"
#include "finance/ledger.h"

namespace orvane::finance {
namespace {

int day_number(const json& date) {
  return date.is_string() ? date_number(date.get_ref<const std::string&>()) : 0;
}

}  // namespace

ActiveSet::ActiveSet(const json& entries) {
  entry_days_.reserve(entries.size());
  for (const auto& e : entries) entry_days_.push_back(day_number(json_member(e, "date")));
  days_ = entry_days_;
  std::sort(days_.begin(), days_.end());
  days_.erase(std::unique(days_.begin(), days_.end()), days_.end());
  dated_.assign(ACCOUNTS.size(), Fenwick(days_.size()));
  by_id_.reserve(entries.size());
}

const ActiveEntry* ActiveSet::find(const json* id) const {
  if (!id || !id->is_string()) return nullptr;
  auto it = by_id_.find(view_of(*id));
  return it == by_id_.end() || !it->second.active ? nullptr : &it->second.entry;
}

std::int64_t ActiveSet::balance_on(int account, int day) const {
  auto count_days = std::upper_bound(days_.begin(), days_.end(), day) - days_.begin();
  return dated_[account].prefix(static_cast<std::size_t>(count_days));
}

void ActiveSet::activate(const ActiveEntry& entry) {
  by_id_[entry.id] = {entry, true};
  if (entry.type == EntryType::kSettlement) settlement_claims_.emplace(entry.id, entry.claim);
  track(entry, +1);
}

void ActiveSet::deactivate(const ActiveEntry& target) {
  Slot& slot = by_id_[target.id];
  slot.active = false;
  if (slot.entry.type == EntryType::kSettlement) settlement_claims_.erase(slot.entry.id);
  track(slot.entry, -1);
}

int ActiveSet::count(const Counts& counts, std::string_view key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

void ActiveSet::bump(Counts& counts, const json* key, int sign) {
  if (key && key->is_string()) counts[view_of(*key)] += sign;
}

void ActiveSet::move_money(const ActiveEntry& entry, const json* account, std::int64_t delta) {
  int index = account ? account_index(*account) : -1;
  if (index < 0) return;
  total_[index] += delta;
  auto pos = std::lower_bound(days_.begin(), days_.end(), entry.day) - days_.begin();
  dated_[index].add(static_cast<std::size_t>(pos), delta);
}

void ActiveSet::track(const ActiveEntry& entry, int sign) {
  bump(account_use_, entry.account, sign);
  bump(account_use_, entry.from, sign);
  if (non_empty_text(entry.game)) bump(game_use_, entry.game, sign);
  bump(claim_use_, entry.claim, sign);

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
    std::int64_t& sum = source_sum_[view_of(*entry.source)];
    bool was_negative = sum < 0;
    sum += entry.type == EntryType::kFundraising ? amount : -amount;
    negative_sources_ += static_cast<int>(sum < 0) - static_cast<int>(was_negative);
  }
}

}  // namespace orvane::finance
