// orvane run as a process: the self-check report, the window on a private X
// display (address recorded and opened, the log, the folder's mode), a second
// start (the running one's address, or the information box, never the log),
// the close button while a request holds the feed lock, and `make install`
// into a temporary prefix followed by the installed program's self-check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/http_client.h"
#include "common/json_text.h"
#include "tests/launcher/x11_windows.h"
#include "tests/support/background_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::eventually;
using testing::file_mode;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A variable that is set but empty counts as unset, so an empty ORVANE_BIN_DIR gives "bin",
// relative to the working directory.
fs::path from_env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

fs::path orvane_binary() { return from_env("ORVANE_BIN_DIR", "bin") / "orvane"; }

// Every file below `dir`, relative to it.
std::vector<std::string> listing(const fs::path& dir) {
  // Directories are listed too, so a stray empty folder also shows up in a comparison. The
  // iteration order is unspecified, hence the sort.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Checks the shape only, as in 2024-05-01T12:34:56Z: 20 characters, the first dash at index 4, T
// at index 10 and Z at the end. The digits themselves are not looked at.
bool is_time_stamp(const std::string& text) {
  return text.size() == 20 && text[4] == '-' && text[10] == 'T' && text.back() == 'Z';
}

// Runs `orvane --smoke-test` and gives its exit status and parsed report.
std::pair<int, json> self_check(const fs::path& program, const fs::path& report,
                                const std::map<std::string, std::string>& env) {
  // The report is read only after the program has ended. Whether it parsed to an object is left to
  // the callers to assert.
  const auto result =
      testing::run_program({program.string(), "--smoke-test", report.string()}, env);
  return {result.code, try_parse_json(read_text(report))};
}

void expect_passing_report(int code, const json& report) {
  EXPECT_EQ(code, 0) << dumps_file(report);
  // A fatal failure here ends only this helper, not the test that called it.
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["ok"], true);
  EXPECT_TRUE(std::string(report["base_url"]).starts_with("http://127.0.0.1:"));
  // The lower bound keeps a report with an empty or cut-off list of checks from passing, since the
  // loop below would then have little or nothing to refuse.
  ASSERT_GE(report["checks"].size(), 8u);
  for (const json& check : report["checks"]) {
    SCOPED_TRACE(dumps_line(check));
    EXPECT_EQ(check["ok"], true);
    EXPECT_EQ(check["error"], "");
    EXPECT_TRUE(check["ms"].is_number());
    EXPECT_TRUE(is_time_stamp(check["at"]));
  }
}

