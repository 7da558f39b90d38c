/*
 * Pins down the settings code from its text rules up to whole-file behaviour: splitting a line,
 * reading a value, merging the file into the environment with load_dotenv, reading it as a map
 * with read_env, and replacing it with write_env. File tests share a fixture that aims two
 * environments at one temporary file, because merges follow the current environment while rewrites
 * and read_env follow the launch one. The environment belongs to the whole process, so a key left
 * behind by one test would change the next merge. The later tests fork children that rewrite or
 * merge the same file, to show that readers see whole values and that temporaries are cleaned up
 * without disturbing a running rewrite.
 */
#include "common/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include "common/env.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

using orvane::testing::read_text;
using orvane::testing::TempDir;
using orvane::testing::write_text;

// Every test gets its own settings file, pointed to by PLAYMETRICS_ENV_FILE in
// both the launch and the current environment, and a clean set of test keys.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / ".env";
    // Both environments need the path: load_dotenv looks in the current one, write_env and
    // read_env in the launch one. Setting only one would split a test over two files.
    env::set_launch_for_test("PLAYMETRICS_ENV_FILE", file_.string());
    env::set("PLAYMETRICS_ENV_FILE", file_.string());
    // A merge leaves a key that is already present alone, so a leftover value would hide what the
    // file says.
    for (const char* key : kKeys) env::unset(key);
  }
  void TearDown() override {
    for (const char* key : kKeys) env::unset(key);
  }

  // A key that a new test brings into the environment has to be added here, or its value outlives
  // the test and blocks later merges.
  static constexpr const char* kKeys[] = {"T_A",   "T_B",     "T_C",    "T_D",   "T_E",
                                          "T_DUP", "T_EMPTY", "T_LAST", "T_BAD", "T_AFTER"};
  TempDir dir_;
  // SetUp only builds this path. The file does not exist until a test or a rewrite creates it.
  std::filesystem::path file_;
};

// Matches on the name prefix alone and does not enter subfolders. A folder that cannot be opened
// gives an empty list, because the error_code constructor then yields the end iterator.
std::vector<std::string> temp_files(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".halvik-env-")) found.push_back(name);
  }
  return found;
}

