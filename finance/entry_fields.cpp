/*
 * Turns a JSON entry into typed form: one pass over its keys fills a struct of pointers, and a
 * table lookup turns the type text into an enum. Absence is a null pointer, so the tests look at
 * the pointer before they read the value. A key that is present with the value null still gives a
 * non-null pointer, which the rules treat differently from an absent key.
 */
#include "finance/entry_fields.h"

#include <string>
#include <utility>

namespace orvane::finance {

EntryType entry_type(std::string_view name) {
  static constexpr std::pair<std::string_view, EntryType> kTypes[] = {
      {"opening", EntryType::kOpening},       {"payment", EntryType::kPayment},
      {"expense", EntryType::kExpense},       {"fundraising", EntryType::kFundraising},
      {"allocation", EntryType::kAllocation}, {"charge", EntryType::kCharge},
      {"settlement", EntryType::kSettlement}, {"transfer", EntryType::kTransfer},
      {"reversal", EntryType::kReversal}};
  for (const auto& [known, type] : kTypes) {
    if (name == known) return type;
  }
  return EntryType::kUnknown;
}

EntryType entry_type(const json* value) {
  if (!value || !value->is_string()) return EntryType::kUnknown;
  return entry_type(view_of(*value));
}

EntryFields::EntryFields(const json& entry) {
  // Pairs each JSON key with the member that receives it; some names differ, as "playerId" fills
  // player. A new field needs a line here as well as a member.
  static const std::pair<std::string_view, const json * EntryFields::*> kNames[] = {
      {"id", &EntryFields::id},
      {"type", &EntryFields::type},
      {"amount", &EntryFields::amount},
      {"date", &EntryFields::date},
      {"account", &EntryFields::account},
      {"from", &EntryFields::from},
      {"playerId", &EntryFields::player},
      {"source", &EntryFields::source},
      {"category", &EntryFields::category},
      {"payee", &EntryFields::payee},
      {"allocations", &EntryFields::allocations},
      {"receiptRequired", &EntryFields::receipt_required},
      {"receipt", &EntryFields::receipt},
      {"note", &EntryFields::note},
      {"method", &EntryFields::method},
      {"gameId", &EntryFields::game},
      {"claimId", &EntryFields::claim},
      {"reversalOf", &EntryFields::reversal_of},
      {"reported", &EntryFields::reported},
      {"imported", &EntryFields::imported},
  };
  // get_ref throws unless the entry is an object, so callers test that first. Keys outside the
  // table are passed over.
  for (const auto& [key, value] : entry.get_ref<const json::object_t&>()) {
    for (const auto& [name, slot] : kNames) {
      if (key.size() == name.size() && key == name) {
        this->*slot = &value;
        break;
      }
    }
  }
}

const json& or_null(const json* value) {
  // One shared null value, so the returned reference stays valid after the call.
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

}  // namespace orvane::finance
