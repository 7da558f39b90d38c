// Time stamps, local dates and the clock seam.
//
// Time stamps are UTC "YYYY-MM-DDTHH:MM:SSZ"; dates "YYYY-MM-DD". The computer's
// zone is the one localtime_r uses (honours TZ).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// The clock every piece of logic asks for "now". Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;  // seconds since the epoch, with fractions
};

class SystemClock final : public Clock {
 public:
  double now() const override;
};

// A settable clock for tests.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double start = 1767225600.0) : now_(start) {}
  double now() const override { return now_; }
  void set(double t) { now_ = t; }
  void advance(double seconds) { now_ += seconds; }

 private:
  double now_;
};

// The process-wide system clock.
const Clock& system_clock();

// Epoch seconds -> "YYYY-MM-DDTHH:MM:SSZ", fractions dropped (floor).
std::string iso(double epoch_seconds);

// The local date of `clock.now()`.
std::string today(const Clock& clock = system_clock());

// The local date of the instant `days` * 86400 s from now.
std::string date_plus(double days, const Clock& clock = system_clock());

// Local date "YYYY-MM-DD" of an epoch instant in the computer's zone.
std::string local_date(double epoch_seconds);

// Parses "YYYY-MM-DDTHH:MM:SSZ" exactly; returns false on any other text.
bool parse_iso(const std::string& text, std::int64_t& epoch_seconds);

// True when year-month-day is a day of the (proleptic) Gregorian calendar:
// month 1..12, day 1..the month's length, leap years included.
bool valid_civil_date(int year, int month, int day);

// A real calendar date written exactly as "YYYY-MM-DD" (years 0001 to 9999)
// as the number YYYYMMDD, which orders like the dates; 0 for any other text.
int date_number(std::string_view text);

// Days from 1970-01-01 to a valid civil date (negative before it).
std::int64_t days_from_civil(int year, int month, int day);

}  // namespace orvane
