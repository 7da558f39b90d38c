// One ledger entry as the rules read it: its type and its fields, found in
// one pass over its keys, and the small tests the rules make of a field that
// may be absent (a null pointer). Pointers point into the entry, which must
// outlive them and not change. Pure; thread-safe.
#pragma once

#include <string_view>

#include "common/json_text.h"

namespace orvane::finance {

enum class EntryType {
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

// The type named by an entry's "type" text; kUnknown for anything else or
// nullptr.
EntryType entry_type(const json* value);
// The type of that name; kUnknown for any other text.
EntryType entry_type(std::string_view name);

// The fields of one entry (an object), nullptr where absent.
struct EntryFields {
  const json *id = nullptr, *type = nullptr, *amount = nullptr, *date = nullptr, *account = nullptr,
             *from = nullptr, *player = nullptr, *source = nullptr, *category = nullptr,
             *payee = nullptr, *allocations = nullptr, *receipt_required = nullptr,
             *receipt = nullptr, *note = nullptr, *method = nullptr, *game = nullptr,
             *claim = nullptr, *reversal_of = nullptr, *reported = nullptr, *imported = nullptr;

  explicit EntryFields(const json& entry);
};

// The value, or a null value for nullptr.
const json& or_null(const json* value);
// Whether the value is present and is exactly the text `text`.
bool is_text(const json* value, std::string_view text);
// Whether the value is present and is a text that is not empty.
bool non_empty_text(const json* value);
// The text of a value that is a string (checked by the caller).
std::string_view view_of(const json& value);

}  // namespace orvane::finance
