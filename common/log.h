// The service layer's log lines: "[playmetrics-mcp] " + parts joined by blanks,
// one line on the error stream, flushed. `debug` writes only while
// PLAYMETRICS_DEBUG is exactly "1" (read at each call). Never log credentials.
// Thread-safe: each line is written with one call.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace orvane {

void log_line(std::string_view text);
void debug_line(std::string_view text);
bool debug_enabled();

namespace detail {
template <typename... Parts>
std::string join_parts(const Parts&... parts) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " ") << parts, first = false), ...);
  return out.str();
}
}  // namespace detail

template <typename... Parts>
void log(const Parts&... parts) {
  log_line(detail::join_parts(parts...));
}

template <typename... Parts>
void debug(const Parts&... parts) {
  if (debug_enabled()) debug_line(detail::join_parts(parts...));
}

// Console lines (start-up, background runs): standard output, flushed.
void console_line(std::string_view text);

}  // namespace orvane
