// What a background check tells the desktop: one notice per kind, only for
// what is new, from the documents before and after the run.
#include "app/check_notices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace orvane {
namespace {

// Ends in a slash because check_notices appends "dashboard.html" and "setup" directly.
constexpr const char* kBase = "http://127.0.0.1:8765/";

// `extra` is applied last and can replace the basic members. Without it the action has no delivery
// state and so counts as a draft.
json action(const char* id, const char* subject, json extra = json::object()) {
  json a = {{"id", id}, {"subject", subject}, {"draft", "text"}};
  for (auto& [key, value] : extra.items()) a[key] = value;
  return a;
}

json doc(json actions, json events = json::array()) {
  return {{"actions", std::move(actions)}, {"events", std::move(events)}};
}

// A game at local wall-clock time `hours` from `now`, with `available` players.
json game(const char* id, std::int64_t now, int hours, int available, const char* type = "game") {
  const std::time_t at = static_cast<std::time_t>(now + hours * 3600);
  std::tm local{};
  ::localtime_r(&at, &local);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  // The dashboard's 12-hour form has no hour 0: midnight and noon both print as 12, and 13 becomes
  // 1. `local_start` has to read this text back.
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  std::snprintf(time, sizeof time, "%d:%02d %s", hour12, local.tm_min,
                local.tm_hour < 12 ? "AM" : "PM");
  json names = json::array();
  // Only the length of the list matters to the check; the names are filler.
  for (int i = 0; i < available; ++i) names.push_back("P" + std::to_string(i));
  return {{"id", id},
          {"type", type},
          {"date", date},
          {"time", time},
          {"day", "Sat"},
          {"title", "vs Rovers"},
          {"available", names},
          {"unavailable", json::array()},
          {"no_response", {"A", "B"}}};
}

// Comparing the kinds checks at once which notices came and in what order. Asserted first, it also
// guards the indexing that follows.
std::vector<std::string> kinds(const std::vector<DesktopNotice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(n.kind);
  return out;
}

class CheckNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whole hours from now land on the same wall clock in any zone.
    now_ = static_cast<std::int64_t>(std::time(nullptr)) / 60 * 60;
  }
  std::int64_t now_ = 0;
  NoticeMemory memory_;
};

TEST_F(CheckNoticesTest, OneNoticePerKindForWhatTheRunAdded) {
  const json before =
      doc({action("a1", "Old draft"), action("a2", "Was waiting"),
           action("a3", "Sent earlier", {{"auto_sent", true}, {"delivery_state", "sent"}})});
  // a1 and a3 are unchanged and must stay silent. a2 turns "unknown", n1 and n2 are new drafts,
  // and n3 is new but already sent, so it belongs under "sent" and not under "drafts".
  const json after = doc({
      action("a1", "Old draft"),
      action("a2", "Was waiting", {{"delivery_state", "unknown"}}),
      action("a3", "Sent earlier", {{"auto_sent", true}, {"delivery_state", "sent"}}),
      action("n1", "Kit colour for Saturday?"),
      action("n2", "Carpool for the away game"),
      action("n3", "Field moved", {{"auto_sent", true}, {"delivery_state", "sent"}}),
  });
  const auto notices = check_notices({before, after, std::nullopt}, memory_, now_, kBase);
  ASSERT_EQ(kinds(notices), (std::vector<std::string>{"drafts", "sent", "verify"}));
  EXPECT_EQ(notices[0].title, "2 drafts to review");
  EXPECT_EQ(notices[0].body, "Kit colour for Saturday?\nCarpool for the away game");
  EXPECT_EQ(notices[0].url, std::string(kBase) + "dashboard.html#drafts-card");
  EXPECT_EQ(notices[1].title, "1 message sent to the team for you");
  EXPECT_EQ(notices[1].body, "Field moved");
  EXPECT_EQ(notices[2].title, "1 message needs checking in PlayMetrics");
  // The body opens with a fixed warning before the list, so only the subject's presence is
  // checked.
  EXPECT_NE(notices[2].body.find("Was waiting"), std::string::npos);

  // The same document again: nothing is new.
  EXPECT_TRUE(check_notices({after, after, std::nullopt}, memory_, now_, kBase).empty());
}

TEST_F(CheckNoticesTest, DraftListsAreShortAndNothingIsNewWithoutIds) {
  json many = json::array();
  for (int i = 0; i < 5; ++i) many.push_back(action(("x" + std::to_string(i)).c_str(), "S"));
  many.push_back(json{{"subject", "no id"}});
  many.push_back(action("long", std::string(100, 'k').c_str()));
  // The null document before the run makes every id new. Five short drafts and the long one make
  // 6, the one without an id is left out, and 6 - 3 gives "and 3 more".
  const auto notices = check_notices({json(), doc(many), std::nullopt}, memory_, now_, kBase);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "6 drafts to review");
  EXPECT_EQ(notices[0].body, "S\nS\nS\nand 3 more");

  // In the list above the long subject falls behind the first three, so it gets a run of its own
  // to show the cut from 100 letters to 80.
  const auto one = check_notices(
      {doc(json::array()), doc({action("long", std::string(100, 'k').c_str())}), std::nullopt},
      memory_, now_, kBase);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].body, std::string(80, 'k') + "\u2026");
}

