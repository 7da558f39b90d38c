// The start-at-login entry: where it goes, how the program path is quoted,
// what the status reads back, and the switch route's field check.
#include "app/autostart.h"

#include <gtest/gtest.h>

#include "app/autostart_route.h"
#include "common/env.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

using orvane::testing::file_mode;
using orvane::testing::read_text;
using orvane::testing::TempDir;
using orvane::testing::write_text;

// Points HOME at a new temporary folder for each test, so the tests never touch the real user's
// autostart folder. XDG_CONFIG_HOME is cleared because a value inherited from the session, or left
// by an earlier test, would win over HOME.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    env::set("HOME", home_.path().string());
    env::unset("XDG_CONFIG_HOME");
  }
  TempDir home_;
};

// Unset, empty and relative values must all fall back to .config under HOME; only an absolute
// value names the folder itself.
TEST_F(Autostart, EntryGoesToTheConfiguredAutostartFolder) {
  const struct {
    const char* xdg;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {nullptr, ".config/autostart/orvane.desktop"},
      {"", ".config/autostart/orvane.desktop"},
      {"relative/config", ".config/autostart/orvane.desktop"},
      {"ABS", "xdg/autostart/orvane.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    if (c.xdg == nullptr) {
      env::unset("XDG_CONFIG_HOME");
    } else if (std::string(c.xdg) == "ABS") {
      // "ABS" is a marker in the table: the absolute path lies inside the temporary folder, whose
      // name is known only at run time.
      env::set("XDG_CONFIG_HOME", (home_ / "xdg").string());
    } else {
      env::set("XDG_CONFIG_HOME", c.xdg);
    }
    EXPECT_EQ(autostart_path(), home_ / c.expected);
  }
}

// The expected values are raw strings, so each backslash shown is really in the entry. Two rules
// add up: quoting puts one backslash before `$`, and the string rule doubles it, so `a$b` becomes
// `a\\$b`. A single backslash becomes two by quoting and four after doubling. `100%` becomes
// `100%%`, and a space needs nothing beyond the quotes.
TEST_F(Autostart, ExecQuotesThePathAsDesktopEntriesRequire) {
  const struct {
    std::string program;
    std::string exec;
  } cases[] = {
      {"/usr/bin/orvane", R"("/usr/bin/orvane" --background)"},
      {"/home/pat/My Apps/orvane", R"("/home/pat/My Apps/orvane" --background)"},
      {"/opt/a$b/100%/orvane", R"("/opt/a\\$b/100%%/orvane" --background)"},
      {"/opt/\"q\"/`x`/orvane", R"("/opt/\\"q\\"/\\`x\\`/orvane" --background)"},
      {"/opt/back\\slash/orvane", R"("/opt/back\\\\slash/orvane" --background)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(autostart_exec(c.program), c.exec);
  }
  EXPECT_THROW(autostart_exec("bin/orvane"), std::invalid_argument);
  // A line break would end the Exec line and let the rest of the path stand as a second Exec line,
  // so the path is refused, not escaped.
  EXPECT_THROW(autostart_exec("/opt/line\nExec=/bin/sh"), std::invalid_argument);
}

TEST_F(Autostart, EnableWritesAReadableEntryThatNamesTheProgramAndDisableRemovesIt) {
  const std::filesystem::path program = "/opt/My Orvane/bin/orvane";
  // With no entry and no folder yet, the answer must be false and not an exception.
  EXPECT_FALSE(autostart_names(program));
  enable_autostart(program);
  const std::string entry = read_text(autostart_path());
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/My Orvane/bin/orvane\" --background\n"), std::string::npos);
  // The atomic writer leaves its file owner-only, so this holds only if the permissions are
  // widened after the write.
  EXPECT_EQ(file_mode(autostart_path()), 0644u);
  EXPECT_EQ(file_mode(autostart_path().parent_path()), 0700u);
  EXPECT_TRUE(autostart_names(program));
  EXPECT_FALSE(autostart_names("/usr/bin/orvane"));  // another copy's entry is not ours

  disable_autostart();
  EXPECT_FALSE(std::filesystem::exists(autostart_path()));
  EXPECT_FALSE(autostart_names(program));
  disable_autostart();  // already gone: nothing to do
}

