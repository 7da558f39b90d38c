/*
 * Converts between epoch seconds, UTC time stamps, local dates and day counts. Output goes through
 * gmtime_r or localtime_r, while input is checked for its fixed shape, then for digits, then
 * against the calendar with valid_civil_date. The order matters, since each step relies on the one
 * before it. Functions that need the present time take it from the Clock they are given.
 */
#include "common/time_util.h"

#include <date/date.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace orvane {

double SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

const Clock& system_clock() {
  // Built on the first call; the language makes that initialisation safe when several threads
  // arrive at once.
  static const SystemClock clock;
  return clock;
}

std::string iso(double epoch_seconds) {
  // A bare cast rounds toward zero, so -0.5 would become 0; floor gives -1, which prints as
  // 1969-12-31T23:59:59Z.
  const auto t = static_cast<std::time_t>(std::floor(epoch_seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string local_date(double epoch_seconds) {
  const auto t = static_cast<std::time_t>(std::floor(epoch_seconds));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string today(const Clock& clock) { return local_date(clock.now()); }

std::string date_plus(double days, const Clock& clock) {
  return local_date(clock.now() + days * 86400.0);
}

bool parse_iso(const std::string& text, std::int64_t& epoch_seconds) {
  // The length test comes first so that the fixed positions read after it exist.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  // With digits ensured here, std::stoi below cannot throw or accept a sign or blank, as it would
  // for "+026".
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (text[static_cast<std::size_t>(i)] < '0' || text[static_cast<std::size_t>(i)] > '9') {
      return false;
    }
  }
  auto num = [&](std::size_t pos, std::size_t len) { return std::stoi(text.substr(pos, len)); };
  const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
            s = num(17, 2);
  if (!valid_civil_date(y, mo, d) || h > 23 || mi > 59 || s > 59) return false;
  // Written only on success, so a refused text leaves the caller's value alone. For 2026-01-01 at
  // midnight it is 20454 * 86400 = 1767225600.
  epoch_seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

namespace {

date::year_month_day civil(int year, int month, int day) {
  return date::year_month_day{date::year{year}, date::month{static_cast<unsigned>(month)},
                              date::day{static_cast<unsigned>(day)}};
}

}  // namespace

bool valid_civil_date(int year, int month, int day) {
  // date::month and date::day keep only a byte: range-check before narrowing.
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  return civil(year, month, day).ok();
}

int date_number(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return 0;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return 0;
  }
  auto number = [&](int from, int to) {
    int n = 0;
    for (int i = from; i < to; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  const int year = number(0, 4), month = number(5, 7), day = number(8, 10);
  // Year 0 passes the calendar check, so it is refused here.
  if (year < 1 || !valid_civil_date(year, month, day)) return 0;
  return year * 10000 + month * 100 + day;
}

std::int64_t days_from_civil(int year, int month, int day) {
  // The date must already be valid; no check is made here.
  return date::sys_days{civil(year, month, day)}.time_since_epoch().count();
}

}  // namespace orvane
