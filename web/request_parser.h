// Parsing of an HTTP/1.x request head (request line and header lines), on
// bytes only: no sockets, no allocation beyond the result. Lines end in
// "\r\n" or "\n"; blank lines before the request line are skipped.
//
// The head is refused with a plain-text answer when the request line is not
// "METHOD SP target SP HTTP/1.x" (400; a version of 2 or more gives 505), a
// header line has no ":" or an empty or blank-containing name, or a header line
// begins with a blank (obsolete folding) (400), or there are more than
// `kMaxHeaderLines` headers or the head exceeds `kMaxHeadBytes` (431).
// Header values are kept with surrounding blanks removed and names as sent.
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_message.h"

namespace orvane {

inline constexpr std::size_t kMaxHeadBytes = 65536;
inline constexpr std::size_t kMaxHeaderLines = 100;

// The offset just past the blank line ending the head, or std::nullopt when
// `buffer` does not hold a whole head yet.
std::optional<std::size_t> find_head_end(std::string_view buffer);

struct ParsedHead {
  std::optional<HttpRequest> request;  // set on success (body empty)
  int error_status = 0;                // else the status of the refusal
  std::string error_text;              // and its plain-text body
};

// Parses a whole head (as delimited by find_head_end).
ParsedHead parse_request_head(std::string_view head);

}  // namespace orvane
