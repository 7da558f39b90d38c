// Frees large parsed documents on one background thread, so that a request
// does not wait while a tree of ten thousand entries is torn down (a freed
// ledger state costs as much as a third of its parse).
//
// release_later takes the last owner of a value; the value is destroyed soon
// after on the releaser thread (started on first use, never stopped). When
// several values already wait, it is destroyed at once on the caller's thread
// instead, so waiting values never hold more than a few states' memory.
// Thread-safe.
#pragma once

#include <memory>

#include "common/json_text.h"

namespace orvane::finance {

void release_later(std::shared_ptr<const json> value);
void release_later(json&& value);

}  // namespace orvane::finance
