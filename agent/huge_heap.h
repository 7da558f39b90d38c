// A heap for a short run that allocates many small blocks (a refresh parses
// the demo store, megabytes of small JSON nodes, and builds its documents):
// the next `bytes` of the heap are mapped at once and, where the system
// gives transparent huge pages on request, backed by 2 MB pages, so that
// touching them takes a fault per 2 MB instead of one per 4 KB. Blocks up to
// `bytes` / 4 come from the heap too (not from a mapping of their own), so a
// large text read and freed leaves its pages to the next allocations.
//
// Only a hint: where huge pages are off, or the heap cannot grow, nothing
// changes but the heap's growth step. Call once, early, from a program's main
// (it tunes the process's allocator). Not thread-safe.
#pragma once

#include <cstddef>

namespace orvane::agent {

void reserve_huge_heap(std::size_t bytes);

}  // namespace orvane::agent
