// Reading an HTTP/1.x request head with Beast's parser, strictly: what the
// app's handlers see is a head every part of which was checked.
//
// `HeadScanner` (and `find_head_end`, its one-shot form) frames the head:
// lines end in "\r\n" or "\n", blank lines before the request line are
// skipped; bytes that arrive in pieces are each looked at once. `parse_request_head` then refuses,
// with a plain-text answer and before any route runs:
//   - a head over `kMaxHeadBytes` or with more than `kMaxHeaderLines` headers
//     (431);
//   - a NUL or a CR not followed by LF anywhere in the head, a folded header
//     line (one starting with a blank), a malformed request line, method,
//     target, header name or value (400);
//   - a version other than "HTTP/1.0" or "HTTP/1.1": "HTTP/<digit>.<digit>"
//     with a later major version gives 505, anything else ("HTTP/01.1",
//     "HTTP/1.10") 400;
//   - a Content-Length that is not a plain number, a Content-Length together
//     with a Transfer-Encoding, or a second Host, Origin, Content-Length,
//     Transfer-Encoding or Sec-Fetch-Site (400).
// On success the parser holds the head (ready to read the body with
// `BodyParser`, see web/exchange.h) and the request has the method, target,
// path, query and headers (names as sent, values without surrounding blanks).
// Pure; thread-safe.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_message.h"
#include "web/growing_body.h"

namespace orvane {

inline constexpr std::size_t kMaxHeadBytes = 65536;
inline constexpr std::size_t kMaxHeaderLines = 100;

using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
// The body's memory grows with the bytes received (web/growing_body.h).
using BodyParser = boost::beast::http::request_parser<GrowingBody>;

// Finds the end of a head that arrives in pieces. Each call is given the
// bytes received so far (what an earlier call was given, unchanged, and what
// came since) and looks only at the new ones, so a head read a byte at a time
// costs time linear in its size. One scanner per head.
class HeadScanner {
 public:
  // The offset just past the blank line ending the head, or std::nullopt
  // when `received` does not hold a whole head yet.
  std::optional<std::size_t> scan(std::string_view received);

 private:
  std::size_t line_start_ = 0;  // where the line not yet ended begins
  std::size_t searched_ = 0;    // bytes before this hold no line end of that line
  bool seen_request_line_ = false;
  std::optional<std::size_t> end_;
};

// HeadScanner::scan over one whole buffer.
std::optional<std::size_t> find_head_end(std::string_view buffer);

struct ParsedHead {
  std::optional<HttpRequest> request;  // set on success (body empty)
  int error_status = 0;                // else the status of the refusal
  std::string error_text;              // and its plain-text body
};

// Parses a whole head (as delimited by find_head_end) into `parser`, which
// must be fresh.
ParsedHead parse_request_head(std::string_view head, HeadParser& parser);

}  // namespace orvane
