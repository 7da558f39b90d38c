/*
 * Pins down the text of the triage prompt and the cleaning of message bodies. Check holds one set
 * of input that gives the full prompt for the golden comparison, and other tests change single
 * fields of it to look at empty sections, the preferences block and the cuts. A fake clock fixes
 * the moment that TODAY is taken from. Body cleaning is tested twice, with chosen cases and with
 * random bodies compared against a slower version written step by step.
 */
#include "agent/prompt.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "common/crypto.h"
#include "common/text.h"
#include "common/utf8.h"
#include "tests/support/temp_dir.h"

namespace orvane::agent {
namespace {

constexpr double kNow = 1772463600;  // 2026-03-02T15:00:00Z

// One check's worth of input, shared by the golden prompt and the edge cases.
struct Check {
  // The two messages differ on purpose: the first has a numeric id and an extra "thread_id" that
  // must not be shown, the second has a text id, no body and several fields left out.
  json messages = json::array({{{"id", 5101},
                                {"date", "2026-03-01T18:20:00Z"},
                                {"sender", "Club Office"},
                                {"from_email", "office@franklinsc.example"},
                                {"subject", "Field closure \u2013 Saturday"},
                                {"reach", "broadcast"},
                                {"to_count", 212},
                                {"looks_automated", false},
                                {"priority_hint", "high"},
                                {"reply_in_your_thread", false},
                                {"can_reply", true},
                                {"thread_id", 9}},
                               {{"id", "m-2"},
                                {"date", "2026-03-02T08:05:00Z"},
                                {"sender", "Jamie Rivera"},
                                {"subject", "Re: carpool"},
                                {"reply_in_your_thread", true}}});
  // "5101" belongs to the first message. "m-3" matches no message, so its text must not turn up in
  // the prompt.
  json bodies = {{"5101",
                  "<p>Downs fields are <b>closed</b>\n\n Saturday &amp; Sunday.</p><br/>"
                  "Caf\u00e9 open.\u00a0 <a\nhref=\"x\">Details</a>"},
                 {"m-3", "unused"}};
  json notifications = json::array({{{"id", "n-77"},
                                     {"date", "2026-03-02T09:00:00Z"},
                                     {"title", "Game moved"},
                                     {"body", "U12 Girls vs Hawks moved to 10:00 AM"}}});
  json schedule = json::array({{{"id", "game-8842"},
                                {"type", "game"},
                                {"day", "Sat Mar 7"},
                                {"time", "9:00 AM"},
                                {"location", "Downs 25 \u00b7 Home"},
                                {"no_response", {"Ava", "Mia"}}}});
  json tasks = {{"now", {{{"id", "ref-fee"}, {"title", "Pay referee fee"}}}},
                {"week", json::array()},
                {"later", json::array()},
                {"done", json::array()}};
  // 5.0 is a floating-point number while "to_count" above is an integer, so the golden text covers
  // how both kinds are written.
  json changes = json::array({{{"key", "game-8842"},
                               {"change", "moved"},
                               {"type", "game"},
                               {"title", "vs Hawks"},
                               {"when", "Sat Mar 7, 10:00 AM"},
                               {"days_away", 5.0},
                               {"location", "Downs 25"},
                               {"detail", "was Sat Mar 7, 9:00 AM"}}});
  json prefs = {{"manager_name", "Dana"}, {"tone", "warm"}, {"team_facts", ""}, {"avoid", ""}};