// The Exec value is compared as exact text, not by what it would run: the unquoted case starts the
// same program and still does not count. A carriage return at the line's end is dropped before the
// comparison, so CRLF entries do count.
TEST_F(Autostart, StatusReadsOnlyAnEntryThatRunsThisProgram) {
  const std::filesystem::path program = "/usr/bin/orvane";
  const struct {
    const char* name;
    std::string text;
    bool names;
  } cases[] = {
      {"ours", "[Desktop Entry]\nExec=\"/usr/bin/orvane\" --background\n", true},
      {"CRLF line ends", "[Desktop Entry]\r\nExec=\"/usr/bin/orvane\" --background\r\n", true},
      {"unquoted", "[Desktop Entry]\nExec=/usr/bin/orvane --background\n", false},
      {"window start", "[Desktop Entry]\nExec=\"/usr/bin/orvane\"\n", false},
      {"no Exec", "[Desktop Entry]\nName=Orvane\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one path, so each rewrite must also get past the value kept from the case
    // before.
    write_text(autostart_path(), c.text);
    EXPECT_EQ(autostart_names(program), c.names);
  }
}

// The status asks on every request and the entry is kept between calls: a
// change underneath (the desktop's own tools replace it, the user removes it)
// must show at the next call, even one that keeps the entry's size.
TEST_F(Autostart, StatusSeesTheEntryChangeUnderneath) {
  const std::filesystem::path program = "/usr/bin/orvane";
  const std::string ours = autostart_entry(program);
  const std::string other = autostart_entry("/usr/bin/orvanf");  // same length
  // Guards the test itself: if the lengths differed, a cache that looked only at the size would
  // pass too.
  ASSERT_EQ(ours.size(), other.size());
  const std::filesystem::path path = autostart_path();
  // The new file is written beside the entry, so the rename stays within one file system and puts
  // a different file under the same name.
  const auto replace = [](const std::string& text) {  // a new file renamed over the entry
    const std::filesystem::path target = autostart_path();
    write_text(target.string() + ".new", text);
    std::filesystem::rename(target.string() + ".new", target);
  };
  EXPECT_FALSE(autostart_names(program));
  replace(ours);
  EXPECT_TRUE(autostart_names(program));
  replace(other);
  EXPECT_FALSE(autostart_names(program));
  replace(ours);
  EXPECT_TRUE(autostart_names(program));
  // The added line end changes the size, while the Exec line still names the other program. The
  // answer was true just before, so false proves that the rewrite was noticed.
  write_text(path, other + "\n");  // rewritten in place
  EXPECT_FALSE(autostart_names(program));
  std::filesystem::remove(path);
  EXPECT_FALSE(autostart_names(program));
  replace(ours);
  // The entry just put back in the old folder still names this program, so a kept value that
  // ignored the path would wrongly answer true.
  env::set("XDG_CONFIG_HOME", (home_ / "xdg").string());  // another folder, no entry there
  EXPECT_FALSE(autostart_names(program));
}

TEST_F(Autostart, RouteTakesOnlyABooleanAndReportsTheEntry) {
  // No value is converted: 1, "true" and null are refused just like a missing field.
  for (const char* body :
       {R"({})", R"({"enabled": 1})", R"({"enabled": "true"})", R"({"enabled": null})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(check_autostart_fields(json::parse(body)), "Invalid start-at-login setting.");
  }
  EXPECT_EQ(check_autostart_fields(json::parse(R"({"enabled": false})")), std::nullopt);

  const auto program = home_ / "bin" / "orvane";
  // The program file does not exist yet, so the switch must fail before an entry is written.
  HttpResponse missing = autostart_answer(json::parse(R"({"enabled": true})"), program);
  EXPECT_EQ(missing.status, 500);
  EXPECT_FALSE(std::filesystem::exists(autostart_path()));

  // Being a regular file is all the route asks for; the content plays no part and no execute
  // permission is set.
  write_text(program, "#!/bin/sh\n");
  HttpResponse on = autostart_answer(json::parse(R"({"enabled": true})"), program);
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(json::parse(on.body), json::parse(R"({"ok": true, "background": true})"));
  HttpResponse off = autostart_answer(json::parse(R"({"enabled": false})"), program);
  EXPECT_EQ(json::parse(off.body), json::parse(R"({"ok": true, "background": false})"));
  EXPECT_FALSE(std::filesystem::exists(autostart_path()));
}

}  // namespace
}  // namespace orvane