TEST_F(CheckNoticesTest, GamesShortOfPlayersWithinTwoDaysOnce) {
  // A game needs 13 players here, so 9 is short and exactly 13 is enough. Each of the other silent
  // cases fails a single condition: too far off, already started, or not a game.
  const struct {
    const char* name;
    json event;
    bool notified;
  } cases[] = {
      {"short, tomorrow", game("game-1", now_, 24, 9), true},
      {"short, in three days", game("game-2", now_, 72, 9), false},
      {"short, already started", game("game-3", now_, -1, 9), false},
      {"enough players", game("game-4", now_, 5, 13), false},
      {"a practice", game("practice-5", now_, 5, 2, "practice"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh memory for each case keeps an earlier announcement from silencing a later one.
    NoticeMemory memory;
    const auto notices =
        check_notices({json(), doc(json::array(), {c.event}), std::nullopt}, memory, now_, kBase);
    EXPECT_EQ(notices.size(), c.notified ? 1u : 0u);
  }
  // Starts 24 and 40 hours ahead are both within the 48, and 12 players are one too few, so both
  // games share one notice.
  const json two = doc(json::array(), {game("game-1", now_, 24, 9), game("game-6", now_, 40, 12)});
  auto notices = check_notices({json(), two, std::nullopt}, memory_, now_, kBase);
  ASSERT_EQ(kinds(notices), std::vector<std::string>{"short"});
  EXPECT_EQ(notices[0].title, "2 games in the next 48 hours are short of players");
  EXPECT_NE(notices[0].body.find("vs Rovers, Sat "), std::string::npos);
  EXPECT_NE(notices[0].body.find(": 9 of 13 available, 2 no answer"), std::string::npos);
  EXPECT_EQ(notices[0].url, std::string(kBase) + "dashboard.html#gaps-card");
  // The games are still short, but their ids are now in `memory_`. This silence comes from the
  // memory and not from comparing the documents, which the short-game check does not do.
  EXPECT_TRUE(check_notices({two, two, std::nullopt}, memory_, now_, kBase).empty());
}

TEST_F(CheckNoticesTest, RefusedSignInOnceUntilARunSucceeds) {
  const std::string refused =
      "Firebase sign-in failed (check PLAYMETRICS_EMAIL / PLAYMETRICS_PASSWORD): POST x -> HTTP "
      "400";
  // The steps share `memory_` and form a sequence, so their order matters. The timeout neither
  // announces anything nor clears the flag; each success clears it, which lets the next refusal
  // through.
  const struct {
    const char* name;
    std::optional<std::string> error;
    std::size_t notices;
  } steps[] = {
      {"refused", refused, 1},
      {"refused again", refused, 0},
      {"the network is down", std::string("Firebase sign-in failed: timed out"), 0},
      {"a success", std::nullopt, 0},
      {"refused after the success", refused, 1},
      {"disabled account after a success", std::nullopt, 0},
      {"disabled", std::string("Firebase sign-in failed (the account is disabled): x"), 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto notices = check_notices({json(), json(), step.error}, memory_, now_, kBase);
    // Must stop the test on a mismatch, since the first notice is read below.
    ASSERT_EQ(notices.size(), step.notices);
    if (step.notices == 1) {
      EXPECT_EQ(notices[0].kind, "sign_in");
      EXPECT_EQ(notices[0].url, std::string(kBase) + "setup");
      // The error text names a settings variable; the notice uses its own wording and must not
      // pass that on.
      EXPECT_EQ(notices[0].body.find("PLAYMETRICS_PASSWORD"), std::string::npos);
    }
  }
}

// Keeps a copy of each notice in the order shown, in place of a real desktop.
struct RecordingNotifier : DesktopNotifier {
  void show(const DesktopNotice& notice) override { shown.push_back(notice); }
  std::vector<DesktopNotice> shown;
};

TEST_F(CheckNoticesTest, SwitchedOffShowsNothingAndDoesNotReplayLater) {
  RecordingNotifier notifier;
  bool on = false;
  // The preference is captured by reference, so changing `on` takes effect at the next check.
  CheckNotices notices(
      notifier, [&] { return on; }, kBase);
  const json drafts = doc({action("n1", "Kit colour")});
  notices.after_check({json(), drafts, std::nullopt}, now_);
  EXPECT_TRUE(notifier.shown.empty());
  on = true;
  // The draft was decided and dropped while notices were off. Now it is in both documents, so it
  // is no longer new.
  notices.after_check({drafts, drafts, std::nullopt}, now_);
  EXPECT_TRUE(notifier.shown.empty());
  // Of the two drafts only n2 is missing from the earlier document, hence a count of one.
  notices.after_check(
      {drafts, doc({action("n1", "Kit colour"), action("n2", "New")}), std::nullopt}, now_);
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].title, "1 draft to review");
}

}  // namespace
}  // namespace orvane
