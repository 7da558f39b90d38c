// Prefix sums over positions 0..n-1 with point updates, each O(log n): the
// running balance of one account over the book's distinct dates.
// Not thread-safe; one walk owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::finance {

class Fenwick {
 public:
  // `n` positions, every sum 0.
  explicit Fenwick(std::size_t n);
  // Adds `delta` at `pos` (< n).
  void add(std::size_t pos, std::int64_t delta);
  // The sum over positions [0, count), count <= n.
  std::int64_t prefix(std::size_t count) const;

 private:
  std::vector<std::int64_t> tree_;
};

}  // namespace orvane::finance
