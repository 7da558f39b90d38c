/*
 * Lookup and replacement of the one remembered answer; both hold the mutex only while they copy or
 * swap a pointer.
 */
#include "playmetrics_mcp/tool_memo.h"

#include <utility>

namespace orvane {

std::shared_ptr<const AnswerMemo::Entry> AnswerMemo::candidate(
    std::string_view inputs, const std::shared_ptr<const json>& first,
    const JsonLineWriter& out) const {
  std::shared_ptr<const Entry> entry;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The copied pointer keeps this entry alive, so the comparisons below need no lock even when
    // another thread swaps the entry meanwhile.
    entry = entry_;
  }
  if (entry == nullptr || entry->answers.empty() || !same_answer(entry->answers.front(), first) ||
      entry->inputs != inputs || !out.same_form(entry->filter, entry->hidden_text.c_str())) {
    return nullptr;
  }
  return entry;
}

void AnswerMemo::remember(std::shared_ptr<Entry> entry, std::string_view text) {
  if (text.size() > kMaxText) {
    entry = nullptr;
  } else {
    entry->text.assign(text);
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  entry_ = std::move(entry);
}

}  // namespace orvane
