/*
 * Checks the argument helpers and the two time helpers, iso_minus_minutes and date_to_unix,
 * against tables of inputs and expected results. Most inputs are written as JSON text and go
 * through parse_json, so each helper sees the value type a real call would carry. The tests share
 * no state and need no client or clock.
 */
#include "playmetrics_mcp/tool_args.h"

#include <gtest/gtest.h>

#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/tool_time.h"

namespace orvane {
namespace {

// Truth depends on the value's type and emptiness, not on what it contains: the text "false" is
// set because it isn't empty, and [0] and {"a":0} are set because they have a member.
TEST(ToolArgs, FlagTruth) {
  struct Case {
    const char* value;
    bool set;
  } cases[] = {{"null", false}, {"false", false},   {"0", false},  {"0.0", false},
               {"\"\"", false}, {"[]", false},      {"{}", false}, {"true", true},
               {"1", true},     {"-1", true},       {"0.5", true}, {"\"false\"", true},
               {"[0]", true},   {"{\"a\":0}", true}};
  for (const auto& c : cases) {
    // The loop's checks share one source line, so the trace is what tells which case failed.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_set(json{{"raw", parse_json(c.value)}}, "raw"), c.set);
  }
  EXPECT_FALSE(is_set(json::object(), "raw"));
  EXPECT_FALSE(is_set(json("not an object"), "raw"));
}

// A null team_id is returned as a value, while the absent event_id throws; a caller of require
// must therefore handle null itself.
TEST(ToolArgs, RequireDistinguishesAbsentFromNull) {
  const json args = {{"team_id", nullptr}};
  EXPECT_TRUE(require(args, "team_id").is_null());
  try {
    require(args, "event_id");
    FAIL() << "no throw";
  } catch (const MissingArgument& e) {
    EXPECT_EQ(e.name(), "event_id");
    EXPECT_STREQ(e.what(), "missing required argument 'event_id'");
  }
}

// Integers, signed ones included, and reals such as 2.5 pass in their decimal form. The refused
// texts each hold a character outside the allowed set, are empty, or are a dot name; "%2e%2e"
// fails on its "%" without being decoded. The last rows cover values that are neither text nor a
// plain number.
TEST(ToolArgs, PathIdIsExactlyOneSegment) {
  struct Case {
    const char* id;
    const char* segment;  // nullptr: refused
  } cases[] = {{"5", "5"},
               {"999001", "999001"},
               {"-3", "-3"},
               {"\"a7\"", "a7"},
               {"\"abc-DEF_1.2~x\"", "abc-DEF_1.2~x"},
               {"2.5", "2.5"},
               {"\"5/../../comm/messages\"", nullptr},
               {"\"1?x=2\"", nullptr},
               {"\"1#frag\"", nullptr},
               {"\"%2e%2e\"", nullptr},
               {"\"..\"", nullptr},
               {"\".\"", nullptr},
               {"\"\"", nullptr},
               {"\"a b\"", nullptr},
               {"\"5\\r\\nHost: x\"", nullptr},
               {"\"a\\\\b\"", nullptr},
               {"\"caf\\u00e9\"", nullptr},
               {"null", nullptr},
               {"true", nullptr},
               {"[5]", nullptr},
               {"{\"id\":5}", nullptr},
               {"1e300", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.segment) {
      EXPECT_EQ(path_id(parse_json(c.id), "team_id"), c.segment);
    } else {
      try {
        path_id(parse_json(c.id), "team_id");
        // ADD_FAILURE records the failure and goes on, so the remaining cases still run; FAIL
        // would leave the test.
        ADD_FAILURE() << "accepted";
      } catch (const ApiError& e) {
        // rfind with position 0 matches only at the start, which makes this a prefix check.
        EXPECT_EQ(std::string(e.what()).rfind("Invalid team_id: ", 0), 0u) << e.what();
        // No status is set, because the refusal comes from the check itself and not from a service
        // answer.
        EXPECT_FALSE(e.status().has_value());
      }
    }
  }
}

// A real is cut toward zero (-2.5 gives -2), but a text must already be whole, so "4.5" is
// refused. The 0 in the refused rows is a filler that is not compared.
TEST(ToolArgs, IntValue) {
  struct Case {
    const char* value;
    std::int64_t expected;
    bool ok;
  } cases[] = {{"10", 10, true},       {"10.9", 10, true},   {"-2.5", -2, true},
               {"\" 42 \"", 42, true}, {"\"-7\"", -7, true}, {"\"4.5\"", 0, false},
               {"\"soon\"", 0, false}, {"\"\"", 0, false},   {"null", 0, false},
               {"[1]", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.ok) {
      EXPECT_EQ(int_value(parse_json(c.value), "limit"), c.expected);
    } else {
      EXPECT_THROW(int_value(parse_json(c.value), "limit"), ApiError);
    }
  }
}

// The "  Ana " row shows that outer blanks go along with the separator left by an empty last name.
TEST(ToolArgs, JoinedNameTreatsMissingAndNullAsEmpty) {
  struct Case {
    const char* object;
    const char* name;
  } cases[] = {{R"({"first_name": "Ana", "last_name": "Ruiz"})", "Ana Ruiz"},
               {R"({"first_name": "Ana", "last_name": null})", "Ana"},
               {R"({"last_name": "Ruiz"})", "Ruiz"},
               {R"({"first_name": "  Ana ", "last_name": ""})", "Ana"},
               {R"({})", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(joined_name(parse_json(c.object), "first_name", "last_name"), c.name);
  }
}

// A start without a zone is read as UTC, and the result ends in Z. Minutes are cut to whole ones,
// so 45.9 moves 17:00 to 16:15, and -15 moves it later, to 17:15. Zero minutes give null, as do
// unreadable minutes, fractional seconds, a numeric offset and a day that doesn't exist.
TEST(ToolTime, ArrivalMinutesBeforeStart) {
  struct Case {
    const char* start;
    const char* minutes;
    const char* arrival;  // nullptr: null
  } cases[] = {{"2025-03-01T17:00:00Z", "45", "2025-03-01T16:15:00Z"},
               {"2025-03-01T00:30:00Z", "60", "2025-02-28T23:30:00Z"},
               {"2025-03-01T17:00:00", "30", "2025-03-01T16:30:00Z"},
               {"2025-03-01 17:00:00", "30", "2025-03-01T16:30:00Z"},
               {"2025-03-01T17:00:00Z", "45.9", "2025-03-01T16:15:00Z"},
               {"2025-03-01T17:00:00Z", "\"45\"", "2025-03-01T16:15:00Z"},
               {"2025-03-01T17:00:00Z", "-15", "2025-03-01T17:15:00Z"},
               {"2025-03-01T17:00:00Z", "0", nullptr},
               {"2025-03-01T17:00:00Z", "null", nullptr},
               {"2025-03-01T17:00:00Z", "\"soon\"", nullptr},
               {"2025-03-01T17:00:00Z", "[45]", nullptr},
               {"2025-03-01T17:00:00.000Z", "45", nullptr},
               {"2025-03-01T17:00:00+00:00", "45", nullptr},
               {"2025-02-30T17:00:00Z", "45", nullptr},
               {"", "45", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " / " + c.minutes);
    const json got = iso_minus_minutes(c.start, parse_json(c.minutes));
    if (c.arrival) {
      EXPECT_EQ(got, c.arrival);
    } else {
      EXPECT_TRUE(got.is_null()) << got;
    }
  }
}

// A bare date means midnight UTC, and a time adds to it: 02:00 is 7200 seconds more, 1740794400.
// Unreadable text gives 0, the same value as 1970-01-01. Unlike the arrival helper, this one
// doesn't take a date and time without the Z.
TEST(ToolTime, DateToUnix) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  } cases[] = {{"2025-03-01", 1740787200},
               {"2025-3-1", 1740787200},
               {"2025-03-01T02:00:00Z", 1740794400},
               {"1970-01-01", 0},
               {"2024-02-29", 1709164800},
               {"2025-02-29", 0},
               {"2025-03-01T02:00:00", 0},
               {"2025-03-01 ", 0},
               {"03/01/2025", 0},
               {"yesterday", 0},
               {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(date_to_unix(c.text), c.seconds);
  }
}

}  // namespace
}  // namespace orvane