TEST(SelfCheck, PassesOnThrowawayStorageWhateverTheCallersSettings) {
  TempDir dir;
  const fs::path home = dir / "home";
  // The caller's own settings: a real-looking account and a port setting that
  // would stop the app from starting. None of it may be read or touched.
  write_text(home / ".env",
             "PLAYMETRICS_EMAIL=manager@example.com\nPLAYMETRICS_PASSWORD=hunter2-secret\n");
  fs::create_directories(dir / "tmp");
  // TMPDIR points into the test's folder so that leftovers can be looked for afterwards. The last
  // three entries are the caller's settings that the self-check has to ignore.
  const std::map<std::string, std::string> env = {
      {"HOME", home.string()},
      {"PATH", "/usr/bin:/bin"},
      {"TMPDIR", (dir / "tmp").string()},
      {"PLAYMETRICS_APP_PORT", "not a port"},
      {"PLAYMETRICS_ENV_FILE", (home / ".env").string()},
      {"HALVIK_FINANCE_DB", (home / "ledger.sqlite3").string()},
  };
  const auto [code, report] = self_check(orvane_binary(), dir / "report.json", env);
  expect_passing_report(code, report);
  std::vector<std::string> names;
  for (const json& check : report["checks"]) names.push_back(check["name"]);
  for (const char* expected : {"local app started", "setup page", "setup with the demo account",
                               "finance page", "write without session token refused"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  // An exact comparison: an app folder, or the ledger file named in the settings, would appear
  // here as an extra entry.
  EXPECT_EQ(listing(home), std::vector<std::string>{".env"});
  EXPECT_TRUE(listing(dir / "tmp").empty());  // the throwaway home is gone
  // Searches the raw text and not the parsed members, so the password or the session token is
  // found wherever in the report it might stand.
  const std::string text = read_text(dir / "report.json");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("__HALVIK_TOKEN="), std::string::npos);
}

TEST(SelfCheck, FailsWhenTheAppCannotStart) {
  TempDir dir;
  // An existing folder without any pages: the app cannot start from it, yet a report still has to
  // be written, holding the one failed check and matched by exit status 1.
  fs::create_directories(dir / "no-pages");
  const auto [code, report] = self_check(orvane_binary(), dir / "report.json",
                                         {{"HOME", dir.path().string()},
                                          {"PATH", "/usr/bin:/bin"},
                                          {"TMPDIR", dir.path().string()},
                                          {"ORVANE_RESOURCE_DIR", (dir / "no-pages").string()}});
  EXPECT_EQ(code, 1);
  ASSERT_TRUE(report.is_object()) << read_text(dir / "report.json");
  EXPECT_EQ(report["ok"], false);
  ASSERT_EQ(report["checks"].size(), 1u);
  EXPECT_EQ(report["checks"][0]["name"], "local app started");
  EXPECT_EQ(report["checks"][0]["ok"], false);
  EXPECT_EQ(report["checks"][0]["error"],
            "Orvane could not start. Contact support and check ~/.halvik/desktop.log.");
}

// A loopback listener that takes connections and never answers: a service
// that hangs, so a request to it stays in progress.
class StalledService {
 public:
  // Port 0 lets the system pick a free port, which port() then gives. The first accept is queued
  // before the thread starts, because run() returns at once when there is no work.
  StalledService() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~StalledService() {
    // An accept is always pending while the service works, so run() would not return without
    // stop(). The join comes before the members are destroyed, as the thread uses them.
    io_.stop();
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  int accepted() const { return accepted_; }

 private:
  // Each accepted connection queues the next accept, so several clients can hang at once; an error
  // ends the chain. This runs on the service's thread, apart from the first call, made before that
  // thread exists.
  void accept() {
    acceptor_.async_accept(
        [this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
          if (ec) return;
          held_.push_back(std::move(socket));
          ++accepted_;
          accept();
        });
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Keeps the accepted sockets open. Destroying one would close its connection, and the client
  // would see an end instead of a hang.
  std::vector<boost::asio::ip::tcp::socket> held_;
  // Written on the service's thread and read by the test, hence atomic.
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class LauncherWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop's opener, as the launcher finds it on PATH: it records the address.
    // It also notes the settings the launcher passed on to its children.
    write_text(dir_ / "bin" / "xdg-open",
               "#!/bin/sh\necho \"$1\" >> \"" + (dir_ / "opened.txt").string() +
                   "\"\necho \"$SSL_CERT_FILE $PLAYMETRICS_APP_NO_BROWSER\" >> \"" +
                   (dir_ / "opener-env.txt").string() + "\"\n");
    // The file has to be executable to be found as a command on PATH. The folder comes first in
    // PATH below, so this script is chosen before an installed xdg-open.
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    fs::create_directories(dir_ / "home");
    env_ = {
        {"HOME", (dir_ / "home").string()}, {"PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"},
        {"DISPLAY", xvfb_.display()},       {"TMPDIR", dir_.path().string()},
        {"PLAYMETRICS_MOCK", "1"},          {"PLAYMETRICS_APP_PORT", "0"}};
  }

  fs::path folder() const { return dir_ / "home" / ".halvik"; }
  std::string opened() const { return read_text(dir_ / "opened.txt"); }
  std::string opener_env() const { return read_text(dir_ / "opener-env.txt"); }
  std::string log() const { return read_text(folder() / "desktop.log"); }

  std::unique_ptr<BackgroundProcess> start() {
    return std::make_unique<BackgroundProcess>(std::vector<std::string>{orvane_binary().string()},
                                               env_, dir_ / "terminal.txt");
  }

  // Starts orvane and waits until its address is recorded; gives the address.
  std::string start_until_ready(std::unique_ptr<BackgroundProcess>& process) {
    // Without the removal, the wait below could take the previous run's address for the new one.
    fs::remove(folder() / "desktop-address.txt");  // an earlier run's address stays behind
    process = start();
    std::string address;
    // Waits for both the address and the window, as neither implies the other. The failure is not
    // fatal, so a start that did not succeed still returns, possibly with an empty address.
    EXPECT_TRUE(eventually([&] {
      address = read_text(folder() / "desktop-address.txt");
      return !address.empty() && testing::has_window(xvfb_.display(), "Orvane");
    })) << read_text(dir_ / "terminal.txt");
    return address;
  }

  TempDir dir_;
  // gtest builds the fixture anew for each test, so each has a display of its own and a window
  // search finds no other test's windows.
  testing::Xvfb xvfb_;
  std::map<std::string, std::string> env_;
};

TEST_F(LauncherWindow, ReadyRecordsAndOpensTheAddressAndLogsEverything) {
  // An existing folder with a loose mode is made owner-only.
  fs::create_directories(folder());
  ::chmod(folder().c_str(), 0755);
  std::unique_ptr<BackgroundProcess> orvane;
  const std::string address = start_until_ready(orvane);
  EXPECT_TRUE(address.starts_with("http://127.0.0.1:") && address.ends_with("/")) << address;
  EXPECT_EQ(file_mode(folder()), 0700u);
  // The opener is a separate process and may finish later than the window appears, hence the wait.
  // The script appends, so equality with a single line also shows that the address was opened only
  // once.
  EXPECT_TRUE(eventually([&] { return opened() == address + "\n"; })) << opened();
  // The system's certificate bundle by default; the local app never opens a browser itself.
  if (fs::exists("/etc/ssl/certs/ca-certificates.crt")) {
    // The script writes the certificate path, a space and PLAYMETRICS_APP_NO_BROWSER; the 1 is
    // that second setting as the launcher passed it on.
    EXPECT_EQ(opener_env(), "/etc/ssl/certs/ca-certificates.crt 1\n");
  }
  EXPECT_NE(log().find("Orvane running at " + address + "\n"), std::string::npos) << log();
  EXPECT_NE(log().find("Running in the background"), std::string::npos);
  EXPECT_EQ(read_text(dir_ / "terminal.txt"), "");  // nothing outside the log
  // Grouped under the desktop entry (StartupWMClass=Orvane), with its icon.
  const auto look = testing::window_look(xvfb_.display(), "Orvane");
  ASSERT_TRUE(look);
  EXPECT_EQ(look->wm_class, "Orvane");
  EXPECT_EQ(look->icon_width, 48u);

  ASSERT_TRUE(testing::close_window(xvfb_.display(), "Orvane"));
  // Exit status 0 shows that closing the window is a normal end and not a crash.
  EXPECT_EQ(orvane->wait_for(10s), std::optional<int>(0));
  EXPECT_EQ(read_text(folder() / "desktop-address.txt"), address);  // kept after the end
}

TEST_F(LauncherWindow, SecondStartSendsTheBrowserToTheFirstAndNeverTouchesTheLog) {
  std::unique_ptr<BackgroundProcess> first;
  const std::string address = start_until_ready(first);
  // Waits for the first start's opener, so that its line cannot arrive later and be counted as the
  // second start's.
  ASSERT_TRUE(eventually([&] { return opened() == address + "\n"; }));
  const std::string log_before = log();

  auto second_env = env_;
  second_env["SSL_CERT_FILE"] = (dir_ / "my-bundle.pem").string();  // the caller's own is kept
  // No window is closed for this one: the second start has to end by itself within the limit.
  const auto second = testing::run_program({orvane_binary().string()}, second_env, "", 30s);
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(eventually([&] { return opened() == address + "\n" + address + "\n"; })) << opened();
  // The first start's line is already in the file, so only the end is compared. The space right
  // before the line break means PLAYMETRICS_APP_NO_BROWSER was empty or unset here, unlike in the
  // first start.
  EXPECT_TRUE(opener_env().ends_with((dir_ / "my-bundle.pem").string() + " \n")) << opener_env();
  EXPECT_EQ(log(), log_before);

  // With anything but a loopback address recorded, the information box.
  const struct {
    const char* name;
    const char* recorded;  // nullptr: no address file
  } cases[] = {{"another host", "http://192.168.1.5:8765/"},
               {"a six-digit port", "http://127.0.0.1:876500/"},
               {"extra text", "http://127.0.0.1:8765/ and more"},
               {"no address file", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.recorded) {
      // The first start is still running, so each case replaces only what it recorded, not the
      // fact that it runs. The six-digit port 876500 is also above 65535, the highest a port can
      // be.
      write_text(folder() / "desktop-address.txt", c.recorded);
    } else {
      fs::remove(folder() / "desktop-address.txt");
    }
    auto box = start();
    EXPECT_TRUE(
        eventually([&] { return testing::has_window(xvfb_.display(), "Orvane is starting"); }));
    EXPECT_TRUE(box->running());
    testing::close_window(xvfb_.display(), "Orvane is starting");
    EXPECT_EQ(box->wait_for(10s), std::optional<int>(0));
    EXPECT_EQ(log(), log_before);
  }
  // Still the two lines from before the loop: none of the recorded texts was handed to the opener.
  EXPECT_EQ(opened(), address + "\n" + address + "\n");
  EXPECT_TRUE(first->running());
}

TEST_F(LauncherWindow, StartAtLoginRunsWithoutWindowOrBrowserAndAWindowStartJoinsIt) {
  // The session starts the autostart entry's command, with no display needed.
  auto background_env = env_;
  // A start that needed a display would fail here, with DISPLAY gone from its environment.
  background_env.erase("DISPLAY");
  fs::remove(folder() / "desktop-address.txt");
  BackgroundProcess background({orvane_binary().string(), "--background"}, background_env,
                               dir_ / "terminal.txt");
  std::string address;
  ASSERT_TRUE(eventually([&] {
    address = read_text(folder() / "desktop-address.txt");
    return !address.empty();
  })) << read_text(dir_ / "terminal.txt");
  // Also fixes the moment for log_before below: the start-up lines have to be in the log by then,
  // or a late one would look as if written by a later start.
  ASSERT_TRUE(eventually([&] {
    return log().find("Running in the background") != std::string::npos;
  })) << log();
  EXPECT_NE(log().find("Orvane running at " + address + "\n"), std::string::npos) << log();
  CurlTransport http(false);
  // The recorded address has to answer, not just be written down.
  EXPECT_EQ(http.send("GET", address + "api/status", {}, "", 10).status, 200);

  // A second background start leaves at once; a window start opens the running one.
  const std::string log_before = log();
  const auto again =
      testing::run_program({orvane_binary().string(), "--background"}, background_env, "", 30s);
  EXPECT_EQ(again.code, 0) << again.err;
  const auto window = testing::run_program({orvane_binary().string()}, env_, "", 30s);
  EXPECT_EQ(window.code, 0) << window.err;
  // A single line in all: the window start opened the address, and neither background start opened
  // anything.
  EXPECT_TRUE(eventually([&] { return opened() == address + "\n"; })) << opened();
  EXPECT_FALSE(testing::has_window(xvfb_.display(), "Orvane"));
  EXPECT_EQ(log(), log_before);
  EXPECT_EQ(read_text(dir_ / "terminal.txt"), "");
  EXPECT_TRUE(background.running());

  ::kill(background.pid(), SIGTERM);
  EXPECT_EQ(background.wait_for(10s), std::optional<int>(0));
}

TEST_F(LauncherWindow, CloseEndsTheProcessWhileARefreshIsRunning) {
  StalledService sign_in;
  // Replaces the fixture's mock setting and points the sign-in at the stalled service, so a
  // request that has to sign in stays in progress until the process ends.
  env_["PLAYMETRICS_MOCK"] = "0";
  env_["PLAYMETRICS_FIREBASE_API_KEY"] = "test-key";
  env_["PLAYMETRICS_IDENTITY_TOOLKIT_URL"] =
      "http://127.0.0.1:" + std::to_string(sign_in.port()) + "/v1/accounts:signInWithPassword";
  write_text(dir_ / "home" / ".env",
             "PLAYMETRICS_EMAIL=manager@example.com\nPLAYMETRICS_PASSWORD=pw\n");
  // Both sign in to PlayMetrics under the feed lock; the sign-in never answers.
  const struct {
    const char* path;
    const char* body;
  } cases[] = {{"api/refresh", "{}"},
               {"api/setup", R"({"email": "manager@example.com", "password": "pw"})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<BackgroundProcess> orvane;
    const std::string address = start_until_ready(orvane);
    CurlTransport http(false);
    const std::string page = http.send("GET", address + "setup", {}, "", 10).body;
    const std::string marker = "window.__HALVIK_TOKEN=\"";
    // The token is the 43 characters after the marker. The marker is 23 characters long, so one
    // found at index 100 gives the characters 123 to 165.
    const auto at = page.find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::string token = page.substr(at + marker.size(), 43);
    // The service counts over both cases, so the second one must compare with the count at its own
    // start and not with zero.
    const int before = sign_in.accepted();
    // The POST blocks until the process ends, so it runs on another thread with its own client.
    // Its limit of 60 seconds is far longer than the waits below, which keeps it from ending by
    // itself during them.
    auto request = std::async(std::launch::async, [&] {
      CurlTransport client(false);
      try {
        return client
            .send("POST", address + c.path,
                  {{"Content-Type", "application/json"}, {"X-Halvik-Token", token}}, c.body, 60)
            .status;
      } catch (const HttpTransportError&) {
        return -1;  // the connection ended with the process
      }
    });
    // Closing before this point would prove nothing: only once the service has taken a new
    // connection is the request inside the sign-in.
    ASSERT_TRUE(eventually([&] { return sign_in.accepted() > before; }));

    const auto closed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::close_window(xvfb_.display(), "Orvane"));
    EXPECT_EQ(orvane->wait_for(10s), std::optional<int>(0));
    // The wait above allows 10 seconds so that a slow end is still observed; the rule itself is 5.
    // Waiting for the pending request would take far longer than that.
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 5s);
    // -1 stands for a connection that broke without a status, so the request was cut off and not
    // answered.
    EXPECT_EQ(request.get(), -1);
    // The next case looks for a window of the same title on the same display, and one still
    // closing could be taken for the new process's.
    EXPECT_TRUE(eventually([&] { return !testing::has_window(xvfb_.display(), "Orvane"); }));
  }
}

TEST(Install, PutsProgramsPagesAndDesktopEntryUnderThePrefix) {
  TempDir dir;
  const fs::path prefix = dir / "prefix";
  const auto install = testing::run_program(
      {ORVANE_CMAKE, "--install", ORVANE_BUILD_DIR, "--prefix", prefix.string()},
      {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}}, "", 300s);
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  for (const char* file :
       {"bin/orvane", "bin/orvane-server", "bin/orvane-agent", "bin/playmetrics-mcp",
        "share/orvane/resources/setup.html", "share/orvane/resources/finance/index.html",
        "share/applications/orvane.desktop", "share/icons/hicolor/scalable/apps/orvane.svg",
        "share/icons/hicolor/48x48/apps/orvane.png", "bin/orvane-demo-ai", "share/orvane/demo.sh",
        "share/man/man1/orvane.1.gz", "share/man/man1/orvane-agent.1.gz",
        "share/man/man1/orvane-server.1.gz", "share/man/man1/playmetrics-mcp.1.gz",
        "share/man/man1/orvane-demo-ai.1.gz"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  const std::string entry = read_text(prefix / "share/applications/orvane.desktop");
  // Exec must hold the full path under the prefix given at install time, as a desktop does not
  // necessarily have that folder on its PATH.
  const std::vector<std::string> lines = {
      "[Desktop Entry]",      "Type=Application",
      "Name=Orvane",          "Exec=" + (prefix / "bin/orvane").string(),
      "Icon=orvane",          "Terminal=false",
      "StartupWMClass=Orvane"};
  for (const std::string& line : lines) {
    // The added line break makes the whole end of the line count: "Icon=orvane" does not match a
    // line "Icon=orvane-demo".
    EXPECT_NE(entry.find(line + "\n"), std::string::npos) << line << "\n" << entry;
  }

  // The installed program serves the installed pages: not the source tree's,
  // nor a stray "resources" folder beside the prefix (as ~/resources is to
  // a program in ~/.local/bin).
  write_text(dir / "resources" / "setup.html", "<head></head>a stray page");
  fs::create_directories(dir / "tmp");
  // ORVANE_RESOURCE_DIR is left unset on purpose of the check: the program has to find its pages
  // from its own place, and the report's resource_dir tells which folder it chose.
  const auto [code, report] = self_check(prefix / "bin/orvane", dir / "report.json",
                                         {{"HOME", dir.path().string()},
                                          {"PATH", "/usr/bin:/bin"},
                                          {"TMPDIR", (dir / "tmp").string()}});
  expect_passing_report(code, report);
  EXPECT_EQ(report["resource_dir"], (prefix / "share/orvane/resources").string());
}

}  // namespace
}  // namespace orvane
