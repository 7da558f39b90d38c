// Differential target for the fast JSON reader: whatever text it accepts,
// nlohmann's parser must accept too and give the same value, with the same
// member order and the same number kinds; a text nlohmann refuses the fast
// reader must refuse as well. The reader that skips members must decline
// the same texts and give the same value but for the skipped members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json_reader.h"

namespace {

using orvane::json;

bool same(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same(ia.value(), ib.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) {
    const double x = a.get<double>();
    const double y = b.get<double>();
    return x == y || (x != x && y != y);
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fast = orvane::read_json_fast(text);
  json reference;
  bool accepted = true;
  try {
    reference = json::parse(text);
  } catch (const json::exception&) {
    accepted = false;
  }
  if (fast && (!accepted || !same(*fast, reference))) std::abort();
  // Skipping members declines the same texts and changes only their values.
  static constexpr std::string_view kSkipped[] = {"a", "events"};
  const auto skipping = orvane::read_json_fast_skipping(text, kSkipped);
  if (skipping.has_value() != fast.has_value()) std::abort();
  if (fast) {
    json expected = *fast;
    if (expected.is_object()) {
      for (const auto name : kSkipped) {
        if (expected.contains(name)) expected[std::string(name)] = nullptr;
      }
    }
    if (!same(*skipping, expected)) std::abort();
  }
  return 0;
}
