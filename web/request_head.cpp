// Beast parses the request line and the fields and decides the framing
// (Content-Length, Transfer-Encoding). Before it sees the head, one pass over
// the bytes refuses what Beast would accept or report too vaguely (NUL, bare
// CR, folded lines) and rewrites bare-LF line endings to CRLF and drops blank
// lines before the request line, both of which Beast refuses and older
// clients send.
#include "web/request_head.h"

#include <array>
#include <boost/beast/http/error.hpp>
#include <limits>
#include <variant>

#include "common/text.h"

namespace orvane {
namespace {

namespace http = boost::beast::http;

// The headers a request may carry once: a second one could make two readers
// of the same request (the trust check, the framing) disagree.
constexpr std::array<std::string_view, 5> kSingleHeaders = {"host", "origin", "content-length",
                                                            "transfer-encoding", "sec-fetch-site"};

ParsedHead refuse(int status, std::string text) {
  ParsedHead parsed;
  parsed.error_status = status;
  parsed.error_text = std::move(text);
  return parsed;
}

// The head with CRLF line endings and no blank lines before the request
// line, or the refusal.
std::variant<std::string, ParsedHead> normalized(std::string_view head) {
  std::string out;
  out.reserve(head.size() + 64);
  bool request_line_seen = false;
  std::size_t at = 0;
  while (at < head.size()) {
    auto end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return refuse(400, "Bad request syntax");
    if (line.find('\r') != std::string_view::npos) return refuse(400, "Bad header line");
    if (!request_line_seen) {
      if (line.empty()) continue;
      request_line_seen = true;
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      return refuse(400, "Bad header folding");
    }
    out += line;
    out += "\r\n";
  }
  return out;
}

// Beast refuses every version but 1.x alike; a well-formed later version
// ("HTTP/2.0") is told apart from a malformed one.
ParsedHead version_refusal(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::string_view version = line.substr(line.rfind(' ') + 1);
  const bool well_formed = version.size() == 8 && version.starts_with("HTTP/") &&
                           version[5] >= '0' && version[5] <= '9' && version[6] == '.' &&
                           version[7] >= '0' && version[7] <= '9';
  if (well_formed && version[5] >= '2') return refuse(505, "Invalid HTTP version");
  return refuse(400, "Bad request version");
}

ParsedHead beast_refusal(const boost::beast::error_code& ec, std::string_view head) {
  if (ec == http::error::bad_version) return version_refusal(head);
  if (ec == http::error::header_limit) return refuse(431, "Request header too large");
  if (ec == http::error::bad_field || ec == http::error::bad_value ||
      ec == http::error::bad_line_ending) {
    return refuse(400, "Bad header line");
  }
  return refuse(400, "Bad request syntax");
}

}  // namespace

std::optional<std::size_t> HeadScanner::scan(std::string_view received) {
  while (!end_) {
    const auto line_end = received.find('\n', searched_);
    if (line_end == std::string_view::npos) {
      searched_ = received.size();
      return std::nullopt;
    }
    std::string_view line = received.substr(line_start_, line_end - line_start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      seen_request_line_ = true;
    } else if (seen_request_line_) {
      end_ = line_end + 1;
    }
    line_start_ = searched_ = line_end + 1;
  }
  return end_;
}

std::optional<std::size_t> find_head_end(std::string_view buffer) {
  return HeadScanner().scan(buffer);
}

ParsedHead parse_request_head(std::string_view head, HeadParser& parser) {
  if (head.size() > kMaxHeadBytes) return refuse(431, "Request header too large");
  auto text = normalized(head);
  if (auto* refusal = std::get_if<ParsedHead>(&text)) return std::move(*refusal);
  const std::string& bytes = std::get<std::string>(text);

  parser.eager(false);
  // The normalized head may be a little longer than the limit checked above.
  parser.header_limit(static_cast<std::uint32_t>(2 * kMaxHeadBytes));
  // The body limit is set once a route has said how much it reads.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::beast::error_code ec;
  const std::size_t used = parser.put(boost::asio::buffer(bytes), ec);
  if (ec) return beast_refusal(ec, bytes);
  if (!parser.is_header_done() || used != bytes.size()) return refuse(400, "Bad request syntax");

  const auto& message = parser.get();
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  request.query = question == std::string::npos ? "" : request.target.substr(question + 1);
  std::array<int, kSingleHeaders.size()> seen{};
  for (const auto& field : message) {
    if (request.headers.size() == kMaxHeaderLines) return refuse(431, "Too many headers");
    const std::string name(field.name_string());
    const std::string lower = lower_ascii(name);
    for (std::size_t i = 0; i < kSingleHeaders.size(); ++i) {
      if (lower == kSingleHeaders[i] && ++seen[i] > 1) return refuse(400, "Duplicate header");
    }
    request.headers.emplace_back(name, std::string(trim_http(field.value())));
  }
  if (seen[2] > 0 && seen[3] > 0) return refuse(400, "Bad request syntax");
  ParsedHead parsed;
  parsed.request = std::move(request);
  return parsed;
}

}  // namespace orvane
