// libwww-perl cookie jar text <-> cookies <-> curl's Netscape cookie lines.
// Reading follows the tokenizer of that format: name[=value] pairs separated by
// ";", values either a double-quoted string with backslash escapes or a run of
// characters other than blanks, ";" and ","; a "," starts another cookie.
#include "playmetrics_mcp/cookie_file.h"

#include <cctype>
#include <ctime>
#include <sstream>
#include <utility>

#include "common/atomic_file.h"
#include "common/text.h"

namespace orvane {
namespace {

constexpr std::string_view kMagic = "#LWP-Cookies-2.0";
constexpr std::string_view kLinePrefix = "Set-Cookie3:";
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// Keeps empty parts: "a\t\tb" gives three, and an empty text gives one empty part, so the result
// is never empty. The parts are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The empty text is not a word, which makes attribute() write an empty value as "" rather than as
// nothing. The loop variable is unsigned because isalnum is undefined for negative char values.
bool is_word(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (std::isalnum(c) == 0 && c != '_') return false;
  }
  return true;
}

// Escapes just the quote and the backslash, the two characters that split_header_words treats
// specially inside quotes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string attribute(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + (is_word(value) ? std::string(value) : quoted(value));
}

// Gives the fixed 20-character form that parse_utc reads back: 1798761600 becomes "2027-01-01
// 00:00:00Z".
std::string utc_text(std::int64_t epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &parts);
  return text;
}

// "YYYY-MM-DD hh:mm:ssZ" (a "T" in place of the blank is accepted too).
std::optional<std::int64_t> parse_utc(std::string_view text) {
  if (text.size() != 20 || text[19] != 'Z' || (text[10] != ' ' && text[10] != 'T')) {
    return std::nullopt;
  }
  std::tm parts{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const std::string copy(text);
  // The length and the separators at 10 and 19 are already checked, so %*c can skip either the
  // blank or the "T". Fewer than six numbers read means the text is no date.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%*c%2d:%2d:%2dZ", &year, &month, &day, &hour, &minute,
                  &second) != 6) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0. timegm then reads the fields as UTC, where
  // mktime would shift them by the local time zone.
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&parts));
}

using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Splits the text after "Set-Cookie3:" into cookies, each a list of pairs.
std::vector<Pairs> split_header_words(std::string_view text) {
  std::vector<Pairs> cookies;
  Pairs pairs;
  size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < text.size() && is_blank(text[i])) ++i;
  };
  // Each round consumes at least one character, which guarantees the loop ends on malformed text
  // too.
  while (i < text.size()) {
    skip_blanks();
    if (i >= text.size()) break;
    const char c = text[i];
    if (c != '=' && c != ';' && c != ',') {
      const size_t start = i;
      while (i < text.size() && !is_blank(text[i]) && text[i] != '=' && text[i] != ';' &&
             text[i] != ',')
        ++i;
      std::string name(text.substr(start, i - start));
      std::optional<std::string> value;
      // Looks past blanks with a second index, so "name = value" is read as one pair while a lone
      // word such as "secure" keeps no value. That differs from "name=", whose value is present
      // but empty.
      size_t j = i;
      while (j < text.size() && is_blank(text[j])) ++j;
      if (j < text.size() && text[j] == '=') {
        i = j + 1;
        skip_blanks();
        std::string v;
        // Inside quotes ";" and "," are plain text, so "x\\y;z,=w" stays one value, x\y;z,=w. A
        // backslash takes the next character literally, and a missing closing quote lets the value
        // run to the end of the text.
        if (i < text.size() && text[i] == '"') {
          ++i;
          while (i < text.size() && text[i] != '"') {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            v += text[i++];
          }
          if (i < text.size()) ++i;  // closing quote
        } else {
          // "=" does not end a bare value: a=b=c gives the name a and the value b=c.
          while (i < text.size() && !is_blank(text[i]) && text[i] != ';' && text[i] != ',')
            v += text[i++];
        }
        value = std::move(v);
      }
      pairs.emplace_back(std::move(name), std::move(value));
    } else if (c == ',') {
      ++i;
      // Stray commas add no empty cookie. The clear() matters because a moved-from vector has no
      // specified content.
      if (!pairs.empty()) cookies.push_back(std::move(pairs));
      pairs.clear();
    } else {
      ++i;  // junk between pairs: "=", ";"
    }
  }
  // The last cookie has no comma after it, so it is added here. Text of separators only, such as
  // "; ;", yields no cookies at all.
  if (!pairs.empty()) cookies.push_back(std::move(pairs));
  return cookies;
}

