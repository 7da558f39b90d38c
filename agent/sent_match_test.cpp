/*
 * Checks plain_text, team_body_html and match_sent on small in-memory data, with no service or
 * clock involved. The text tests pin how an HTML body is reduced to comparable text. The matching
 * tests share a fixture that pairs one attempt with one message that matches it, then change a
 * member at a time or withhold the body.
 */
#include "agent/sent_match.h"

#include <gtest/gtest.h>

namespace orvane::agent {
namespace {

TEST(PlainText, ReadsTheBodyAsTheTeamSeesIt) {
  // Entities are decoded in a single pass, so "&amp;lt;" ends as "&lt;" and not "<". References to
  // no valid character (zero, the surrogate D800, an unknown name) stay as written.
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"Grass closed &lt;Tue&gt;.<br>Turf is open.", "Grass closed <Tue>. Turf is open."},
      {"<p>Line one</p><p>Line&nbsp;two</p>", "Line one Line two"},
      {"<div>A<BR/>B</div>", "A B"},
      {"<b>Bold</b> and <i>it</i>", "Bold and it"},
      {"&amp;lt; stays &amp;lt;", "&lt; stays &lt;"},
      {"caf&#233; &#x27;x&#x27; &#0; &#xD800; &bogus;", "caf\u00e9 'x' &#0; &#xD800; &bogus;"},
      {"a < b", "a < b"},
      {"  \n spaced\t\tout \r\n", "spaced out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(plain_text(c.html), c.text);
  }
  // What the team message's own escaping gives reads back as the text typed.
  const struct {
    const char* typed;
    const char* read;
  } round_trips[] = {
      {"Team & <friends>\n\"quoted\" 'x'", "Team & <friends> \"quoted\" 'x'"},
      {"&amp; literal\n<br> typed", "&amp; literal <br> typed"},
      {"one\n\ntwo", "one two"},
      {"&#233; &nbsp;", "&#233; &nbsp;"},
  };
  // Typed entities must survive: "&#233;" is sent as "&amp;#233;" and reads back as "&#233;", not
  // as an accented letter.
  for (const auto& c : round_trips) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(plain_text(team_body_html(c.typed)), c.read);
  }
}

class MatchSent : public ::testing::Test {
 protected:
  SentAttempt attempt() const {
    SentAttempt a;
    a.team_id = 999001;
    a.recipient_ids = {1};
    a.subject = "Fields";
    a.body_html = team_body_html("Grass closed <Tue>.\nTurf open.");
    a.since = 1741262400;  // 2025-03-06T12:00:00Z
    return a;
  }
  // A message sent from this account that is the attempt.
  static json sent() {
    // Differs from attempt() in form only: a padded title, paragraphs where the attempt has
    // "<br>", and a date three seconds later.
    return {{"id", 70001},
            {"title", " Fields "},
            {"body", "<p>Grass closed &lt;Tue&gt;.</p><p>Turf open.</p>"},
            {"sent_at", "2025-03-06T12:00:03Z"},
            {"message_recipient", nullptr},
            {"recipient_list", {1}},
            {"extra", {{"team_tags", {999001}}}}};
  }
};

TEST_F(MatchSent, OnlyTheSameMessageToTheSameTeamSinceTheAttempt) {
  const struct {
    const char* name;
    json patch;
    bool found;
  } cases[] = {
      {"the attempt", json::object(), true},
      {"team tag as text", {{"extra", {{"team_tags", {"999001"}}}}, {"recipient_list", {5}}}, true},
      {"only the recipient", {{"extra", nullptr}}, true},
      {"recipient as object", {{"extra", nullptr}, {"recipient_list", {{{"id", 1}}}}}, true},
      {"other team", {{"extra", {{"team_tags", {5}}}}, {"recipient_list", {5}}}, false},
      {"received", {{"message_recipient", {{"id", 3}}}}, false},
      {"other subject", {{"title", "Fields!"}}, false},
      {"subject member", {{"title", nullptr}, {"subject", "Fields"}}, true},
      {"other body", {{"body", "Grass closed Wed."}}, false},
      {"long before", {{"sent_at", "2025-03-06T11:49:00Z"}}, false},
      {"just before (clock skew)", {{"sent_at", "2025-03-06T11:55:00Z"}}, true},
      {"no date", {{"sent_at", nullptr}}, true},
      {"no id", {{"id", nullptr}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json message = sent();
    // Each patch replaces a whole top-level member, and a null value stays as null instead of
    // removing the key. With the 600 second slack the cutoff is 11:50:00, so 11:49:00 fails and
    // 11:55:00 passes.
    for (const auto& [k, v] : c.patch.items()) message[k] = v;
    SentMatch match = match_sent({{"new_messages", {message}}}, attempt());
    EXPECT_EQ(!match.message_id.is_null(), c.found);
    if (c.found) {
      EXPECT_EQ(match.message_id, message["id"]);
    }
  }
}

TEST_F(MatchSent, BodiesTheListingLacksAreAskedFor) {
  json message = sent();
  message.erase("body");
  // A bare list stands in for the answer object here. Entry 9 also has no body, but it was
  // received, so it must not appear in need_bodies.
  const json listing = json::array({{{"id", 9}, {"message_recipient", {{"id", 1}}}}, message});
  SentMatch first = match_sent(listing, attempt());
  EXPECT_TRUE(first.message_id.is_null());
  EXPECT_EQ(first.need_bodies, json::array({70001}));
  // The id is text here and a number in the listing, so the lookup has to treat "70001" and 70001
  // as equal.
  const json bodies = {{{"id", "70001"}, {"body", "Grass closed &lt;Tue&gt;.<br>Turf open."}}};
  SentMatch second = match_sent(listing, attempt(), bodies);
  EXPECT_EQ(second.message_id, 70001);
  EXPECT_EQ(second.sent_at, "2025-03-06T12:00:03Z");
  EXPECT_TRUE(second.need_bodies.empty());
  // Each odd value serves as both the listing and the bodies; the result must be no match, without
  // an exception.
  for (const json& odd : {json(), json(5), json("x"), json::object(), json::array({1, "a"})}) {
    EXPECT_TRUE(match_sent(odd, attempt(), odd).message_id.is_null()) << dumps_line(odd);
  }
}

}  // namespace
}  // namespace orvane::agent
