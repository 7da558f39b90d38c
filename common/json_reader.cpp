// Recursive descent over the text, each value built in its final place (an
// array's new element or an object's member slot) so that nothing is copied
// or moved after it is read. Strings are copied in runs of plain bytes; UTF-8
// is checked by the same well-formedness table (RFC 3629) as nlohmann's
// lexer, which rejects what this reader rejects. Numbers are converted by
// std::from_chars / strtod, the conversions nlohmann makes.
#include "common/json_reader.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/utf8.h"

namespace orvane {
namespace {

constexpr int kMaxDepth = 512;

class Reader {
 public:
  Reader(std::string_view text, std::span<const std::string_view> skipped)
      : p_(text.data()), end_(text.data() + text.size()), skipped_(skipped) {}

  bool document(json& out) {
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ < end_) {
      const char c = *p_;
      if (c == '\n') {
        ++p_;
        skip_indent();
      } else if (c == ' ' || c == '\r' || c == '\t') {
        ++p_;
      } else {
        return;
      }
    }
  }

  // The spaces that start an indented line (the files this system writes
  // are indented), eight at a time where the machine's byte order allows.
  void skip_indent() {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
      while (end_ - p_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p_, sizeof word);
        const std::uint64_t other = word ^ kSpaces;
        if (other != 0) {
          p_ += std::countr_zero(other) / 8;  // the spaces before the first other byte
          return;
        }
        p_ += 8;
      }
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool value(json& out, int depth) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        out = json::value_t::string;
        return string(out.get_ref<json::string_t&>());
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return number(out);
    }
  }

  bool object(json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    out = json::object();
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    // The members are read onto the reader's one stack of members (shared
    // by every object being read, so no list is made per object) and moved
    // into the object at its end, with room made once: an object that
    // outgrows its room copies every member it holds (the keys are const, so
    // a member cannot move), whole values included.
    const std::size_t base = members_.size();
    for (;;) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      json member;
      if (depth == 1 && skipped(key)) {
        if (!skip_value(depth)) return false;
      } else if (!value(member, depth)) {
        return false;
      }
      members_.emplace_back(std::move(key), std::move(member));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      take_members(out.get_ref<json::object_t&>(), base);
      return true;
    }
  }

  // Moves the members read since `base` into `members`, then drops them
  // from the stack. A repeated key keeps its first place and takes the last
  // value.
  void take_members(json::object_t& members, std::size_t base) {
    const std::size_t count = members_.size() - base;
    members.reserve(count);
    // The object's vector itself: its emplace_back moves the key in, where
    // the object's own emplace would copy it after a search of its own.
    auto& slots = static_cast<std::vector<json::object_t::value_type>&>(members);
    for (std::size_t i = base; i < members_.size(); ++i) {
      auto& [name, member] = members_[i];
      bool repeated = false;
      for (auto& slot : slots) {
        if (slot.first == name) {
          slot.second = std::move(member);
          repeated = true;
          break;
        }
      }
      if (!repeated) slots.emplace_back(std::move(name), std::move(member));
    }
    members_.resize(base);
  }

  bool array(json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    out = json::array();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    // The items are read onto the reader's stack of items and moved into
    // the array at its end, with room made once.
    const std::size_t base = items_.size();
    for (;;) {
      json item;
      if (!value(item, depth)) return false;
      items_.push_back(std::move(item));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      auto& items = out.get_ref<json::array_t&>();
      items.reserve(items_.size() - base);
      for (std::size_t i = base; i < items_.size(); ++i) items.push_back(std::move(items_[i]));
      items_.resize(base);
      return true;
    }
  }

  bool skipped(const std::string& key) const {
    for (const std::string_view name : skipped_) {
      if (name == key) return true;
    }
    return false;
  }

  // A value read by the same rules as value(), but not built: its strings
  // go to one scratch text, numbers to a scratch value.
  bool skip_value(int depth) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return skip_list(depth + 1, '}', true);
      case '[':
        return skip_list(depth + 1, ']', false);
      case '"':
        scratch_.clear();
        return string(scratch_);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        json number_value;
        return number(number_value);
      }
    }
  }

  // The members of an object (keyed) or the items of an array, up to `close`.
  bool skip_list(int depth, char close, bool keyed) {
    if (depth > kMaxDepth) return false;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == close) {
      ++p_;
      return true;
    }
    for (;;) {
      if (keyed) {
        skip_space();
        if (p_ == end_ || *p_ != '"') return false;
        scratch_.clear();
        if (!string(scratch_)) return false;
        skip_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
      }
      if (!skip_value(depth)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != close) return false;
      ++p_;
      return true;
    }
  }

  static bool in(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
  }

  // One well-formed UTF-8 sequence of two to four bytes starting at p_.
  bool utf8_sequence(std::string& out) {
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    const std::ptrdiff_t left = end_ - p_;
    auto cont = [&](int i, unsigned char low = 0x80, unsigned char high = 0xBF) {
      return i < left && in(u[i], low, high);
    };
    int n = 0;
    if (in(u[0], 0xC2, 0xDF)) {
      n = cont(1) ? 2 : 0;
    } else if (u[0] == 0xE0) {
      n = cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
    } else if (in(u[0], 0xE1, 0xEC) || in(u[0], 0xEE, 0xEF)) {
      n = cont(1) && cont(2) ? 3 : 0;
    } else if (u[0] == 0xED) {
      n = cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    } else if (u[0] == 0xF0) {
      n = cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
    } else if (in(u[0], 0xF1, 0xF3)) {
      n = cont(1) && cont(2) && cont(3) ? 4 : 0;
    } else if (u[0] == 0xF4) {
      n = cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    }
    if (n == 0) return false;
    out.append(p_, static_cast<std::size_t>(n));
    p_ += n;
    return true;
  }

  bool hex4(unsigned& unit) {
    if (end_ - p_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = p_[i];
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
      unit = unit * 16 + digit;
    }
    p_ += 4;
    return true;
  }

  bool escape(std::string& out) {
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    unsigned unit;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low half alone
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  // Whether any of the eight bytes of `word` ends a run of plain string
  // bytes: a control byte, a byte of 0x80 or above, a quote or a backslash.
  static bool any_special(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
    return ((word & kHigh) | below_space | has_zero(word ^ (kOnes * '"')) |
            has_zero(word ^ (kOnes * '\\'))) != 0;
  }

  bool string(std::string& out) {
    ++p_;  // the opening quote
    for (;;) {
      const char* run = p_;
      // Eight bytes at a time while none of them ends the run, then byte by
      // byte up to the one that does.
      while (end_ - p_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p_, sizeof word);
        if (any_special(word)) break;
        p_ += 8;
      }
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++p_;
      }
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else if (!utf8_sequence(out)) {
        return false;
      }
    }
  }

  bool number(json& out) {
    const char* start = p_;
    bool integral = true;
    const char* stop = scan_json_number(p_, end_, integral);
    if (!stop) return false;
    p_ = stop;
    if (integral) {
      if (*start == '-') {
        std::int64_t v;
        auto [end, error] = std::from_chars(start, p_, v);
        if (error == std::errc() && end == p_) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v;
        auto [end, error] = std::from_chars(start, p_, v);
        if (error == std::errc() && end == p_) {
          out = v;
          return true;
        }
      }
    }
    // A real, or an integer beyond 64 bits: read as a double, as nlohmann does.
    const std::string token(start, p_);
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    if (end != token.c_str() + token.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
  }

  const char* p_;
  const char* end_;
  std::span<const std::string_view> skipped_;  // top-level members read, not built
  std::string scratch_;                        // the text of a string not built
  // The members and items of the objects and arrays being read, innermost
  // last (each value reads its own on top and takes them off at its end).
  std::vector<std::pair<std::string, json>> members_;
  std::vector<json> items_;
};

}  // namespace

const char* scan_json_number(const char* p, const char* end, bool& integral) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  integral = true;
  if (p < end && *p == '-') ++p;
  if (p == end || !digit(*p)) return nullptr;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && digit(*p)) ++p;
  }
  if (p < end && *p == '.') {
    integral = false;
    ++p;
    if (p == end || !digit(*p)) return nullptr;
    while (p < end && digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    integral = false;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !digit(*p)) return nullptr;
    while (p < end && digit(*p)) ++p;
  }
  return p;
}

std::optional<json> read_json_fast(std::string_view text) {
  return read_json_fast_skipping(text, {});
}

std::optional<json> read_json_fast_skipping(std::string_view text,
                                            std::span<const std::string_view> skipped) {
  json out;
  if (!Reader(text, skipped).document(out)) return std::nullopt;
  return out;
}

}  // namespace orvane
