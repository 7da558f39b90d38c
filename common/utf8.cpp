/*
 * Decodes, encodes and walks UTF-8 text on top of one strict decoder. The decoder reports a
 * malformed start as length 0, and each walker decides what that means: a replacement character, a
 * failed check, or one counted unit. Those that carry on past it step a single byte, so every walk
 * ends and the next byte gets its own try.
 */
#include "common/utf8.h"

namespace orvane {

std::pair<char32_t, std::size_t> decode_utf8_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  // A NUL byte decodes to code point 0 with length 1, so callers must test the length, not the
  // code point, for failure.
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t cp;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    // minimum is the smallest value that needs this length. It exposes overlong forms: C0 AF
    // yields 0x2F, below 0x80.
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (pos + length > text.size()) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  // A starting size only: each replaced byte grows to three.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [cp, length] = decode_utf8_at(text, pos);
    if (length == 0) {
      append_utf8(out, 0xFFFD);
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [cp, length] = decode_utf8_at(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const std::size_t length = decode_utf8_at(text, pos).second;
    pos += length == 0 ? 1 : length;
  }
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Stops between sequences, so a well-formed character is never cut; a count beyond the text
  // yields all of it.
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    const std::size_t length = decode_utf8_at(text, pos).second;
    pos += length == 0 ? 1 : length;
  }
  return text.substr(0, pos);
}

}  // namespace orvane
