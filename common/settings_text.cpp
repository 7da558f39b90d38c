/*
 * Turns one quoted JSON string literal into UTF-8 in a single pass, or refuses it as a whole. The
 * first thing that does not fit ends the pass with nullopt, so a caller never gets half-decoded
 * text.
 */
#include "common/settings_text.h"

#include <cstdint>

#include "common/utf8.h"

namespace orvane::settings_text {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at text[pos]; -1 when they are not.
long hex4(std::string_view text, std::size_t pos) {
  // Fewer than four characters left is a failure too, so the loop never reads past the end.
  if (pos + 4 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int digit = hex_value(text[pos + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::string> decode_json_string(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string out;
  // Enough for any result, since an escape is always longer than the bytes it stands for.
  out.reserve(text.size());
  std::size_t pos = 1;
  const std::size_t close = text.size() - 1;
  while (pos < close) {
    char c = text[pos];
    if (c == '"') return std::nullopt;  // a quote before the last: not one literal
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      ++pos;
      continue;
    }
    if (pos + 1 >= close) return std::nullopt;  // the closing quote is escaped
    char escape = text[pos + 1];
    pos += 2;
    switch (escape) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        long unit = hex4(text.substr(0, close), pos);
        if (unit < 0) return std::nullopt;
        pos += 4;
        std::uint32_t cp = static_cast<std::uint32_t>(unit);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos + 6 > close || text[pos] != '\\' || text[pos + 1] != 'u') return std::nullopt;
          long low = hex4(text.substr(0, close), pos + 2);
          // This also catches the -1 that hex4 returns for bad digits.
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          pos += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace orvane::settings_text
