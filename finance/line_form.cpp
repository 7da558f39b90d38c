// One pass over the text, writing as it reads. The grammar is the fast
// reader's (common/json_reader.cpp): the same white space, the same number
// syntax, UTF-8 checked by the same well-formedness rules (decode_utf8_at),
// depth at most 512. What the form of a token needs beyond a copy (the
// escapes of a string, a real or an integer beyond 64 bits, "-0") is
// delegated to read_json_fast and dumps on that token alone.
#include "finance/line_form.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "common/json_reader.h"
#include "common/json_text.h"
#include "common/utf8.h"

namespace orvane::finance {
namespace {

constexpr int kMaxDepth = 512;
constexpr std::size_t kMaxKeys = 64;

// The size of the form of `text`, as one buffer can hold it: the text's own
// bytes, and a blank after each "," and ":" (a compact text has none). Only a
// real number can come out longer than it went in ("1e5" is "100000.0"),
// and then the buffer grows as usual.
std::size_t form_size_bound(std::string_view text) {
  std::size_t separators = 0;
  for (const char c : text) separators += static_cast<std::size_t>((c == ',') | (c == ':'));
  return text.size() + separators;
}

// Writes the form into `out`, or, with no `out`, checks that the text is its
// own form already (a stored text is): every byte the form would have is
// compared with the text's byte at that place, and nothing is copied.
class LineWriter {
 public:
  LineWriter(std::string_view text, std::span<const std::string_view> path,
             std::span<const std::string_view> known, LineForm& form, std::string* out)
      : known_(known),
        in_(text),
        p_(text.data()),
        end_(text.data() + text.size()),
        path_(path),
        form_(form),
        out_(out) {
    if (out_) out_->reserve(form_size_bound(text));
  }

  bool document() {
    if (!value(0, true)) return false;
    skip_space();
    return p_ == end_ && (out_ || (same_ && o_ == in_.size()));
  }

 private:
  // The form's next bytes.
  void emit(std::string_view bytes) {
    if (out_) {
      out_->append(bytes);
    } else {
      same_ = same_ && o_ <= in_.size() && in_.compare(o_, bytes.size(), bytes) == 0;
    }
    o_ += bytes.size();
  }
  void emit(char c) { emit(std::string_view(&c, 1)); }
  // The form's next bytes, copied from the text at `start`.
  void copy(const char* start, std::size_t size) {
    if (out_) {
      out_->append(start, size);
    } else {
      same_ = same_ && start == in_.data() + o_;
    }
    o_ += size;
  }
  // Bytes of the form already made, from `begin` on.
  std::string_view made(std::size_t begin) const {
    if (out_) return std::string_view(*out_).substr(begin);
    if (begin > in_.size() || o_ > in_.size()) return {};
    return in_.substr(begin, o_ - begin);
  }

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    copy(p_, word.size());
    p_ += word.size();
    return true;
  }

