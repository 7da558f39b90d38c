#include "agent/zone_lookup.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace orvane::agent {
namespace {

using date::sys_seconds;
using std::chrono::seconds;

// Every zone of the date library's full list is found under the same name and
// gives the same local time as the library's zone: one second before, at and
// after each of its changes from 1800 to 2200, and at fixed instants far
// before and after the stored changes.
TEST(FindZone, GivesEveryListedZoneTheLibrarysLocalTimes) {
  const date::tzdb& db = date::get_tzdb();
  ASSERT_GT(db.zones.size(), 300u);
  const sys_seconds fixed[] = {sys_seconds(seconds(-8000000000LL)),
                               sys_seconds(seconds(-2208988800LL)),
                               sys_seconds(seconds(0)),
                               sys_seconds(seconds(1741507200)),  // 2025-03-09 08:00
                               sys_seconds(seconds(2147483647LL)),
                               sys_seconds(seconds(4102444800LL)),  // 2100-01-01
                               sys_seconds(seconds(9000000000LL))};
  const auto from = sys_seconds(date::sys_days(date::year(1800) / 1 / 1).time_since_epoch());
  const auto until = sys_seconds(date::sys_days(date::year(2200) / 1 / 1).time_since_epoch());
  for (const date::time_zone& listed : db.zones) {
    SCOPED_TRACE(listed.name());
    const ZoneRules* zone = find_zone(listed.name());
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->name(), listed.name());
    EXPECT_EQ(find_zone(listed.name()), zone);  // one zone per name
    for (sys_seconds at : fixed) EXPECT_EQ(zone->to_local(at), listed.to_local(at));
    int changes = 0;
    for (sys_seconds at = from; at < until && changes < 2000; ++changes) {
      for (seconds step : {seconds(-1), seconds(0), seconds(1)}) {
        ASSERT_EQ(zone->to_local(at + step), listed.to_local(at + step))
            << date::format("%F %T", at + step);
      }
      at = listed.get_info(at).end;
    }
  }
}

// Names the list does not hold are refused as locate_zone refuses them,
// including names that would reach files outside the zone folder and the
// folder's own data files.
TEST(FindZone, RefusesWhatTheListDoesNotHold) {
  const char* const names[] = {
      "Nowhere/City",
      "america/chicago",
      "America",
      "America/",
      "America//Chicago",
      "/America/Chicago",
      "./America/Chicago",
      "America/./Chicago",
      "America/../America/Chicago",
      "../../../etc/passwd",
      "/etc/passwd",
      "/usr/share/zoneinfo/UTC",
      "posix/America/Chicago",
      "posixrules",
      "right/UTC",
      "Factory",
      "zone.tab",
      "zone1970.tab",
      "iso3166.tab",
      "tzdata.zi",
      "leapseconds",
      "leap-seconds.list",
      "America/Chicago ",
      " UTC",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_zone(name), nullptr);
    EXPECT_THROW(date::locate_zone(name), std::runtime_error);
  }
  EXPECT_EQ(find_zone(""), nullptr);
  EXPECT_EQ(find_zone(std::string("UTC\0x", 5)), nullptr);
}

TEST(FindZone, ChicagoAcrossItsSpringChange) {
  const ZoneRules* chicago = find_zone("America/Chicago");
  ASSERT_NE(chicago, nullptr);
  const sys_seconds before(seconds(1741507199)), after(seconds(1741507200));  // 2025-03-09
  EXPECT_EQ(date::format("%F %T", chicago->to_local(before)), "2025-03-09 01:59:59");
  EXPECT_EQ(date::format("%F %T", chicago->to_local(after)), "2025-03-09 03:00:00");
}

TEST(ZoneRules, RefusesTextThatIsNotAZoneFile) {
  for (std::string_view text : {std::string_view(""), std::string_view("TZif"),
                                std::string_view("TZif2 not a zone file at all, too short"),
                                std::string_view("not a zone file")}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(ZoneRules("X", text).ok());
  }
}

}  // namespace
}  // namespace orvane::agent
