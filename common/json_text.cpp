// Serializer for the system's JSON text forms. The bytes must stay stable
// (stored files and hashes depend on them): the float rules, the escape set and
// the separators below are the whole form; json_text_test pins them byte by byte.
#include "common/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/json_reader.h"
#include "common/utf8.h"

namespace orvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

// Tries a stack buffer first and falls back to a run-by-run copy. Both paths stop on the same set
// of bytes, so a change to the escape set has to be made in both tests and in the switch.
void append_string(std::string& out, std::string_view s, bool ensure_ascii) {
  // Most strings are short and need no escape: one append of the quoted text.
  constexpr std::size_t kShort = 62;
  if (s.size() <= kShort) {
    char quoted[kShort + 2];
    std::size_t n = 0;
    for (; n < s.size(); ++n) {
      const auto r = static_cast<unsigned char>(s[n]);
      if (r < 0x20 || r >= 0x7F || r == '"' || r == '\\') break;
      quoted[n + 1] = s[n];
    }
    // A byte that stopped the loop leaves `out` untouched, so the general path below can start
    // again from byte 0. An empty string passes here with n = 0 and gives the two quotes.
    if (n == s.size()) {
      quoted[0] = '"';
      quoted[n + 1] = '"';
      out.append(quoted, n + 2);
      return;
    }
  }
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the run of printable ASCII that needs no escape in one append.
    std::size_t run = i;
    while (run < s.size()) {
      const auto r = static_cast<unsigned char>(s[run]);
      if (r < 0x20 || r >= 0x7F || r == '"' || r == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s, i, run - i);
      i = run;
      // Without this stop, a string that ends in a plain run would be read one past its end below.
      if (i == s.size()) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          // DEL is escaped too when the output is ASCII-only.
          if (c < 0x20 || (c == 0x7F && ensure_ascii)) {
            append_u_escape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    // Invalid or truncated bytes become U+FFFD, one byte at a time, as a
    // lenient decoder with replacement does.
    auto [cp, length] = decode_utf8_at(s, i);
    // Length 0 marks a sequence that did not decode. Stepping over one byte keeps the loop moving,
    // so E2 82 before a 'c' gives two U+FFFD and the 'c' is kept.
    if (length == 0) cp = 0xFFFD, length = 1;
    i += length;
    if (!ensure_ascii) {
      append_utf8(out, cp);
    } else if (cp < 0x10000) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else {
      // A surrogate pair carries 20 bits, ten in each half. U+1F600 gives v = 0xF600; its high
      // part 0x3D makes D83D and its low part 0x200 makes DE00.
      const char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
      append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
    }
  }
  out += '"';
}

// A double: NaN and the infinities by name, else the shortest digits that
// read back, in fixed notation when the decimal exponent lies in [-4, 16),
// else d.ddde+XX.
void append_double(std::string& out, double d) {
  // Tested before the sign, so a NaN with its sign bit set gets no minus.
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // signbit rather than d < 0, because negative zero compares equal to zero and has to come out as
  // -0.0.
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0.0) {
    out += "0.0";
    return;
  }
  // The shortest form needs at most 17 digits plus point and exponent, so the buffer is large
  // enough and res.ec is not consulted.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over first.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  const int decpt = exp10 + 1;  // value = 0.DIGITS x 10^decpt
  const int n = static_cast<int>(digits.size());
  // In terms of exp10 this is -4 to 15. 0.0001 has decpt -3 and gives "0." + "000" + "1"; 1e-05
  // has decpt -4 and goes to the exponent form. 1e15 has decpt 16 and stays fixed, 1e16 has 17 and
  // does not.
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-decpt), '0');
      out += digits;
    } else if (decpt >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(decpt - n), '0');
      out += ".0";
    } else {
      // For 14.4 the digits are "144" and decpt is 2, so the point goes after "14".
      out.append(digits, 0, static_cast<std::size_t>(decpt));
      out += '.';
      out.append(digits, static_cast<std::size_t>(decpt));
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  const int e = decpt - 1;
  out += e < 0 ? '-' : '+';
  const int mag = e < 0 ? -e : e;
  // The exponent has at least two digits: 7 becomes 07, while 300 stays as it is.
  if (mag < 10) out += '0';
  out += std::to_string(mag);
}