  // `on_path`: this value lies under the first `depth` keys of the path.
  bool value(int depth, bool on_path) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth, on_path);
      case '[':
        return array(depth, on_path);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool object(int depth, bool on_path) {
    if (depth + 1 > kMaxDepth || !same_) return false;
    form_.depth = std::max(form_.depth, static_cast<std::size_t>(depth) + 1);
    ++p_;
    emit('{');
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      emit('}');
      return true;
    }
    const std::size_t first_key = keys_.size();
    std::uint64_t marks = 0;  // one bit per key seen, by a hash of its form
    for (;;) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return false;
      const std::size_t key_begin = o_;
      if (!string() || !same_) return false;
      const std::string_view key = made(key_begin);
      // Keys are compared in their written form, which is one per key text;
      // a key whose mark is new to this object is new.
      std::uint64_t hash = 14695981039346656037ULL;
      for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
      const std::uint64_t mark = std::uint64_t{1} << (hash >> 58);
      if (marks & mark) {
        for (std::size_t k = first_key; k < keys_.size(); ++k) {
          if (key == made(keys_[k].begin).substr(0, keys_[k].size())) return false;
        }
      }
      marks |= mark;
      if (keys_.size() - first_key >= kMaxKeys) return false;
      keys_.push_back({key_begin, o_});
      const bool next_on_path = on_path && static_cast<std::size_t>(depth) < path_.size() &&
                                key.substr(1, key.size() - 2) == path_[depth];
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      emit(": ");
      const std::size_t value_begin = o_;
      if (!value(depth + 1, next_on_path)) return false;
      if (next_on_path) {
        form_.path[depth] = {value_begin, o_};
        form_.found = std::max(form_.found, static_cast<std::size_t>(depth) + 1);
      }
      const After next = after_value('}');
      if (next == After::kMore) continue;
      if (next == After::kBad) return false;
      keys_.resize(first_key);
      return true;
    }
  }

  enum class After { kMore, kClosed, kBad };

  // After a member or an item: a comma (written ", ") means another follows,
  // `close` ends the container; anything else is not JSON.
  After after_value(char close) {
    skip_space();
    if (p_ == end_) return After::kBad;
    if (*p_ == ',') {
      ++p_;
      emit(", ");
      return After::kMore;
    }
    if (*p_ != close) return After::kBad;
    ++p_;
    emit(close);
    return After::kClosed;
  }

  bool array(int depth, bool on_path) {
    if (depth + 1 > kMaxDepth || !same_) return false;
    form_.depth = std::max(form_.depth, static_cast<std::size_t>(depth) + 1);
    const bool note_items = on_path && static_cast<std::size_t>(depth) == path_.size();
    ++p_;
    emit('[');
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      emit(']');
      return true;
    }
    for (;;) {
      skip_space();
      const std::size_t item_begin = o_;
      if (note_items && form_.items.size() < known_.size() &&
          take_known(known_[form_.items.size()])) {
        // taken as it stands
      } else if (!value(depth + 1, false) || !same_) {
        return false;
      }
      if (note_items) form_.items.push_back({item_begin, o_});
      const After next = after_value(']');
      if (next == After::kMore) continue;
      return next == After::kClosed;
    }
  }

  // The known form `item` when the text holds it here as one whole value
  // (a number or a literal must end where it ends).
  bool take_known(std::string_view item) {
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    if (item.empty() || left < item.size() || std::string_view(p_, item.size()) != item) {
      return false;
    }
    if (left > item.size()) {
      const char next = p_[item.size()];
      if (next != ',' && next != ']' && next != ' ' && next != '\n' && next != '\r' &&
          next != '\t') {
        return false;
      }
    }
    copy(p_, item.size());
    p_ += item.size();
    return true;
  }

  // A token that needs more than a copy: its form as dumps writes its value.
  bool through_reader(const char* start, const char* stop) {
    auto token = read_json_fast(std::string_view(start, static_cast<std::size_t>(stop - start)));
    if (!token) return false;
    emit(dumps(*token, {.ensure_ascii = false}));
    return true;
  }

  bool string() {
    const char* start = p_++;
    for (;;) {
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++p_;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        copy(start, static_cast<std::size_t>(p_ - start));
        return true;
      }
      if (c == '\\') return escaped_string(start);
      if (c < 0x20) return false;
      const auto length =
          decode_utf8_at(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0).second;
      if (length == 0) return false;
      p_ += length;
    }
  }

  bool escaped_string(const char* start) {
    const char* q = p_;
    while (q < end_ && *q != '"') q += *q == '\\' ? 2 : 1;
    if (q >= end_) return false;
    p_ = q + 1;
    return through_reader(start, p_);
  }

  bool number() {
    const char* start = p_;
    bool integral = true;
    const char* stop = scan_json_number(p_, end_, integral);
    if (!stop) return false;
    p_ = stop;
    if (integral) {
      // An integer in 64 bits is written as it stands, "-0" excepted.
      bool fits;
      if (*start == '-') {
        std::int64_t v;
        auto [end, error] = std::from_chars(start, p_, v);
        fits = error == std::errc() && end == p_ && v != 0;
      } else {
        std::uint64_t v;
        auto [end, error] = std::from_chars(start, p_, v);
        fits = error == std::errc() && end == p_;
      }
      if (fits) {
        copy(start, static_cast<std::size_t>(p_ - start));
        return true;
      }
    }
    return through_reader(start, p_);
  }

  std::span<const std::string_view> known_;
  std::string_view in_;
  const char* p_;
  const char* end_;
  std::span<const std::string_view> path_;
  LineForm& form_;
  std::string* out_;
  std::size_t o_ = 0;       // the size of the form so far
  bool same_ = true;        // without `out_`: the form so far is the text itself
  std::vector<Span> keys_;  // the keys of the open objects, innermost last
};

}  // namespace

std::optional<LineForm> own_line_form(std::string_view text, std::span<const std::string_view> path,
                                      std::span<const std::string_view> known) {
  LineForm form;
  form.path.resize(path.size());
  if (!LineWriter(text, path, known, form, nullptr).document()) return std::nullopt;
  return form;
}

std::optional<LineForm> line_form(std::string_view text, std::span<const std::string_view> path,
                                  std::span<const std::string_view> known) {
  // A text that is its own form (a stored state) is only checked; any other
  // is written. The check stops at the first byte that differs.
  if (auto own = own_line_form(text, path, known)) {
    own->text = std::string(text);
    return own;
  }
  LineForm form;
  form.path.resize(path.size());
  if (!LineWriter(text, path, known, form, &form.text).document()) return std::nullopt;
  return form;
}

}  // namespace orvane::finance