// A double-quoted value is decoded as one JSON literal or, failing that, only loses its outer
// quotes. So "a" "b" becomes a" "b, since the inner quotes rule out a single literal, and the
// three characters "\" become one backslash, since the closing quote is escaped. A single quote
// character on its own is too short to be a pair and stays.
TEST(ParseEnvValue, ValueRule) {
  const struct {
    std::string raw, expected;
  } cases[] = {
      {"plain", "plain"},
      {"  padded \t", "padded"},
      {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},  // Unicode white space is trimmed too
      {"1 # note", "1 # note"},
      {R"("say \"hi\"")", R"(say "hi")"},
      {R"("back\\slash\/")", R"(back\slash/)"},
      {R"("tab\there\n")", "tab\there\n"},
      {R"("\u00e9t\u00C9")", "\xC3\xA9t\xC3\x89"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("bad \q escape")", R"(bad \q escape)"},  // unknown escape: verbatim
      {R"("lone \ud83d")", R"(lone \ud83d)"},      // lone surrogate: verbatim
      {R"("\ude00")", R"(\ude00)"},
      {"\"raw\ttab\"", "raw\ttab"},  // control character: verbatim
      {R"('single \n kept')", R"(single \n kept)"},
      {R"(")", R"(")"},
      {R"("")", ""},
      {R"(')", R"(')"},
      {R"('')", ""},
      {R"("\")", R"(\)"},
      {R"("a" "b")", R"(a" "b)"},
      {R"("mixed')", R"("mixed')"},
      {R"('a"b")", R"('a"b")"},
      {R"(  "  inner  "  )", "  inner  "},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(parse_env_value(c.raw), c.expected);
  }
}

// The split is at the first equals sign, so A=1=2 gives the value 1=2, and an empty key still
// counts as a setting here. There is no shell syntax: "export A" is the whole key.
TEST(ParseEnvLine, LineGrammar) {
  const struct {
    std::string line;
    bool setting;
    std::string key, raw;
  } cases[] = {
      {"A=1", true, "A", "1"},     {"  A = 1  ", true, "A", " 1"},
      {"A=1=2", true, "A", "1=2"}, {"export A=1", true, "export A", "1"},
      {"=x", true, "", "x"},       {"A=", true, "A", ""},
      {"A=1\r", true, "A", "1"},   {"# A=1", false, "", ""},
      {"   #A=1", false, "", ""},  {"", false, "", ""},
      {" \t ", false, "", ""},     {"no equals sign", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_env_line(c.line);
    ASSERT_EQ(parsed.has_value(), c.setting);
    if (!c.setting) continue;
    EXPECT_EQ(parsed->first, c.key);
    // Both sides go through parse_env_value, so the test does not fix how much white space around
    // the raw value the line parser leaves in place.
    EXPECT_EQ(parse_env_value(parsed->second), parse_env_value(c.raw));
  }
}

// T_DUP shows the two rules side by side. The merge sets "first", after which the key is present
// and the second line is passed over; read_env fills a map in which the later line replaces the
// earlier one.
TEST_F(SettingsFile, MergeKeepsFirstAndPresentKeysWhileReadEnvTakesLast) {
  write_text(file_,
             "# T_C=commented\n"
             "T_DUP=first\n"
             "T_DUP=second\n"
             "T_EMPTY=from file\n"
             "=no key\n"
             "T_LAST='unterminated'");
  // Present but empty still counts as present, so the merge must not replace it with the file's
  // value.
  env::set("T_EMPTY", "");
  load_dotenv();
  EXPECT_EQ(env::get("T_DUP"), "first");
  EXPECT_EQ(env::get("T_EMPTY"), "");
  EXPECT_EQ(env::get("T_LAST"), "unterminated");
  EXPECT_FALSE(env::has("T_C"));
  EXPECT_FALSE(env::has(""));

  auto values = read_env();
  // Comparing the whole map also shows that the commented T_C and the line with an empty key gave
  // no entry.
  EXPECT_EQ(values,
            (std::map<std::string, std::string>{
                {"T_DUP", "second"}, {"T_EMPTY", "from file"}, {"T_LAST", "unterminated"}}));
}

// Both readers keep what they parsed until the file changes; a merge of the
// unchanged file is still a whole merge (a key removed since comes back), and
// a replacement of the same size and time is read.
TEST_F(SettingsFile, ReadersFollowTheFileUnderneath) {
  write_text(file_, "T_A=\"one\"\n");
  struct stat first {};
  ASSERT_EQ(::stat(file_.c_str(), &first), 0);
  // Gives the new file the modification time of the first one. T_A="one" and T_A="two" are both
  // ten bytes with the newline, so a reader that compared only size and time would miss the
  // change.
  const auto same_time = [&] {
    const timespec times[2] = {first.st_mtim, first.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
  };
  const struct {
    const char* step;
    std::function<void()> change;
    std::string want;
  } steps[] = {
      {"first read", [] {}, "one"},
      {"unchanged, key removed", [] { env::unset("T_A"); }, "one"},
      {"same size and time",
       [&] {
         write_env({{"T_A", "two"}});
         same_time();
         // write_env has already put "two" into the environment. Unsetting it makes the following
         // merge prove that it read the file.
         env::unset("T_A");
       },
       "two"},
      {"removed",
       [&] {
         std::filesystem::remove(file_);
         env::unset("T_A");
       },
       ""},
      {"created again", [&] { write_text(file_, "T_A=six\n"); }, "six"},
  };
  // A missing key reads as an empty string, which lets the step that removes the file be checked
  // like the others.
  const auto kept_value = [](const SettingsFileValues& values) {
    const auto it = values.find("T_A");
    return it == values.end() ? std::string() : it->second;
  };
  std::shared_ptr<const SettingsFileValues> before;
  std::string before_value;
  // The steps build on each other: each starts from the file and the environment that the one
  // before left behind.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    load_dotenv();
    EXPECT_EQ(env::get_or("T_A"), s.want);
    EXPECT_EQ(read_env()["T_A"], s.want);
    // The kept map: shared while the file is unchanged, new after a change,
    // and one handed out earlier still holds what it held.
    const auto kept = read_env_kept();
    EXPECT_EQ(kept_value(*kept), s.want);
    // Compares pointers, not contents: a second call on an unchanged file must hand out the same
    // map.
    EXPECT_EQ(read_env_kept(), kept);
    if (before) {
      // Equal values stand in for "the file did not change". That holds only because each step
      // that touches the file also changes T_A, so a new step must keep to this.
      EXPECT_EQ(kept == before, s.want == before_value);
      EXPECT_EQ(kept_value(*before), before_value);
    }
    before = kept;
    before_value = s.want;
  }
}

TEST_F(SettingsFile, MissingFileChangesNothing) {
  load_dotenv();
  EXPECT_FALSE(env::has("T_A"));
  EXPECT_TRUE(read_env().empty());
  // Readers treat a folder at this path like an absent file. A rewrite must throw instead, and T_A
  // must not reach the environment when it does.
  std::filesystem::create_directory(file_);  // not a regular file
  load_dotenv();
  EXPECT_TRUE(read_env().empty());
  EXPECT_THROW(write_env({{"T_A", "1"}}), std::system_error);
  EXPECT_FALSE(env::has("T_A"));
}

// /proc/self/mem is a regular file whose first read fails (EIO) even for root.
TEST_F(SettingsFile, UnreadableFileIsLoggedByMergeEmptyForReadEnvAndFatalForRewrite) {
  const std::string unreadable = "/proc/self/mem";
  // The merge takes its path from the current environment, the other two calls take theirs from
  // the launch one, so both are redirected.
  env::set("PLAYMETRICS_ENV_FILE", unreadable);
  env::set_launch_for_test("PLAYMETRICS_ENV_FILE", unreadable);
  ::testing::internal::CaptureStderr();
  load_dotenv();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // The exact comparison also shows that one merge logs the failure once and prints nothing else.
  EXPECT_EQ(logged, "[playmetrics-mcp] could not read /proc/self/mem: Input/output error\n");
  EXPECT_TRUE(read_env().empty());
  EXPECT_THROW(write_env({{"T_A", "1"}}), std::system_error);
  EXPECT_FALSE(env::has("T_A"));
}

TEST_F(SettingsFile, InvalidUtf8LinesAreSkippedByReadersAndKeptByRewrites) {
  // The bytes FF and FE never occur in valid UTF-8, so this line cannot be read as text.
  const std::string bad_line = "T_BAD=\xFF\xFE broken\n";
  write_text(file_, "\xEF\xBB\xBFT_A=1\n" + bad_line + "T_AFTER=2\n");
  load_dotenv();
  EXPECT_EQ(env::get("T_A"), "1");  // the byte order mark is not part of the key
  EXPECT_FALSE(env::has("T_BAD"));
  EXPECT_EQ(env::get("T_AFTER"), "2");
  EXPECT_EQ(read_env().count("T_BAD"), 0u);

  write_env({{"T_A", "3"}});
  // The T_A line is written anew and loses the byte order mark in front of it, while the
  // unreadable line is carried over byte for byte.
  EXPECT_EQ(read_text(file_), "T_A=\"3\"\n" + bad_line + "T_AFTER=2\n");
}

TEST_F(SettingsFile, WrittenValuesReadBackExactly) {
  const std::vector<std::pair<std::string, std::string>> updates = {
      {"T_A", R"(quo"te and back\slash)"},
      {"T_B", "tab\there, bell\x07, del\x7F"},
      {"T_C", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
      {"T_D", "astral \xF0\x9F\x98\x80 \xF0\x90\x8D\x88"},
      {"T_E", "  'edges' \"kept\" # not a comment = "},
  };
  write_env(updates);
  const std::string text = read_text(file_);
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << "written file must be ASCII";
  // Code points above U+FFFF are written as surrogate pairs. U+1F600 less 0x10000 is 0xF600: its
  // upper ten bits, 0x3D, give d83d and its lower ten, 0x200, give de00.
  EXPECT_NE(text.find(R"(T_D="astral \ud83d\ude00 \ud800\udf48")"), std::string::npos) << text;

  auto from_file = read_env();
  for (const auto& [key, value] : updates) {
    SCOPED_TRACE(key);
    // No merge has run yet, so this value was put into the environment by write_env itself.
    EXPECT_EQ(env::get(key), value);
    EXPECT_EQ(from_file[key], value);
    // With the key gone, the merge below has to bring the value back from the file.
    env::unset(key);
  }
  load_dotenv();
  for (const auto& [key, value] : updates) EXPECT_EQ(env::get(key), value) << key;
}

TEST_F(SettingsFile, RewriteReplacesInPlaceAndAppendsInOrder) {
  write_text(file_,
             "# T_A=commented stays\n"
             "T_A=old\n"
             "\n"
             "other line without equals\n"
             "OTHER_KEY=x\n"
             "  T_A = older duplicate\n"
             "#T_B=only commented\n"
             "T_C=unterminated");
  // T_A comes twice and the last update wins, so "new" is written at the place of the first T_A
  // line and the older duplicate is dropped. T_C is replaced where it stands and gains a newline.
  // T_D and T_B have no line of their own, as a commented one does not count, and are appended in
  // the order of the updates.
  write_env({{"T_D", "d"}, {"T_A", "first"}, {"T_B", "b"}, {"T_A", "new"}, {"T_C", "c"}});
  EXPECT_EQ(read_text(file_),
            "# T_A=commented stays\n"
            "T_A=\"new\"\n"
            "\n"
            "other line without equals\n"
            "OTHER_KEY=x\n"
            "#T_B=only commented\n"
            "T_C=\"c\"\n"
            "T_D=\"d\"\n"
            "T_B=\"b\"\n");
  EXPECT_EQ(env::get("T_A"), "new");
}

TEST_F(SettingsFile, EmptyUpdatesRewriteTheSameLines) {
  // A missing file counts as an empty one here, and the rewrite creates it even with nothing to
  // store.
  write_env({});
  EXPECT_TRUE(std::filesystem::exists(file_));
  EXPECT_EQ(read_text(file_), "");

  write_text(file_, "A=1\n# note\nB=2");
  // Each line goes back with a newline, so the last one gains the newline it lacked.
  write_env({});
  EXPECT_EQ(read_text(file_), "A=1\n# note\nB=2\n");
}

TEST_F(SettingsFile, RewriteMakesThePrivateMode) {
  write_text(file_, "T_A=1\n");
  ::chmod(file_.c_str(), 0644);
  write_env({{"T_A", "2"}});
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The old mode is not carried over: 0644 becomes 0600, so group and others lose read access. The
  // mask drops the file type bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, MultiLineOrNonTextValuesAreRefusedWholesale) {
  write_text(file_, "T_A=old\n");
  // The length 3 is needed for the value with a NUL, because a plain literal would end at that
  // byte.
  const std::string values[] = {"a\nb", "a\rb", "\n", std::string("a\0b", 3), "\xFF"};
  for (const std::string& value : values) {
    SCOPED_TRACE(::testing::PrintToString(value));
    try {
      // The good update comes first on purpose. If values were checked one at a time while being
      // applied, T_A would already have changed when T_B is refused.
      write_env({{"T_A", "fine"}, {"T_B", value}});
      ADD_FAILURE() << "accepted";
    } catch (const SettingsError& error) {
      EXPECT_STREQ(error.what(), "Settings must be single-line strings.");
    }
    EXPECT_EQ(read_text(file_), "T_A=old\n");
    EXPECT_FALSE(env::has("T_A"));
    EXPECT_FALSE(env::has("T_B"));
  }
  // A key with an equals sign could not be read back, since the line is split at the first one. An
  // empty key would be skipped by the readers.
  EXPECT_THROW(write_env({{"T_A=", "x"}}), SettingsError);
  EXPECT_THROW(write_env({{"", "x"}}), SettingsError);
}

// Failing rewrites, forced in ways that hold even for root: the folder is a
// regular file, or the process may not grow any file past a few bytes.
TEST_F(SettingsFile, FailedRewriteLeavesFileEnvironmentAndNoTemporaryFile) {
  const std::string old_text = "T_A=old\n";
  write_text(file_, old_text);
  env::set("T_A", "old");

  const std::filesystem::path not_a_folder = dir_ / "plain-file";
  write_text(not_a_folder, "x");
  // A path below a regular file cannot be opened by any user, root included, so the rewrite fails
  // before it can write.
  env::set_launch_for_test("PLAYMETRICS_ENV_FILE", (not_a_folder / ".env").string());
  EXPECT_ANY_THROW(write_env({{"T_A", "new"}}));
  EXPECT_EQ(env::get("T_A"), "old");
  env::set_launch_for_test("PLAYMETRICS_ENV_FILE", file_.string());

  // SIGXFSZ ends the process by default. When it is ignored, a write past the limit fails with an
  // error that write_env can report.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. The 200-byte
  // value is far beyond 16 bytes.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is only noted here and checked once the limit is lifted, because a test report
  // written to a file would run into the limit as well.
  bool threw = false;
  try {
    write_env({{"T_A", std::string(200, 'n')}});
  } catch (const std::exception&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(threw);
  EXPECT_EQ(read_text(file_), old_text);
  EXPECT_EQ(env::get("T_A"), "old");
  EXPECT_TRUE(temp_files(dir_.path()).empty());
}

TEST_F(SettingsFile, FilePathRules) {
  // The home folder is the one that holds file_, so the default path ~/.env and file_ are the same
  // file. An empty variable and an absent one both lead there.
  env::set("HOME", dir_.path().string());
  env::set("PLAYMETRICS_ENV_FILE", "");
  EXPECT_EQ(env_file_path(), dir_.path() / ".env");
  env::unset("PLAYMETRICS_ENV_FILE");
  EXPECT_EQ(env_file_path(), dir_.path() / ".env");

  // A settings file that names another settings file redirects later merges,
  // never rewrites or read_env.
  const auto other = dir_ / "other.env";
  write_text(other, "T_B=from other\n");
  env::set("PLAYMETRICS_ENV_FILE", file_.string());
  write_text(file_, "PLAYMETRICS_ENV_FILE=" + other.string() + "\nT_A=1\n");
  env::unset("PLAYMETRICS_ENV_FILE");
  // nullopt removes the variable from the launch environment, so rewrites and read_env fall back
  // to ~/.env too.
  env::set_launch_for_test("PLAYMETRICS_ENV_FILE", std::nullopt);
  env::set("HOME", dir_.path().string());
  load_dotenv();  // reads ~/.env == file_
  EXPECT_EQ(env_file_path(), other);
  EXPECT_EQ(env_file_path_for_rewrite(), file_);
  // The first merge put the other path into the current environment, so this one reads other.env
  // and finds T_B there. read_env still reads file_ and does not see it.
  load_dotenv();
  EXPECT_EQ(env::get("T_B"), "from other");
  EXPECT_EQ(read_env().count("T_B"), 0u);
  env::unset("T_B");
}

TEST(SettingsTable, AccessorsApplyTheTable) {
  TempDir home;
  // Several defaults are paths below the home folder, so it has to be set before the expected
  // values are built.
  env::set("HOME", home.path().string());
  // A nullopt means the variable is absent from that environment. Rows that set both, or only the
  // one that does not count, show which environment a setting is read from:
  // PLAYMETRICS_BUILD_VERSION with a blank launch value falls back to its default and ignores the
  // current value.
  const struct {
    std::string name;
    std::optional<std::string> launch, current;
    std::string expected;
  } cases[] = {
      {"PLAYMETRICS_EMAIL", std::nullopt, "  Coach@Example.org \t", "Coach@Example.org"},
      {"PLAYMETRICS_PASSWORD", std::nullopt, "  spaces kept ", "  spaces kept "},
      {"PLAYMETRICS_FIREBASE_API_KEY", std::nullopt, "   ", ""},
      {"PLAYMETRICS_BUILD_VERSION", " ", "ignored", "76233e4517f3bb07907006be2b880de82e2cb43c"},
      {"PLAYMETRICS_BUILD_VERSION", " abc ", std::nullopt, "abc"},
      {"PLAYMETRICS_MOCK_FILE", std::nullopt, "/current/ignored",
       (home.path() / ".playmetrics-mock.json").string()},
      {"PLAYMETRICS_MOCK_FILE", " /x/mock.json ", std::nullopt, "/x/mock.json"},
      {"PLAYMETRICS_WATCH_STATE", "", std::nullopt,
       (home.path() / ".playmetrics-watch-state.json").string()},
      {"PLAYMETRICS_DASHBOARD_DATA", std::nullopt, std::nullopt,
       (home.path() / ".halvik" / "dashboard-data.json").string()},
      {"HALVIK_FINANCE_DB", std::nullopt, std::nullopt,
       (home.path() / ".halvik" / "finance.sqlite3").string()},
      {"PLAYMETRICS_RELAY_URL", std::nullopt, " https://relay.test/v1/// ",
       "https://relay.test/v1"},
      {"PLAYMETRICS_AUTO_SEND_KINDS", std::nullopt, " Reminder,ALL ", "reminder,all"},
      {"ANTHROPIC_MODEL", std::nullopt, "not start", "claude-sonnet-5"},
      {"PLAYMETRICS_APP_PORT", std::nullopt, std::nullopt, "8765"},
      {"PLAYMETRICS_API_BASE", "http://127.0.0.1:1", "http://elsewhere", "http://127.0.0.1:1"},
      {"PLAYMETRICS_COOKIE_FILE", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env::set_launch_for_test(c.name, c.launch);
    if (c.current) {
      env::set(c.name, *c.current);
    } else {
      env::unset(c.name);
    }
    EXPECT_EQ(setting(c.name), c.expected);
    // Names repeat in the table, so a value left in either environment would leak into a later
    // row.
    env::set_launch_for_test(c.name, std::nullopt);
    env::unset(c.name);
  }
  EXPECT_THROW(setting("PLAYMETRICS_NOT_A_SETTING"), std::logic_error);
}

TEST(SettingsTable, FlagsAndCredentials) {
  // Only 1 switches a flag on, and white space is judged per flag: " 1" leaves PLAYMETRICS_DEBUG
  // off, while " 1 " turns PLAYMETRICS_AUTO_SEND on.
  const struct {
    std::string name, value;
    bool on;
  } flags[] = {
      {"PLAYMETRICS_DEBUG", "1", true},         {"PLAYMETRICS_DEBUG", " 1", false},
      {"PLAYMETRICS_DEBUG", "true", false},     {"PLAYMETRICS_MOCK", "01", false},
      {"PLAYMETRICS_AUTO_SEND", " 1 ", true},   {"PLAYMETRICS_AUTO_SEND", "0", false},
      {"PLAYMETRICS_ENABLE_WRITES", "", false},
  };
  for (const auto& c : flags) {
    SCOPED_TRACE(c.name + "=" + c.value);
    env::set(c.name, c.value);
    EXPECT_EQ(flag(c.name), c.on);
    env::unset(c.name);
  }
  // Collected in table order and compared as a whole, so a new credential in the settings table
  // fails this test until it is listed below.
  std::vector<std::string> credentials;
  for (const SettingInfo& row : settings_table()) {
    if (is_credential(row.name)) credentials.emplace_back(row.name);
  }
  EXPECT_EQ(credentials,
            (std::vector<std::string>{"PLAYMETRICS_PASSWORD", "PLAYMETRICS_RELAY_TOKEN",
                                      "ANTHROPIC_API_KEY"}));
  EXPECT_FALSE(is_credential("HOME"));
}

// Periods are given in minutes and returned in seconds. For the refresh period 0.55 gives 33,
// while 0.1 would give 6 and is raised to the minimum of 15; 1e300 is held at 1000000000. For the
// inbox period zero and negative numbers give 0. A port must be a whole number from 0 to 65535, so
// 80.0 is refused.
TEST(SettingsTable, StartNumbers) {
  const struct {
    std::string name, text;
    std::int64_t expected;  // -1: must not parse
  } cases[] = {
      {"PLAYMETRICS_REFRESH_MINUTES", "0.1", 15},
      {"PLAYMETRICS_REFRESH_MINUTES", "0", 15},
      {"PLAYMETRICS_REFRESH_MINUTES", "-3", 15},
      {"PLAYMETRICS_REFRESH_MINUTES", "0.55", 33},
      {"PLAYMETRICS_REFRESH_MINUTES", " 90 ", 5400},
      {"PLAYMETRICS_REFRESH_MINUTES", "1e300", 1000000000},
      {"PLAYMETRICS_REFRESH_MINUTES", "nan", -1},
      {"PLAYMETRICS_REFRESH_MINUTES", "inf", -1},
      {"PLAYMETRICS_REFRESH_MINUTES", "", -1},
      {"PLAYMETRICS_REFRESH_MINUTES", "5 min", -1},
      {"PLAYMETRICS_INBOX_MINUTES", "0.5", 30},
      {"PLAYMETRICS_INBOX_MINUTES", "0", 0},
      {"PLAYMETRICS_INBOX_MINUTES", "-1", 0},
      {"PLAYMETRICS_INBOX_MINUTES", "+0.25", 15},
      {"PLAYMETRICS_INBOX_MINUTES", "0x10", -1},
      {"PLAYMETRICS_APP_PORT", "0", 0},
      {"PLAYMETRICS_APP_PORT", " 8765 ", 8765},
      {"PLAYMETRICS_APP_PORT", "+80", 80},
      {"PLAYMETRICS_APP_PORT", "65536", -1},
      {"PLAYMETRICS_APP_PORT", "-1", -1},
      {"PLAYMETRICS_APP_PORT", "80.0", -1},
      {"PLAYMETRICS_APP_PORT", "", -1},
  };
  // Brings the three readers to one signed type, which leaves -1 free as the mark for "must
  // throw".
  auto read = [](const std::string& name) -> std::int64_t {
    if (name == "PLAYMETRICS_APP_PORT") return app_port();
    if (name == "PLAYMETRICS_REFRESH_MINUTES") return refresh_period_seconds();
    return inbox_period_seconds();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.text);
    env::set_launch_for_test(c.name, c.text);
    env::set(c.name, "999");  // the current environment never counts for these
    if (c.expected < 0) {
      EXPECT_THROW(read(c.name), SettingsError);
    } else {
      EXPECT_EQ(read(c.name), c.expected);
    }
    env::set_launch_for_test(c.name, std::nullopt);
    env::unset(c.name);
  }
  // The loop has cleared both environments, so these are the defaults: 90 minutes are 5400 seconds
  // and 180 minutes are 10800.
  EXPECT_EQ(app_port(), 8765);
  EXPECT_EQ(refresh_period_seconds(), 5400);
  EXPECT_EQ(inbox_period_seconds(), 10800);
}

TEST_F(SettingsFile, ReadersSeeWholeValuesWhileRewritesRun) {
  const std::string first = "first value \xC3\xA9", second = "second \"value\"";
  // Written before the threads start, so no reader can meet a missing file or key and count it as
  // bad.
  write_env({{"T_A", first}});
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        load_dotenv();
        auto now = env::get("T_A");
        auto file = read_env()["T_A"];
        // Each rewrite also changes the process environment, so the value there has to be one of
        // the two whole strings as well.
        if (!now || (*now != first && *now != second)) ++bad;
        if (file != first && file != second) ++bad;
      }
    });
  }
  for (int round = 0; round < 100; ++round) write_env({{"T_A", round % 2 ? first : second}});
  // Set only after the last rewrite, so the readers overlap all of them. The threads are joined
  // before the count is read.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(temp_files(dir_.path()).empty());
}

