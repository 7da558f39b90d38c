// A small strptime for the fixed UTC forms the service uses. Only the
// directives the tools need are supported; the whole text must match.
#include "playmetrics_mcp/tool_time.h"

#include <cctype>

#include "common/time_util.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/tool_args.h"

namespace orvane {
namespace {

// Reads min..max digits at `pos`; false when fewer than `min` digits.
bool read_number(std::string_view text, std::size_t& pos, int min, int max, int& out) {
  // Stops after max digits and leaves any further digits for the next part of the format. pos has
  // moved even when the result is false, so the caller has to give up at that point.
  int count = 0;
  out = 0;
  while (count < max && pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    out = out * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  return count >= min;
}

}  // namespace

std::optional<std::int64_t> parse_utc(std::string_view text, std::string_view format) {
  // Fields without a directive keep these values, so a format with only a date gives midnight.
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::size_t pos = 0;
  for (std::size_t f = 0; f < format.size(); ++f) {
    // A % at the very end of the format has no directive after it and is matched as a literal
    // character.
    if (format[f] != '%' || f + 1 >= format.size()) {
      if (pos >= text.size() || text[pos] != format[f]) return std::nullopt;
      ++pos;
      continue;
    }
    const char directive = format[++f];
    bool ok = false;
    switch (directive) {
      case 'Y':
        ok = read_number(text, pos, 4, 4, year);
        break;
      case 'm':
        ok = read_number(text, pos, 1, 2, month) && month >= 1 && month <= 12;
        break;
      case 'd':
        // A coarse check only; the length of the month is checked once all fields are read.
        ok = read_number(text, pos, 1, 2, day) && day >= 1 && day <= 31;
        break;
      case 'H':
        ok = read_number(text, pos, 1, 2, hour) && hour <= 23;
        break;
      case 'M':
        ok = read_number(text, pos, 1, 2, minute) && minute <= 59;
        break;
      case 'S':
        // Seconds 60 and 61 are accepted and carry over in the sum below: 23:59:60 gives 00:00:00
        // of the next day.
        ok = read_number(text, pos, 1, 2, second) && second <= 61;
        break;
      default:
        return std::nullopt;
    }
    if (!ok) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  if (!valid_civil_date(year, month, day)) return std::nullopt;
  // For example, 1970-01-02 01:00:00 is 1 * 86400 + 3600 = 90000.
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

json iso_minus_minutes(const std::string& start, const json& minutes) {
  std::int64_t whole = 0;
  try {
    // Null, arrays and objects give null here, before any conversion is tried.
    if (!minutes.is_number() && !minutes.is_string() && !minutes.is_boolean()) return nullptr;
    whole = int_value(minutes, "arrival_minutes");
  } catch (const ApiError&) {
    return nullptr;
  }
  if (start.empty() || whole == 0) return nullptr;
  // A format must match the whole text, so at most one of these fits and their order doesn't
  // affect the result.
  for (const char* format : {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S"}) {
    if (auto epoch = parse_utc(start, format)) {
      // A start of 10:00:00 with 45 minutes gives 09:15:00; negative minutes give a later time.
      return iso(static_cast<double>(*epoch - whole * 60));
    }
  }
  return nullptr;
}

std::int64_t date_to_unix(std::string_view text) {
  for (const char* format : {"%Y-%m-%d", "%Y-%m-%dT%H:%M:%SZ"}) {
    if (auto epoch = parse_utc(text, format)) return *epoch;
  }
  return 0;
}

}  // namespace orvane
