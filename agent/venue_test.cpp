/*
 * Checks the venue comparison in two ways: a table of entry pairs run through venue_relation, and
 * direct calls of the token, name, distance and address functions. The entry helper fills in a
 * signature whose signals other than the name default to null or blank, so a case states just the
 * signals it is about. Several cases pair a stronger signal with names that suggest the opposite
 * answer, which pins the order in which the signals are asked.
 */
#include "agent/venue.h"

#include <gtest/gtest.h>

namespace orvane::agent {
namespace {

// A snapshot entry with a location text and the given signature members.
json entry(const std::string& location, json loc = nullptr) {
  json e = {{"type", "game"}, {"start", "2026-03-07T15:00:00Z"}, {"location", location}};
  // A null loc leaves the "loc" key out altogether, so venue_relation has to build the signature
  // from the location text. An empty object gives a signature of defaults instead.
  if (!loc.is_null()) {
    json sig = {{"name", location}, {"field_id", nullptr}, {"address", ""},
                {"pitch", ""},      {"lat", nullptr},      {"lng", nullptr}};
    // Given members overwrite the defaults, the name included; the unknown-name case sets its
    // blank name this way.
    for (auto& [key, value] : loc.items()) sig[key] = value;
    e["loc"] = sig;
  }
  return e;
}

TEST(Venue, NamesAndSignalsDecideTheRelation) {
  // 70 / 6371000 * 180 / pi gives 0.00062953 and 80 gives 0.00071946, one step on either side of
  // the 75 of SAME_PLACE_METRES.
  constexpr double k70m = 0.0006295251;  // degrees of latitude
  constexpr double k80m = 0.0007194573;
  struct Case {
    const char* name;
    json old_entry, new_entry;
    std::string relation;
  };
  const std::vector<Case> cases = {
      {"a label expanded by the club", entry("Downs 25", json::object()),
       entry("Williamson County Soccer Complex (Downs) West 25", json::object()), "same"},
      {"another field number", entry("Riverside 3", json::object()),
       entry("Riverside 4", json::object()), "moved"},
      {"names of filler words only", entry("The Park", json::object()),
       entry("Soccer Complex", json::object()), "same"},
      {"unrelated names", entry("Harlinsdale Farm", json::object()),
       entry("Crockett Park 2", json::object()), "moved"},
      {"equal field ids beat different names", entry("North", {{"field_id", 501}}),
       entry("South", {{"field_id", "501"}}), "same"},
      {"different field ids beat equal names", entry("Downs 25", {{"field_id", 501}}),
       entry("Downs 25 West", {{"field_id", 502}}), "moved"},
      {"one field id only: pitches decide", entry("A", {{"field_id", 501}, {"pitch", "Pitch 2"}}),
       entry("B", {{"pitch", "2"}}), "same"},
      {"different pitches", entry("Downs", {{"pitch", "2A"}}), entry("Downs 2", {{"pitch", "3"}}),
       "moved"},
      {"70 m apart", entry("Lot A", {{"lat", 36.0}, {"lng", -86.8}}),
       entry("Lot B", {{"lat", 36.0 + k70m}, {"lng", -86.8}}), "same"},
      {"80 m apart", entry("Downs 25", {{"lat", 36.0}, {"lng", -86.8}}),
       entry("Downs 25 West", {{"lat", 36.0 + k80m}, {"lng", "-86.8"}}), "moved"},
      {"unusable coordinate passes to the address",
       entry("Lot A", {{"lat", "north"}, {"lng", -86.8}, {"address", "100 Main St, Franklin"}}),
       entry("Lot B", {{"lat", 36.0}, {"lng", -86.8}, {"address", "100 MAIN ST."}}), "same"},
      {"different addresses", entry("Downs", {{"address", "100 Main St"}}),
       entry("Downs", {{"address", "200 Main St"}}), "moved"},
      {"older entries compare by location text", entry("Downs 25"),
       entry("Williamson County Soccer Complex (Downs) West 25", json::object()), "same"},
      {"an unknown name", entry("Downs 25", {{"name", " "}}),
       entry("Crockett Park", json::object()), "unknown"},
  };
  for (const Case& c : cases) {
    // Puts the case's name into a failure message, since the EXPECT line is the same for the whole
    // table.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(venue_relation(c.old_entry, c.new_entry), c.relation);
  }
}

TEST(Venue, TokensDistanceAndAddressWords) {
  EXPECT_EQ(venue_tokens("Williamson County Soccer Complex (Downs) West 25"),
            (std::set<std::string>{"williamson", "downs", "west", "25"}));
  // The two UTF-8 bytes of the accented letter end the run "caf", "field" is filler, and "#" only
  // separates.
  EXPECT_EQ(venue_tokens("Caf\u00e9-Field #3"), (std::set<std::string>{"caf", "3"}));
  EXPECT_TRUE(same_venue("Riverside Park Field 3", "Riverside 3 North"));
  // {riverside, 3} is nested in {riverside, 3, 4}; the refusal comes from the number sets {3} and
  // {3, 4}.
  EXPECT_FALSE(same_venue("Riverside 3", "Riverside 3 4"));
  EXPECT_TRUE(same_venue("", "Anything 7"));

  const auto london_paris = distance_meters(51.5074, -0.1278, "48.8566", 2.3522);
  ASSERT_TRUE(london_paris.has_value());
  EXPECT_NEAR(*london_paris, 343556, 50);
  EXPECT_FALSE(distance_meters(nullptr, 0, 0, 0).has_value());
  // Refused while reading the text, by ERANGE; "nan" on the next line reads as a number and is
  // refused only once the result is not finite.
  EXPECT_FALSE(distance_meters("1e999", 0, 0, 0).has_value());
  EXPECT_FALSE(distance_meters("nan", 0, 0, 0).has_value());

  EXPECT_EQ(normalized_address("  100 Main St., Franklin,\tTN 37064 "),
            "100 main st franklin tn 37064");
  EXPECT_EQ(normalized_address("--"), "");
}

}  // namespace
}  // namespace orvane::agent
