// An entry of a saved book read from its stored text (the one-line form of
// finance/line_form.h) with only what the walk over the book needs of it: a
// saved entry that comes back unchanged is not read into a JSON value.
//
// Views point into the line or into `decoded` (strings written with escapes,
// decoded there), which must outlive the result and not change. Pure;
// thread-safe on distinct arguments.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "finance/active_set.h"

namespace orvane::finance {

// The fields only a reversal's own rules read.
struct Correction {
  TextField reversal_of, note;
};

struct SavedEntry {
  ActiveEntry entry;
  Correction correction;
};

// The entry, or std::nullopt when the line is not one the walk can take as
// saved: not an object, no text `id`, an unknown `type`, an `amount` that is
// not an integer from 1 to MAX_AMOUNT, no valid `date`, or a fundraising or
// allocation entry without a text `source`.
std::optional<SavedEntry> read_saved_entry(std::string_view line, std::deque<std::string>& decoded);

}  // namespace orvane::finance
