// Script tags are found by plain scanning: "<script", then the tag's text up
// to ">", then its src attribute (quoted or not). A miss only means one script
// fewer to read, so nothing more than this is needed.
#include "app/firebase_key.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "playmetrics_mcp/constants.h"

namespace orvane {
namespace {

constexpr std::string_view kKeyPrefix = "AIza";
constexpr std::size_t kKeyTail = 35;

bool key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// Characters allowed in a script address we will request.
bool plain_url_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("-._~/?=&%+,;:@!$*()").find(c) != std::string_view::npos;
}

std::optional<std::string> src_of(std::string_view tag) {
  const std::string lower = lower_ascii(tag);
  std::size_t at = 0;
  while ((at = lower.find("src", at)) != std::string::npos) {
    const bool starts_word =
        at > 0 && (std::isspace(static_cast<unsigned char>(lower[at - 1])) != 0);
    std::size_t pos = at + 3;
    while (pos < lower.size() && std::isspace(static_cast<unsigned char>(lower[pos]))) ++pos;
    if (!starts_word || pos >= lower.size() || lower[pos] != '=') {
      at += 3;
      continue;
    }
    ++pos;
    while (pos < lower.size() && std::isspace(static_cast<unsigned char>(lower[pos]))) ++pos;
    if (pos >= tag.size()) return std::nullopt;
    std::size_t end;
    if (tag[pos] == '"' || tag[pos] == '\'') {
      end = tag.find(tag[pos], pos + 1);
      if (end == std::string_view::npos) return std::nullopt;
      ++pos;
    } else {
      end = pos;
      while (end < tag.size() && std::isspace(static_cast<unsigned char>(tag[end])) == 0) ++end;
    }
    return std::string(trim(tag.substr(pos, end - pos)));
  }
  return std::nullopt;
}

// The absolute address of `src` when it stays on `origin`.
std::optional<std::string> resolve(const std::string& src, const std::string& origin) {
  if (src.empty() || !std::all_of(src.begin(), src.end(), plain_url_char)) return std::nullopt;
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  std::string url;
  if (src.rfind("//", 0) == 0) {
    url = origin.substr(0, scheme_end + 1) + src;
  } else if (src.find("://") != std::string::npos) {
    url = src;
  } else if (src[0] == '/') {
    url = origin + src;
  } else if (src.find(':') == std::string::npos || src.find(':') > src.find('/')) {
    url = origin + "/" + src;
  } else {
    return std::nullopt;  // data:, javascript: and other schemes
  }
  const std::string prefix = origin + "/";
  if (lower_ascii(url.substr(0, prefix.size())) != lower_ascii(prefix)) return std::nullopt;
  return url;
}

}  // namespace

std::optional<std::string> firebase_key_in(std::string_view text) {
  std::size_t at = 0;
  while ((at = text.find(kKeyPrefix, at)) != std::string_view::npos) {
    const std::size_t end = at + kKeyPrefix.size() + kKeyTail;
    const bool alone_before = at == 0 || !key_char(text[at - 1]);
    bool tail_ok = end <= text.size() && (end == text.size() || !key_char(text[end]));
    for (std::size_t i = at + kKeyPrefix.size(); tail_ok && i < end; ++i)
      tail_ok = key_char(text[i]);
    if (alone_before && tail_ok) return std::string(text.substr(at, end - at));
    at += kKeyPrefix.size();
  }
  return std::nullopt;
}

std::vector<std::string> same_origin_scripts(std::string_view page, const std::string& origin) {
  std::vector<std::string> scripts;
  const std::string lower = lower_ascii(page);
  std::size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    const std::size_t close = lower.find('>', at);
    if (close == std::string::npos) break;
    if (auto src = src_of(page.substr(at + 7, close - at - 7))) {
      if (auto url = resolve(*src, origin);
          url && std::find(scripts.begin(), scripts.end(), *url) == scripts.end()) {
        scripts.push_back(*url);
      }
    }
    at = close;
  }
  return scripts;
}

std::optional<std::string> find_firebase_key(HttpTransport& transport, const std::string& origin,
                                             const KeySearchLimits& limits, const Clock& clock) {
  const double deadline = clock.now() + limits.total_seconds;
  // The body of a 200 answer, or nothing (error answer, time-out, too large).
  auto fetch = [&](const std::string& url) -> std::optional<std::string> {
    const double left = std::min(limits.request_seconds, deadline - clock.now());
    if (left <= 0.05) return std::nullopt;
    try {
      HttpResult answer = transport.send("GET", url, {{"Accept", "*/*"}}, "", left);
      if (answer.status != 200 || answer.body.size() > limits.max_bytes) return std::nullopt;
      return std::move(answer.body);
    } catch (const HttpTransportError&) {
      return std::nullopt;
    }
  };

  const auto page = fetch(origin + "/");
  if (!page) return std::nullopt;
  if (auto key = firebase_key_in(*page)) return key;
  std::vector<std::string> scripts = same_origin_scripts(*page, origin);
  if (scripts.size() > limits.max_scripts) scripts.resize(limits.max_scripts);
  for (const std::string& url : scripts) {
    if (clock.now() >= deadline) break;
    if (const auto script = fetch(url)) {
      if (auto key = firebase_key_in(*script)) return key;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_web_app_key() {
  CurlTransport transport(false);
  const KeySearchLimits limits;
  transport.set_max_body_bytes(limits.max_bytes);
  return find_firebase_key(transport, APP_ORIGIN(), limits);
}

}  // namespace orvane
