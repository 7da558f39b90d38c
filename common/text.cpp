/*
 * Trims, tests and case-folds UTF-8 text. White space is judged by code point, and bytes that do
 * not decode count as content, so they stop a trim. The trim functions that return a view point
 * into the caller's text, which must outlive the result. Case changes touch ASCII letters only and
 * keep the length.
 */
#include "common/text.h"

#include "common/utf8.h"

namespace orvane {

bool is_space(char32_t cp, Spaces spaces) {
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20)) return true;
  if (cp == 0x85 || cp == 0xA0 || cp == 0x1680) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  if (cp == 0xFEFF) return spaces == Spaces::kUnicodeAndBom;
  return cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_blank(std::string_view text, Spaces spaces) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, length] = decode_utf8_at(text, i);
    // A length of zero means nothing could be decoded. Going on would also never advance i. Empty
    // text skips the loop and is blank.
    if (length == 0 || !is_space(cp, spaces)) return false;
    i += length;
  }
  return true;
}

namespace {

// Start of the last code point of text[0, end): steps back over continuation
// bytes (at most three).
std::size_t last_start(std::string_view text, std::size_t end) {
  // Needs end to be at least 1, as zero would wrap around; the loop in trim guarantees it.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [cp, length] = decode_utf8_at(text, begin);
    if (length == 0 || !is_space(cp)) break;
    begin += length;
  }
  return text.substr(begin);
}

std::string_view trim(std::string_view text) {
  const std::size_t begin = text.size() - trim_start(text).size();
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = last_start(text, end);
    // Stray continuation bytes can lead back into the part already trimmed: in C2 A0 A0 the front
    // trim ends at 2, but the step back from 3 lands on 0.
    if (start < begin) break;
    const auto [cp, length] = decode_utf8_at(text, start);
    // The code point must end exactly at end. In 61 C2 A0 A0 the one found at 1 ends at 3, not 4,
    // so the stray last byte stays.
    if (length == 0 || start + length != end || !is_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

std::string_view trim_http(std::string_view text) {
  // Just these four characters count, so a no-break space stays, unlike in trim.
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(kBlanks);
  return text.substr(begin, end - begin + 1);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string trim_lower(std::string_view text) { return lower_ascii(trim(text)); }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  // Folding ASCII letters never changes the length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace orvane
