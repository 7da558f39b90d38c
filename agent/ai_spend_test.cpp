#include "agent/ai_spend.h"

#include <gtest/gtest.h>

namespace orvane::agent {
namespace {

TEST(AiSpend, LimitsAreDollarsAndCents) {
  struct Case {
    const char* typed;
    long long cents;  // -1: not an amount
  };
  const Case cases[] = {
      {"5", 500},   {"5.5", 550},      {"$12.50", 1250},     {" 7.00 ", 700},
      {"$ 3", 300}, {"0", 0},          {"100000", 10000000}, {"", -1},
      {"five", -1}, {"-5", -1},        {"5.555", -1},        {"5.", 500},
      {"1e3", -1},  {"100000.01", -1}, {"5,00", -1},         {".5", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.typed + "]");
    auto cents = limit_cents(c.typed);
    EXPECT_EQ(cents ? *cents : -1, c.cents);
  }
  EXPECT_EQ(cents_text(1250), "12.50");
  EXPECT_EQ(cents_text(5), "0.05");
}

TEST(AiSpend, CallsAddUpWithinTheMonthAndRoundUpToTheCent) {
  EXPECT_EQ(usage_microdollars({1000, 1000, false}), 18000);
  EXPECT_EQ(usage_microdollars({1000000, 0, false}), 3000000);
  EXPECT_EQ(usage_microdollars({5000, 5000, true}), 0);

  json record = add_usage(json(), {1000, 1000, false}, "2025-03");
  record = add_usage(record, {10, 10, true}, "2025-03");
  EXPECT_EQ(dumps_line(record),
            "{\"month\": \"2025-03\", \"calls\": 2, \"free_calls\": 1, "
            "\"microdollars\": 18000}");
  EXPECT_EQ(dumps_line(add_usage(record, {0, 0, false}, "2025-04")),
            "{\"month\": \"2025-04\", \"calls\": 1, \"free_calls\": 0, \"microdollars\": 0}");
  EXPECT_EQ(month_record("junk", "2025-03")["calls"], 0);

  struct Case {
    long long microdollars;
    const char* text;
  };
  for (const Case& c : {Case{0, "$0.00"}, Case{1, "$0.01"}, Case{18000, "$0.02"},
                        Case{10000, "$0.01"}, Case{3000000, "$3.00"}}) {
    EXPECT_EQ(spend_text(c.microdollars), c.text) << c.microdollars;
  }
}

TEST(AiSpend, TheLimitRefusesOnceReached) {
  const json spent = {
      {"month", "2025-03"}, {"calls", 3}, {"free_calls", 0}, {"microdollars", 50000}};
  struct Case {
    const char* name;
    json record;
    const char* month;
    const char* limit;
    bool refused;
  };
  const Case cases[] = {
      {"no limit", spent, "2025-03", "", false},
      {"below", spent, "2025-03", "0.06", false},
      {"exactly reached", spent, "2025-03", "0.05", true},
      {"past", spent, "2025-03", "0.01", true},
      {"a limit of nothing", json(), "2025-03", "0", true},
      {"last month's spend", spent, "2025-04", "0.05", false},
      {"not an amount", spent, "2025-03", "lots", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refusal = limit_refusal(c.record, c.month, c.limit);
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_NE(refusal->find("made no AI call"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orvane::agent
