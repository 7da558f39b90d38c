// AnswerMemo: the last answer text of one read tool, with every input it was
// made from, so that a call made from the very same inputs copies that text
// instead of building it again.
//
// The inputs are exact: the text of every value derived from the arguments
// and the clock (`inputs`), and the identity of every service answer the
// answer was made from, in the order the tool read them. The answers are
// watched, not held: an entry is good only while each of them still lives
// and the service gives that very object again (a new state of the demo store
// or a live fetch gives new objects, and the answer is then built again). So
// remembering keeps no state of the store alive, and a store that lets go of
// its answers frees them at once. The text is the line writer's form,
// remembered with that writer's member filter and hidden text.
//
// Thread-safe: entries are immutable and swapped whole under one mutex.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"

namespace orvane {

class AnswerMemo {
 public:
  struct Entry {
    std::string inputs;
    std::vector<std::weak_ptr<const json>> answers;  // in the order read
    std::vector<json> requests;  // what the tool asked for after the first answer
    MemberFilter filter = nullptr;
    std::string hidden_text;
    std::string text;  // the answer as the line writer wrote it
  };

  // The remembered entry when it was made from `inputs` and `first` (the
  // first answer read) by a writer of `out`'s form, else null. The caller
  // checks the later answers (requests[k] asked again must give answers[k+1])
  // before it copies the text.
  std::shared_ptr<const Entry> candidate(std::string_view inputs,
                                         const std::shared_ptr<const json>& first,
                                         const JsonLineWriter& out) const;

  // Whether `now`, as the service gives it now, is the answer `kept` watches
  // (false for a null `now`, or when the kept answer is gone).
  static bool same_answer(const std::weak_ptr<const json>& kept,
                          const std::shared_ptr<const json>& now) {
    return now != nullptr && kept.lock() == now;
  }

  // Remembers `entry` with `text` as its answer in place of the one before;
  // an answer longer than kMaxText is not kept (nor is the one before).
  void remember(std::shared_ptr<Entry> entry, std::string_view text);

  static constexpr std::size_t kMaxText = std::size_t{8} << 20;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Entry> entry_;  // guarded by mutex_
};

}  // namespace orvane