// The first pair is the cookie's own name and value, whatever it is called; attributes are
// recognised from the second pair on. Without a non-empty domain there is no cookie.
std::optional<StoredCookie> cookie_from_pairs(const Pairs& pairs) {
  if (pairs.empty() || pairs[0].first.empty()) return std::nullopt;
  StoredCookie cookie;
  cookie.name = pairs[0].first;
  cookie.value = pairs[0].second.value_or("");
  bool has_domain = false;
  std::optional<std::string> expires;
  bool discard = false;
  for (size_t k = 1; k < pairs.size(); ++k) {
    // Lower-casing the key accepts "Path" and "HttpOnly" alike. If an attribute is repeated the
    // last one counts, and unknown ones such as path_spec or version are passed over.
    const std::string key = lower_ascii(pairs[k].first);
    const std::string value = pairs[k].second.value_or("");
    if (key == "domain") {
      cookie.domain = value;
      has_domain = !value.empty();
    } else if (key == "path") {
      cookie.path = value.empty() ? "/" : value;
    } else if (key == "secure") {
      // Presence alone sets the flag, so "HttpOnly=None" below also counts as HttpOnly.
      cookie.secure = true;
    } else if (key == "httponly") {
      cookie.http_only = true;
    } else if (key == "expires") {
      expires = value;
    } else if (key == "discard") {
      discard = true;
    }
  }
  if (!has_domain) return std::nullopt;
  // Decided after the loop so that discard wins over expires in either order. A date that
  // parse_utc refuses leaves the cookie session-only instead of dropping it.
  if (expires && !discard) cookie.expires = parse_utc(*expires);
  return cookie;
}

}  // namespace