// Walks a json value recursively and appends its text. It keeps references to the options and the
// output, so both must outlive it. The separators are chosen once, in the constructor; line ends
// come from newline(), which does nothing in the one-line forms, so arrays and objects need no
// code per form.
class Writer {
 public:
  Writer(const JsonTextOptions& o, std::string& out) : o_(o), out_(out) {
    // Tested first, so `compact` wins over any indent; newline() follows the same rule.
    if (o_.compact) {
      item_sep_ = ",";
      key_sep_ = ":";
    } else if (o_.indent >= 0) {
      // No blank after the comma, since a line end follows it and the blank would trail on the
      // line.
      item_sep_ = ",";
      key_sep_ = ": ";
    } else {
      item_sep_ = ", ";
      key_sep_ = ": ";
    }
  }

  // `level` is the nesting depth of `v` and matters for indentation alone. Types with no JSON
  // text, binary and discarded, become null, so each value type yields output.
  void write(const json& v, int level) {
    switch (v.type()) {
      case json::value_t::null:
      case json::value_t::discarded:
      case json::value_t::binary:
        out_ += "null";
        return;
      case json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case json::value_t::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        return;
      // Kept apart from the signed case so that values above the int64 range, up to
      // 18446744073709551615, come out exactly.
      case json::value_t::number_unsigned:
        out_ += std::to_string(v.get<std::uint64_t>());
        return;
      case json::value_t::number_float:
        append_double(out_, v.get<double>());
        return;
      case json::value_t::string:
        append_string(out_, v.get_ref<const std::string&>(), o_.ensure_ascii);
        return;
      case json::value_t::array:
        write_array(v, level);
        return;
      case json::value_t::object:
        write_object(v, level);
        return;
    }
  }

 private:
  void newline(int level) {
    if (o_.indent < 0 || o_.compact) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level * o_.indent), ' ');
  }

  void write_array(const json& v, int level) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out_ += item_sep_;
      first = false;
      newline(level + 1);
      write(item, level + 1);
    }
    // Back at the container's own level, so the closing bracket lines up with the line that opened
    // it.
    newline(level);
    out_ += ']';
  }

  void write_object(const json& v, int level) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    // Pointers into `v`, so sorting moves no keys or values; they hold because `v` is not changed
    // during the call.
    std::vector<std::pair<const std::string*, const json*>> items;
    items.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
    if (o_.sort_keys) {
      // std::string compares bytes as unsigned, which for UTF-8 is code point order: "A", "a",
      // then "é".
      std::stable_sort(items.begin(), items.end(),
                       [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, value] : items) {
      if (!first) out_ += item_sep_;
      first = false;
      newline(level + 1);
      append_string(out_, *key, o_.ensure_ascii);
      out_ += key_sep_;
      // A hidden value is not walked at all, whatever its type or size.
      if (o_.hide_member != nullptr && o_.hide_member(*key)) {
        append_string(out_, o_.hidden_text, o_.ensure_ascii);
      } else {
        write(*value, level + 1);
      }
    }
    newline(level);
    out_ += '}';
  }

  const JsonTextOptions& o_;
  std::string& out_;
  const char* item_sep_;
  const char* key_sep_;
};

}  // namespace

std::string dumps(const json& value, const JsonTextOptions& options) {
  std::string out;
  Writer(options, out).write(value, 0);
  return out;
}

std::string dumps_line(const json& value) { return dumps(value, {}); }

std::string dumps_file(const json& value) {
  JsonTextOptions o;
  o.indent = 1;
  return dumps(value, o);
}

std::string dumps_tool(const json& value) {
  JsonTextOptions o;
  o.indent = 2;
  return dumps(value, o);
}

std::string dumps_compact(const json& value) {
  JsonTextOptions o;
  o.compact = true;
  return dumps(value, o);
}

