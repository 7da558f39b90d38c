// The string is grown by building a new one of the chosen capacity and
// moving the bytes over: std::string::reserve would round a request just
// below double the capacity up to double, past the announced length.
#include "web/growing_body.h"

#include <algorithm>

namespace orvane {
namespace {

constexpr std::size_t kFirstCapacity = 4096;

}  // namespace

void grow_body_for(std::string& body, std::size_t extra, std::uint64_t announced) {
  const std::size_t needed = body.size() + extra;
  if (needed <= body.capacity()) return;
  std::size_t capacity = std::max({needed, 2 * body.capacity(), kFirstCapacity});
  if (announced >= needed) {
    const bool whole = capacity >= kReserveFrom && announced <= kMaxBodyReserve;
    capacity = whole ? announced : std::min<std::uint64_t>(capacity, announced);
  }
  std::string grown;
  grown.reserve(capacity);
  grown.append(body);
  body.swap(grown);
}

}  // namespace orvane