  std::string prompt(const Clock& clock) const {
    return build_prompt("U12 Girls", "Franklin SC", messages, bodies, notifications, schedule,
                        tasks, changes, prefs, clock);
  }
};

TEST(Prompt, FixedTextsAreExactlyTheInstructions) {
  // A hash fails on any change, even a blank. A deliberate edit to either text needs a new hash
  // here and a new golden file, since the full prompt contains both texts.
  EXPECT_EQ(sha256_hex(CLASSIFY_RULES),
            "04faad3bb89d299e96f708f519960a46a24f110235a2ce2c6f578fec3460c7a7");
  EXPECT_EQ(sha256_hex(INBOX_SHAPE),
            "ee646116103afba13aac0723ccbfe2e10f6974145638cf734db0c78853f70da5");
  for (const std::string_view text : {CLASSIFY_RULES, INBOX_SHAPE}) {
    // Guards the index size() - 2 below, which would wrap around on a shorter text.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    // Together with the check above this means exactly one line break at the end, which the
    // spacing in build_prompt counts on.
    EXPECT_NE(text[text.size() - 2], '\n');
    EXPECT_NE(text.front(), ' ');
  }
}

TEST(Prompt, AFullPromptByteForByte) {
  FakeClock clock(kNow);
  const std::string golden =
      testing::read_text(std::string(ORVANE_SOURCE_DIR) + "/agent/testdata/triage_prompt.txt");
  // Stops here on an empty golden text, before the comparison prints a whole prompt as the
  // difference.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(Check().prompt(clock), golden);
}

TEST(Prompt, EmptySectionsAndThePreferencesBlockPlacement) {
  FakeClock clock(kNow);
  Check check;
  check.messages = json::array();
  check.notifications = json::array();
  // Null stands for no change records and must look the same as an empty list: a count of 0 and
  // "(none)".
  check.changes = nullptr;
  check.prefs = nullptr;
  const std::string prompt = check.prompt(clock);
  const std::string team = "TEAM: U12 Girls   CLUB: Franklin SC   TODAY: " + today(clock);
  // The three line breaks after the TEAM line come from the two empty pieces that follow it, one
  // fixed and one in place of the preferences block.
  EXPECT_NE(prompt.find(team + "\n\n\nNEW MESSAGES (0):\n(none)\n\nNEW NOTIFICATIONS (0):\n"
                               "(none)\n\nSCHEDULE CHANGES since the last check (0) - "),
            std::string::npos);
  EXPECT_NE(prompt.find("one:\n(none)\n\nSCHEDULE + AVAILABILITY"), std::string::npos);

  // A tone alone is enough to produce a block. It must take up the place of the second empty
  // piece, with one blank line on either side.
  check.prefs = {{"tone", "brief"}};
  EXPECT_NE(check.prompt(clock).find(
                team + "\n\nTEAM PREFERENCES set by this manager - follow these in every "
                       "draft:\n- Tone: as short as possible - often one or two sentences, skip "
                       "the niceties.\n\nNEW MESSAGES (0):"),
            std::string::npos);
}

TEST(Prompt, BodiesAndContextAreCleanedAndCut) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // 1201 code points in 1203 bytes. The cut must drop just the last letter, and it must not split
  // the two bytes of the one before it.
  const std::string long_body = std::string(1199, 'a') + "\u00e9\u00e9";
  // In "1 < 2 > 0 <" the part "< 2 >" has text between its brackets and reads as a tag, so it
  // merges with the blanks around it into one. The final "<" has no ">" after it and stays.
  const std::vector<Case> cases = {
      {"only tags and blanks", "<div>\n <br/> </div>\t", ""},
      {"a tag across lines", "a<span\nclass=x>b", "a b"},
      {"unicode blanks collapse", "a\u2003\u00a0 b\u3000", "a b"},
      {"anything between angle brackets is a tag; a lone one stays", "1 < 2 > 0 <", "1 0 <"},
      {"references stay", "Tom &amp; Jerry", "Tom &amp; Jerry"},
      {"cut at 1200 code points", long_body, std::string(1199, 'a') + "\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prompt_body(c.body), c.expected);
  }

  FakeClock clock(kNow);
  Check check;
  check.schedule = json::array({std::string(20000, 's')});
  check.tasks = {{"now", {std::string(20000, 't')}}};
  const std::string prompt = check.prompt(clock);
  // The opening [" takes 2 of the 9000 code points, which leaves 8998 letters. The closing quote
  // and bracket are cut off.
  EXPECT_NE(prompt.find("recompute days:\n[\"" + std::string(8998, 's') + "\n\nPREVIOUS TASKS"),
            std::string::npos);
  // {"now": [" is 10 characters long, so 2990 of the 3000 are left for letters.
  EXPECT_NE(prompt.find("not done):\n{\"now\": [\"" + std::string(2990, 't') + "\n\n" +
                        std::string(INBOX_SHAPE.substr(0, 20))),
            std::string::npos);
  // The last place where the shape is found must lie exactly its own length from the end, so
  // nothing may follow it.
  EXPECT_EQ(prompt.size() - prompt.rfind(INBOX_SHAPE), INBOX_SHAPE.size()) << "ends with the shape";
}

// The body rule written out step by step: tags to blanks, runs of white
// space to one blank, trim, cut.
std::string body_by_steps(const std::string& body) {
  RE2::Options latin1;
  // Latin-1 makes RE2 treat each byte as one character. Under its default of UTF-8, a tag holding
  // an invalid byte could fail to match, while prompt_body looks at bytes and would still remove
  // it.
  latin1.set_encoding(RE2::Options::EncodingLatin1);
  static const RE2 tag("<[^>]+>", latin1);
  std::string text = body;
  RE2::GlobalReplace(&text, tag, " ");
  std::string collapsed;
  bool blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [cp, length] = decode_utf8_at(text, pos);
    if (length != 0 && is_space(cp)) {
      blank = true;
      pos += length;
      continue;
    }
    // This may write a blank at the very start, which the trim at the end removes. prompt_body
    // avoids writing it in the first place.
    if (blank) collapsed += ' ';
    blank = false;
    const std::size_t step = length == 0 ? 1 : length;
    collapsed.append(text, pos, step);
    pos += step;
  }
  // The order matters: trimming after the cut would remove a blank that lands on the last allowed
  // place, and prompt_body keeps that blank.
  return std::string(utf8_prefix(trim(collapsed), PROMPT_BODY_LIMIT));
}

TEST(Prompt, OnePassBodyCleaningMatchesTheStepByStepRule) {
  // Chosen to meet in awkward ways: brackets that open or close alone, a complete tag, one-, two-
  // and three-byte white space, a byte that is never valid UTF-8, and the first two bytes of a
  // three-byte character.
  const std::vector<std::string> pieces = {"<",   ">",      " ",       "\n",     "a",
                                           "bc",  "\u00e9", "\u00a0",  "\u3000", "\xff",
                                           "<b>", "x>",     "\xe2\x80"};
  // The fixed seed, and the use of % instead of a library distribution, give the same bodies on
  // every platform, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    // The first 2000 rounds use 0 to 39 pieces, where edge effects at both ends are frequent. The
    // other 1000 use 1300 pieces each, for long runs and tags that swallow many pieces.
    const int length = round < 2000 ? static_cast<int>(random() % 40) : 1300;
    for (int i = 0; i < length; ++i) body += pieces[random() % pieces.size()];
    SCOPED_TRACE(body.substr(0, 80));
    ASSERT_EQ(prompt_body(body), body_by_steps(body));
  }
}

}  // namespace
}  // namespace orvane::agent
