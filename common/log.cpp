/*
 * Writes each message as one newline-ended line, prefixed on standard error and bare on standard
 * output.
 */
#include "common/log.h"

#include <cstdio>
#include <string>

#include "common/env.h"

namespace orvane {

void log_line(std::string_view text) {
  std::string line = "[playmetrics-mcp] ";
  line.append(text);
  line += '\n';
  // The length is passed explicitly, so a zero byte inside the text doesn't cut the line short.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void debug_line(std::string_view text) { log_line(text); }

bool debug_enabled() { return env::get_or("PLAYMETRICS_DEBUG") == "1"; }

void console_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace orvane