namespace {

// The indented form of a one-line text, appended to `out`; kLiteral writes it
// as the body of a JSON string literal instead (line ends as \n, quotes and
// backslashes escaped). The one-line form is ASCII-only with every control
// character escaped, so nothing else needs an escape. Writes through a raw
// pointer into `out`, grown ahead of each piece.
// Grows `out` so that `n` bytes fit after `p`, moving `p` and `limit` with
// it. Kept out of line: the check for room is inlined at every piece.
[[gnu::noinline]] void grow_room(std::string& out, char*& p, char*& limit, std::size_t n) {
  // Taken before the resize, which may move the buffer and leave `p` pointing into the old one.
  const std::size_t pos = static_cast<std::size_t>(p - out.data());
  // Doubling keeps the total copying proportional to the text; the other term covers a piece
  // larger than that.
  out.resize(std::max(out.size() * 2, pos + n));
  p = out.data() + pos;
  limit = out.data() + out.size();
}

// Goes by the first byte of each token. Strings are copied as a unit, so brackets and commas
// inside them are not taken for structure, and `level` counts the open containers. With indent 1,
// [1, 2] becomes "[", " 1,", " 2" and "]" on four lines.
template <bool kLiteral>
void append_indented(std::string& out, std::string_view line, int indent) {
  const std::size_t pos = out.size();
  // A first guess at the size, not a bound: room() grows the buffer when it falls short, and the
  // last resize cuts off what is unused.
  out.resize(pos + line.size() + line.size() / 2 + 64);
  char* p = out.data() + pos;
  char* limit = out.data() + out.size();
  // Has to run before bytes are written through `p`. It may move the buffer, so no other pointer
  // into `out` may be kept across it.
  const auto room = [&](std::size_t n) __attribute__((always_inline)) {
    if (static_cast<std::size_t>(limit - p) < n) grow_room(out, p, limit, n);
  };
  // `indent` must be zero or more: a negative one would turn into a huge unsigned count.
  const std::size_t step = static_cast<std::size_t>(indent);
  std::size_t level = 0;
  const auto newline = [&] {
    const std::size_t spaces = level * step;
    // The line end takes up to two bytes. The spare ones matter: the closing-bracket branch writes
    // its bracket after newline() without asking for room itself.
    room(spaces + 4);
    if constexpr (kLiteral) *p++ = '\\';
    *p++ = kLiteral ? 'n' : '\n';
    for (std::size_t k = 0; k < spaces; ++k) *p++ = ' ';
  };
  // Pieces are copied a byte at a time in chunks of at most kChunk bytes, each
  // chunk with its room made ahead: most pieces are a few bytes long.
  constexpr std::size_t kChunk = 64;
  const char* in = line.data();
  const char* const end = in + line.size();
  while (in < end) {
    const char c = *in;
    if (c == '"') {  // a string, copied with its escapes
      room(2);
      if constexpr (kLiteral) *p++ = '\\';
      *p++ = '"';
      ++in;
      for (;;) {
        // Up to kChunk plain bytes, then one escape, which takes four bytes in the literal form:
        // \" turns into \\\".
        room(kChunk + 4);
        const char* const stop = end - in > static_cast<std::ptrdiff_t>(kChunk) ? in + kChunk : end;
        while (in < stop && *in != '"' && *in != '\\') *p++ = *in++;
        // The chunk ran out before a quote or backslash: go round for more room, or leave if the
        // text itself has ended.
        if (in == stop) {
          if (in == end) break;
          continue;
        }
        if (*in == '"') {
          if constexpr (kLiteral) *p++ = '\\';
          *p++ = '"';
          ++in;
          break;
        }
        // A backslash and the character it escapes.
        if constexpr (kLiteral) *p++ = '\\';
        *p++ = '\\';
        // The escaped character is consumed together with its backslash, so an escaped quote does
        // not end the string. In the literal form a quote or backslash here needs its own escape,
        // while the n of \n does not: it becomes \\n.
        if (++in < end) {
          if (kLiteral && (*in == '"' || *in == '\\')) *p++ = '\\';
          *p++ = *in++;
        }
      }
    } else if (c == '[' || c == '{') {
      const char close = c == '[' ? ']' : '}';
      room(2);
      *p++ = c;
      if (in + 1 < end && in[1] == close) {  // empty: stays on the line
        *p++ = close;
        in += 2;
      } else {
        // Raised before the line end, so the first item already stands one step deeper.
        ++level;
        newline();
        ++in;
      }
    } else if (c == ']' || c == '}') {
      // Lowered before the line end to put the bracket at its container's level; the test keeps
      // the unsigned count from wrapping.
      if (level > 0) --level;
      newline();
      *p++ = c;
      ++in;
    } else if (c == ',') {  // ", " between items
      room(1);
      *p++ = ',';
      // The line end replaces the blank after the comma, and the input then moves past both bytes.
      // Compact text, which has no such blank, would lose the first byte of each following item.
      newline();
      in += 2;
    } else {  // ": " after keys, numbers and literals are copied
      room(kChunk);
      // At most one chunk per turn, to stay within the room made; a longer piece comes back to
      // this branch. The first byte is copied untested, so each turn advances.
      const char* const stop = end - in > static_cast<std::ptrdiff_t>(kChunk) ? in + kChunk : end;
      *p++ = *in++;
      while (in < stop && *in != '"' && *in != ',' && *in != ']' && *in != '}' && *in != '[' &&
             *in != '{') {
        *p++ = *in++;
      }
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

std::string indent_line_form(std::string_view line, int indent) {
  std::string out;
  append_indented<false>(out, line, indent);
  return out;
}

void append_indented_literal(std::string& out, std::string_view line, int indent) {
  out += '"';
  append_indented<true>(out, line, indent);
  out += '"';
}

JsonLineWriter::JsonLineWriter(std::string& out, MemberFilter hide_member, const char* hidden_text)
    : out_(out) {
  // The other options keep their defaults, which is the one-line ASCII form. The text pointer is
  // stored, not copied, so it must stay valid as long as the writer.
  options_.hide_member = hide_member;
  options_.hidden_text = hidden_text;
}

// Writes the separator a new item needs. A value after its key needs none, nor does the top-level
// value; otherwise ", " goes before each item but the container's first. key() calls this too, so
// in an object the comma precedes the name and the value then finds after_key_ set.
void JsonLineWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ", ";
  has_items_.back() = true;
}

// Inside a hidden container everything is dropped. Otherwise the flag set by key() is used up by
// this one value.
bool JsonLineWriter::skip_value() {
  if (skip_depth_ > 0) return true;
  if (!skip_next_) return false;
  skip_next_ = false;
  return true;
}

// Turns the one-value flag into a depth, so the drop lasts until the matching close. For a hidden
// [1, {"deep": "gone"}] the depth goes 1, 2, 1, 0.
bool JsonLineWriter::skip_open() {
  if (skip_depth_ > 0 || skip_next_) {
    skip_next_ = false;
    ++skip_depth_;
    return true;
  }
  return false;
}

bool JsonLineWriter::skip_close() {
  if (skip_depth_ == 0) return false;
  --skip_depth_;
  return true;
}

void JsonLineWriter::begin_object() {
  // Comes before before_value(), because a dropped call must not touch the separator state. Hidden
  // containers get no has_items_ entry, which is why the end calls return before their pop_back.
  if (skip_open()) return;
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}

void JsonLineWriter::end_object() {
  if (skip_close()) return;
  has_items_.pop_back();
  out_ += '}';
}

void JsonLineWriter::begin_array() {
  if (skip_open()) return;
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}

void JsonLineWriter::end_array() {
  if (skip_close()) return;
  has_items_.pop_back();
  out_ += ']';
}

void JsonLineWriter::key(std::string_view name) {
  if (skip_depth_ > 0) return;
  before_value();
  append_string(out_, name, true);
  out_.append(": ", 2);
  if (options_.hide_member != nullptr && options_.hide_member(name)) {
    append_string(out_, options_.hidden_text, true);
    // The hidden text already stands as the value, so after_key_ stays false and the next member
    // gets its comma in the usual way.
    skip_next_ = true;
  } else {
    after_key_ = true;
  }
}

void JsonLineWriter::key(DecidedKey name) {
  if (skip_depth_ > 0) return;
  before_value();
  const std::size_t n = name.name.size();
  const std::size_t at = out_.size();
  // Four extra bytes: two quotes, the colon and the blank. No escape scan is needed, as
  // DecidedKey's constructor admits plain names alone.
  out_.resize(at + n + 4);
  char* p = out_.data() + at;
  *p++ = '"';
  std::memcpy(p, name.name.data(), n);
  p += n;
  *p++ = '"';
  *p++ = ':';
  *p = ' ';
  // `hide` counts only when a filter is set, so the same calling code writes the full value
  // through an unfiltered writer.
  if (options_.hide_member != nullptr && name.hide) {
    append_string(out_, options_.hidden_text, true);
    skip_next_ = true;
  } else {
    after_key_ = true;
  }
}

void JsonLineWriter::value(const json& v) {
  if (skip_value()) return;
  before_value();
  Writer(options_, out_).write(v, 0);
}

// Leaves the skip check to the call it passes on to, since the hidden flag may be used up only
// once per value.
void JsonLineWriter::value(const json* v) {
  if (v == nullptr) {
    null();
  } else {
    value(*v);
  }
}

void JsonLineWriter::value(std::string_view text) {
  if (skip_value()) return;
  before_value();
  append_string(out_, text, true);
}

// Filters are compared by address, hidden texts by content. Without a filter the text is not used,
// so it may differ.
bool JsonLineWriter::same_form(MemberFilter hide_member, const char* hidden_text) const {
  if (hide_member != options_.hide_member) return false;
  return hide_member == nullptr || std::string_view(hidden_text) == options_.hidden_text;
}

void JsonLineWriter::written_value(std::string_view text) {
  if (skip_value()) return;
  before_value();
  out_ += text;
}

// The pieces together count as one value: one skip check and one separator.
void JsonLineWriter::written_value(std::initializer_list<std::string_view> pieces) {
  if (skip_value()) return;
  before_value();
  for (const std::string_view piece : pieces) out_ += piece;
}

void JsonLineWriter::value(bool b) {
  if (skip_value()) return;
  before_value();
  out_ += b ? "true" : "false";
}

void JsonLineWriter::value(std::int64_t n) {
  if (skip_value()) return;
  before_value();
  // The longest values, -9223372036854775808 and the uint64 maximum, take 20 characters.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
}

void JsonLineWriter::value(std::uint64_t n) {
  if (skip_value()) return;
  before_value();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
}

void JsonLineWriter::null() {
  if (skip_value()) return;
  before_value();
  out_ += "null";
}

// Gives the place for the next value: the root, the member named by the last key(), or a fresh
// null at the end of the open array. A repeated key finds its existing member, which keeps its
// place and is overwritten.
json& JsonTreeWriter::slot() {
  if (stack_.empty()) return root_;
  json& top = *stack_.back();
  if (top.is_object()) return top[key_];
  top.push_back(nullptr);
  return top.back();
}

void JsonTreeWriter::open(json empty) {
  json& at = slot();
  at = std::move(empty);
  // The stored pointers stay valid because only the innermost open container grows. Adding a
  // member or item may move its siblings, but none of those is on the stack then: each was popped
  // when it was closed.
  stack_.push_back(&at);
}

// The fast reader gives nlohmann's value for every text it accepts; nlohmann
// decides every other text (and gives its errors).
json parse_json(std::string_view text) {
  if (auto value = read_json_fast(text)) return std::move(*value);
  return json::parse(text.begin(), text.end());
}

json try_parse_json(std::string_view text) {
  if (auto value = read_json_fast(text)) return std::move(*value);
  return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace orvane
