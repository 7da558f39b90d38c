/*
 * Keeps a binary indexed tree in which slot i sums the i & -i positions that end at position i -
 * 1.
 */
#include "finance/fenwick.h"

namespace orvane::finance {

Fenwick::Fenwick(std::size_t n) : tree_(n + 1, 0) {}

void Fenwick::add(std::size_t pos, std::int64_t delta) {
  for (std::size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

std::int64_t Fenwick::prefix(std::size_t count) const {
  std::int64_t sum = 0;
  for (std::size_t i = count; i > 0; i -= i & (~i + 1)) sum += tree_[i];
  return sum;
}

}  // namespace orvane::finance
