// A deliberately small parser: the local app only needs the request line and
// the headers; bodies are read by exact Content-Length, never chunked.
#include "web/request_parser.h"
#include "common/text.h"

#include <vector>

namespace orvane {
namespace {


// Splits off lines; each without its "\n" and an "\r" before it.
std::vector<std::string_view> split_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  // A newline at the very end adds no further line: "a\r\n\r\n" gives "a" and "". The results are
  // views into `head`, so its bytes must outlive them.
  while (at < head.size()) {
    auto end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The set is searched as a string_view, which leaves out the literal's closing NUL, so a NUL byte
// is refused like the other control characters.
bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

ParsedHead refuse(int status, std::string text) {
  ParsedHead parsed;
  parsed.error_status = status;
  parsed.error_text = std::move(text);
  return parsed;
}

// "HTTP/1.0", "HTTP/1.1": 0; a later major version: 505; anything else: 400.
int check_version(std::string_view version) {
  if (!version.starts_with("HTTP/")) return 400;
  version.remove_prefix(5);
  const auto dot = version.find('.');
  // Both sides of the first dot need at least one digit; a second dot, as in "1.1.1", fails the
  // digit check below.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == version.size()) return 400;
  for (std::size_t i = 0; i < version.size(); ++i) {
    if (i != dot && (version[i] < '0' || version[i] > '9')) return 400;
  }
  // Leading zeros are skipped and the major version is compared as text, so a long run of digits
  // cannot overflow: "01.1" passes as 1, "10.0" gives 505.
  const auto major = version.substr(0, dot).find_first_not_of('0');
  if (major == std::string_view::npos) return 400;  // HTTP/0.x
  return version.substr(major, dot - major) == "1" ? 0 : 505;
}

}  // namespace

// A blank line ends the head only after a non-blank one, matching the skip in parse_request_head:
// "\r\nGET / HTTP/1.1\r\n\r\n" gives 20, not 2. No position is kept between calls; each scans
// `buffer` from its start.
std::optional<std::size_t> find_head_end(std::string_view buffer) {
  std::size_t at = 0;
  bool seen_request_line = false;
  while (at < buffer.size()) {
    const auto end = buffer.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = buffer.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (seen_request_line) return end + 1;
    } else {
      seen_request_line = true;
    }
    at = end + 1;
  }
  return std::nullopt;
}

ParsedHead parse_request_head(std::string_view head) {
  if (head.size() > kMaxHeadBytes) return refuse(431, "Request header too large");
  auto lines = split_lines(head);
  std::size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  if (first == lines.size()) return refuse(400, "Bad request syntax");

  const std::string_view request_line = lines[first];
  const auto sp1 = request_line.find(' ');
  // A missing first space makes `sp2` npos as well, so one test covers both, and a third space is
  // refused with them. In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, and the target is the
  // 6 bytes between.
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || request_line.find(' ', sp2 + 1) != std::string_view::npos) {
    return refuse(400, "Bad request syntax");
  }
  const std::string_view method = request_line.substr(0, sp1);
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = request_line.substr(sp2 + 1);
  if (method.empty() || target.empty()) return refuse(400, "Bad request syntax");
  for (char c : method) {
    if (!is_token_char(c)) return refuse(400, "Bad request syntax");
  }
  // Unsigned matters here: bytes from 0x80 up are let through, while as signed chars they would be
  // negative and refused as below 0x20.
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7f) return refuse(400, "Bad request syntax");
  }
  if (const int status = check_version(version); status != 0) {
    return refuse(status, status == 505 ? "Invalid HTTP version" : "Bad request version");
  }

  HttpRequest request;
  request.method = std::string(method);
  request.target = std::string(target);
  // Only the first "?" splits: "/a?b?c" gives the path "/a" and the query "b?c". Without one, npos
  // makes substr take the whole target as the path.
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  request.query =
      question == std::string_view::npos ? "" : std::string(target.substr(question + 1));

  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return refuse(400, "Bad header folding");
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return refuse(400, "Bad header line");
    const std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!is_token_char(c)) return refuse(400, "Bad header line");
    }
    // Checked before adding, so the 100th header is still kept and the 101st is refused.
    if (request.headers.size() == kMaxHeaderLines) return refuse(431, "Too many headers");
    // The first colon alone separates, so "Host: a:80" keeps "a:80" as its value. Name and value
    // are copied, as `line` only points into `head`.
    request.headers.emplace_back(std::string(name), std::string(trim_http(line.substr(colon + 1))));
  }
  ParsedHead parsed;
  parsed.request = std::move(request);
  return parsed;
}

}  // namespace orvane