// A rewrite killed with SIGKILL leaves its temporary (a copy of the settings);
// the next rewrite removes it, while a rewrite another process is running at
// the same time keeps its own.
TEST_F(SettingsFile, KilledRewritesLeaveNoTemporariesBehind) {
  // 256 KiB makes a rewrite long enough to be caught while its temporary exists.
  const std::string big(256 * 1024, 'p');
  write_env({{"T_A", big}});
  int killed_mid_write = 0;
  // Whether a kill lands in the middle of a rewrite is a matter of timing, so trials go on until
  // five have done so, or a hundred have run.
  for (int trial = 0; trial < 100 && killed_mid_write < 5; ++trial) {
    SCOPED_TRACE(trial);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no exit: the child runs until it is killed and never returns into the test
      // runner.
      for (int i = 0;; ++i) write_env({{"T_A", big}, {"T_B", std::to_string(i)}});
    }
    // Kill the child as soon as one of its temporaries is seen.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The time limit keeps the test from hanging if no temporary ever shows up.
    while (temp_files(dir_.path()).empty() && std::chrono::steady_clock::now() < give_up) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The child may finish its rewrite between the sighting and the kill, so a trial counts only
    // if a temporary was really left.
    if (!temp_files(dir_.path()).empty()) ++killed_mid_write;
    EXPECT_EQ(read_env()["T_A"], big);  // the file itself is always whole
    write_env({{"T_C", std::to_string(trial)}});
    EXPECT_TRUE(temp_files(dir_.path()).empty());
  }
  // Without a single hit the checks above would have passed without testing anything.
  EXPECT_GT(killed_mid_write, 0) << "no rewrite was killed part way";
  EXPECT_EQ(read_env()["T_A"], big);

  // Two processes rewriting at once each sweep: neither loses its temporary.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  // The child reports its failures through its exit status and leaves with _exit, so it runs
  // neither the fixture's cleanup nor the remaining tests.
  if (other == 0) {
    int failures = 0;
    for (int i = 0; i < 150; ++i) {
      try {
        write_env({{"T_D", std::to_string(i)}});
      } catch (const std::exception&) {
        ++failures;
      }
    }
    ::_exit(failures == 0 ? 0 : 1);
  }
  int failures = 0;
  for (int i = 0; i < 150; ++i) {
    try {
      // Both loops replace the same file, each with a key of its own. Only errors and leftovers
      // are checked, not the final values.
      write_env({{"T_E", std::to_string(i)}});
    } catch (const std::exception&) {
      ++failures;
    }
  }
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(temp_files(dir_.path()).empty());
}

