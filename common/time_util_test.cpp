/*
 * Pins down the time helpers with fixed instants and tables of good and bad dates. Local dates
 * depend on the process-wide TZ variable, so the test that needs a zone sets it through a guard
 * that restores the earlier state when the test ends. The current time comes from a FakeClock,
 * which keeps the results independent of the day of the run.
 */
#include "common/time_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/env.h"

namespace orvane {
namespace {

// Sets TZ for one test (the computer's zone is what localtime_r uses).
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // The value is copied before setenv runs, because changing the variable may invalidate the
    // pointer getenv returned.
    const char* old = std::getenv("TZ");
    if (old) old_ = old;
    had_ = old != nullptr;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Restoring tells an unset TZ from an empty one, and tzset makes the C library read the result.
  ~ZoneGuard() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(TimeUtil, IsoDropsFractions) {
  EXPECT_EQ(iso(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso(1767225600.999), "2026-01-01T00:00:00Z");
  EXPECT_EQ(iso(951782400), "2000-02-29T00:00:00Z");
}

TEST(TimeUtil, LocalDatesHonourTz) {
  ZoneGuard zone("America/Chicago");
  FakeClock clock(1767229200);  // 2026-01-01T01:00:00Z = Dec 31, 19:00 in Chicago
  EXPECT_EQ(today(clock), "2025-12-31");
  EXPECT_EQ(date_plus(1, clock), "2026-01-01");
  // Half a day back is 07:00 on the same Chicago date; a whole day back reaches December 30.
  EXPECT_EQ(date_plus(-0.5, clock), "2025-12-31");
  EXPECT_EQ(date_plus(-1, clock), "2025-12-30");
}

TEST(TimeUtil, ParseIsoExactForm) {
  std::int64_t t = 0;
  ASSERT_TRUE(parse_iso("2026-01-01T00:00:00Z", t));
  EXPECT_EQ(t, 1767225600);
  ASSERT_TRUE(parse_iso("2000-02-29T23:59:59Z", t));
  EXPECT_EQ(iso(static_cast<double>(t)), "2000-02-29T23:59:59Z");
  for (const char* bad :
       {"2026-01-01T00:00:00", "2026-01-01 00:00:00Z", "2026-02-30T00:00:00Z",
        "2026-01-01T24:00:00Z", "2026-01-01T00:00:00.5Z", "x026-01-01T00:00:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_iso(bad, t));
  }
}

// Leading zeros vanish in the number, so year 1 gives 10101, still above the 0 that means no date.
TEST(TimeUtil, DateNumberOnlyForExactRealDates) {
  const std::pair<const char*, int> rows[] = {
      {"2026-03-07", 20260307}, {"0001-01-01", 10101}, {"2024-02-29", 20240229}, {"2026-02-29", 0},
      {"0000-01-01", 0},        {"2026-3-07", 0},      {"2026-03-07 ", 0},       {"2026/03/07", 0},
      {"2026-03-0x", 0},        {"+026-03-07", 0},     {"2026-13-01", 0},        {"", 0},
  };
  for (const auto& [text, number] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(date_number(text), number);
  }
}

TEST(TimeUtil, CivilDates) {
  struct Row {
    int y, m, d;
    bool valid;
    std::int64_t days;
  };
  // 257 is 1 modulo 256, so those rows would pass as month or day 1 if the value were narrowed
  // before its range check.
  const Row rows[] = {
      {1970, 1, 1, true, 0},       {2000, 2, 29, true, 11016}, {1900, 2, 29, false, 0},
      {2024, 2, 29, true, 19782},  {2026, 2, 29, false, 0},    {2026, 4, 31, false, 0},
      {2026, 12, 31, true, 20818}, {1969, 12, 31, true, -1},   {2026, 13, 1, false, 0},
      {2026, 0, 10, false, 0},     {2026, 1, 0, false, 0},     {2026, 1, 257, false, 0},
      {2026, 257, 1, false, 0},    {1, 1, 1, true, -719162},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.y << "-" << r.m << "-" << r.d);
    EXPECT_EQ(valid_civil_date(r.y, r.m, r.d), r.valid);
    // Day counts exist only for valid dates; the 0 in the other rows is a filler.
    if (r.valid) {
      EXPECT_EQ(days_from_civil(r.y, r.m, r.d), r.days);
    }
  }
}

}  // namespace
}  // namespace orvane