std::optional<StoredCookie> cookie_from_netscape(std::string_view line) {
  StoredCookie cookie;
  // Must come before the comment test: an HttpOnly line also starts with "#" and would otherwise
  // be skipped as a comment.
  if (line.substr(0, kHttpOnlyPrefix.size()) == kHttpOnlyPrefix) {
    cookie.http_only = true;
    line.remove_prefix(kHttpOnlyPrefix.size());
  } else if (!line.empty() && line[0] == '#') {
    return std::nullopt;
  }
  const auto fields = split(line, '\t');
  // split keeps empty fields, so a cookie with an empty value still has seven. A tab inside the
  // value would make eight, and the line is refused.
  if (fields.size() != 7 || fields[0].empty() || fields[5].empty()) return std::nullopt;
  cookie.domain = std::string(fields[0]);
  // Field 1 says whether subdomains match. StoredCookie carries that as a leading dot, so adding
  // it here lets netscape_line restore the flag and same_slot match both spellings.
  if (fields[1] == "TRUE" && cookie.domain[0] != '.') cookie.domain = "." + cookie.domain;
  cookie.path = fields[2].empty() ? "/" : std::string(fields[2]);
  cookie.secure = fields[3] == "TRUE";
  try {
    // stoll throws when no number can be read or it does not fit, and the line is then refused.
    // Zero is the mark for a session-only cookie, so expires stays unset.
    const long long expires = std::stoll(std::string(fields[4]));
    if (expires != 0) cookie.expires = expires;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  cookie.name = std::string(fields[5]);
  cookie.value = std::string(fields[6]);
  return cookie;
}

// The inverse of cookie_from_netscape: the subdomain flag is derived from the domain's leading
// dot, and a missing expiry is written as 0. Nothing is escaped, since the fields are separated by
// tabs alone.
std::string netscape_line(const StoredCookie& cookie) {
  const bool domain_cookie = !cookie.domain.empty() && cookie.domain[0] == '.';
  std::ostringstream out;
  out << (cookie.http_only ? kHttpOnlyPrefix : "") << cookie.domain << '\t'
      << (domain_cookie ? "TRUE" : "FALSE") << '\t' << cookie.path << '\t'
      << (cookie.secure ? "TRUE" : "FALSE") << '\t' << cookie.expires.value_or(0) << '\t'
      << cookie.name << '\t' << cookie.value;
  return out.str();
}

std::string lwp_text(const std::vector<StoredCookie>& cookies) {
  std::string text(kMagic);
  text += '\n';
  for (const StoredCookie& cookie : cookies) {
    // The name and value must stay first, because cookie_from_pairs takes the first pair as the
    // cookie itself.
    std::vector<std::string> parts{attribute(cookie.name, cookie.value),
                                   attribute("path", cookie.path),
                                   attribute("domain", cookie.domain), "path_spec"};
    if (!cookie.domain.empty() && cookie.domain[0] == '.') parts.emplace_back("domain_dot");
    if (cookie.secure) parts.emplace_back("secure");
    // Exactly one of expires and discard is written, so reading back never has to choose between
    // them.
    if (cookie.expires) {
      parts.push_back(attribute("expires", utc_text(*cookie.expires)));
    } else {
      parts.emplace_back("discard");
    }
    if (cookie.http_only) parts.emplace_back("HttpOnly");
    parts.emplace_back("version=0");
    text += "Set-Cookie3: ";
    for (size_t k = 0; k < parts.size(); ++k) text += (k == 0 ? "" : "; ") + parts[k];
    text += '\n';
  }
  return text;
}

std::optional<std::vector<StoredCookie>> parse_lwp(std::string_view text) {
  auto lines = split(text, '\n');
  for (auto& line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  // The first 13 characters are "#LWP-Cookies-", so the version number after them is not checked.
  if (lines.empty() || lines[0].find(kMagic.substr(0, 13)) == std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<StoredCookie> cookies;
  for (size_t k = 1; k < lines.size(); ++k) {
    std::string_view line = lines[k];
    if (line.substr(0, kLinePrefix.size()) != kLinePrefix) continue;
    line.remove_prefix(kLinePrefix.size());
    const auto groups = split_header_words(line);
    // One bad cookie line refuses the whole text, rather than returning a jar that silently lacks
    // some cookies. Lines without the prefix, such as comments, were skipped above.
    if (groups.empty()) return std::nullopt;
    for (const Pairs& pairs : groups) {
      auto cookie = cookie_from_pairs(pairs);
      if (!cookie) return std::nullopt;
      cookies.push_back(std::move(*cookie));
    }
  }
  return cookies;
}

// A missing and a malformed file look the same to the caller, so saving after such a load replaces
// the malformed text.
std::vector<StoredCookie> load_cookie_file(const std::filesystem::path& path) {
  const auto text = read_file(path);
  if (!text) return {};
  auto cookies = parse_lwp(*text);
  return cookies ? std::move(*cookies) : std::vector<StoredCookie>{};
}

void save_cookie_file(const std::filesystem::path& path, const std::vector<StoredCookie>& cookies) {
  // Cleanup and write share this prefix; if they differed, the cleanup would not find the
  // temporaries of earlier saves.
  constexpr std::string_view kTempPrefix = ".playmetrics-cookies-";
  // A save killed part way leaves a temporary holding session cookies.
  remove_abandoned_temporaries(path.parent_path(), kTempPrefix);
  atomic_write(path, lwp_text(cookies), kTempPrefix);
}

}  // namespace orvane
