#include "agent/huge_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace orvane::agent {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

char* break_now() { return static_cast<char*>(::sbrk(0)); }

}  // namespace

void reserve_huge_heap(std::size_t bytes) {
  if (bytes < 4 * kHugePage) return;
  // The heap grows by `bytes` past each request that outgrows it, and keeps
  // that much when its top is freed; blocks below the mapping threshold come
  // from the heap.
  if (::mallopt(M_TOP_PAD, static_cast<int>(bytes)) != 1) return;
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes / 4));
  // Grow it now: blocks of 64 KB taken until the break moves (the top of
  // the heap holds less than a few of them), then given back.
  char* const before = break_now();
  void* taken[16];
  int count = 0;
  while (count < 16 && break_now() == before) {
    taken[count] = std::malloc(64 * 1024);
    if (taken[count] == nullptr) break;
    ++count;
  }
  for (int i = 0; i < count; ++i) std::free(taken[i]);
  const auto first = (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(break_now()) & ~(kHugePage - 1);
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

}  // namespace orvane::agent