// A restart: a new process whose first act is the settings merge.
void restart_and_merge() {
  // The child starts with a copy of both environments, so it merges the same settings file as the
  // test.
  const pid_t child = ::fork();
  // An ASSERT returns only from this helper; the calling test goes on after a failure.
  ASSERT_GE(child, 0);
  if (child == 0) {
    load_dotenv();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A rewrite killed with SIGKILL leaves its temporary, a copy of the settings;
// the very next start of a program that reads the settings removes it, with
// no rewrite in between.
TEST_F(SettingsFile, OneRestartAfterAKilledRewriteLeavesNoTemporary) {
  const std::string big(256 * 1024, 'p');
  write_env({{"T_A", big}});
  int killed_mid_write = 0;
  for (int trial = 0; trial < 100 && killed_mid_write < 3; ++trial) {
    SCOPED_TRACE(trial);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) write_env({{"T_A", big}, {"T_B", std::to_string(i)}});
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each trial has to start with no temporary in the folder, or this wait would end before the
    // new child had written one.
    while (temp_files(dir_.path()).empty() && std::chrono::steady_clock::now() < give_up) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The kill came after the rewrite had finished, so there is nothing to clean up and the trial
    // does not count.
    if (temp_files(dir_.path()).empty()) continue;
    ++killed_mid_write;
    // No rewrite runs between the kill and this merge, so only the merge can have removed the
    // temporary.
    restart_and_merge();
    EXPECT_TRUE(temp_files(dir_.path()).empty());
    EXPECT_EQ(read_env()["T_A"], big);  // the settings file itself is whole and kept
  }
  EXPECT_GT(killed_mid_write, 0) << "no rewrite was killed part way";
}

// The sweep at start takes only abandoned temporaries of this user from the
// settings file's folder, and never the settings file, whatever its name.
TEST_F(SettingsFile, SweepAtStartTakesOnlyAbandonedTemporariesOfThisUser) {
  namespace fs = std::filesystem;
  // The settings file itself gets a name shaped like a temporary, the prefix plus twelve
  // characters, so the name alone cannot spare it.
  const fs::path settings = dir_ / ".halvik-env-settingsfil1";
  ASSERT_EQ(settings.filename().string().size(), std::string(".halvik-env-").size() + 12);
  env::set_launch_for_test("PLAYMETRICS_ENV_FILE", settings.string());
  env::set("PLAYMETRICS_ENV_FILE", settings.string());
  write_text(settings, "T_A=kept\n");
  // The one entry that must go for every user. Those below each differ from it in one respect: a
  // lock, an owner, a prefix or a folder.
  write_text(dir_ / ".halvik-env-abandonedAAA", "PLAYMETRICS_PASSWORD=\"x\"\n");
  write_text(dir_ / ".halvik-env-beingwritten", "live");
  write_text(dir_ / ".halvik-env-othersuser_1", "not ours");
  write_text(dir_ / ".tmp-abandonedAAA", "another prefix");
  fs::create_directory(dir_ / "sub");
  write_text(dir_ / "sub" / ".halvik-env-otherfolder1", "another folder");
  const bool root = ::geteuid() == 0;
  // Only root can give a file away. For another user the file stays their own, and the table below
  // expects it to be removed.
  if (root) {
    ASSERT_EQ(::chown((dir_ / ".halvik-env-othersuser_1").c_str(), 65534, 65534), 0);
  }
  const int live = ::open((dir_ / ".halvik-env-beingwritten").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // The lock marks the temporary as still being written. It belongs to this open descriptor, so a
  // process that opens the file anew finds it taken, and it has to be held until the merge is
  // over.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  restart_and_merge();
  ::close(live);
  const struct {
    const char* name;
    bool kept;
  } rows[] = {
      {".halvik-env-settingsfil1", true},
      {".halvik-env-abandonedAAA", false},
      {".halvik-env-beingwritten", true},
      {".halvik-env-othersuser_1", root},  // removed when the test's user owns it
      {".tmp-abandonedAAA", true},
      {"sub/.halvik-env-otherfolder1", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fs::exists(dir_ / row.name), row.kept);
  }
  EXPECT_EQ(read_text(settings), "T_A=kept\n");
}

}  // namespace
}  // namespace orvane
