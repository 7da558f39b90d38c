// The local app's start: port choice among the 12, the ready callback, the
// start lines, shutdown from another thread, and the missing setup page.
#include "app/local_app.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>
#include <thread>

#include "common/env.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using orvane::testing::TempDir;
using orvane::testing::write_text;

// `count` listeners on consecutive loopback ports, found by trying bases.
std::vector<std::unique_ptr<tcp::acceptor>> occupy_run(asio::io_context& io, int count, int& base) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    base = 20000 + (static_cast<int>(::getpid()) * 37 + attempt * 131) % 40000;
    std::vector<std::unique_ptr<tcp::acceptor>> taken;
    try {
      for (int i = 0; i < count; ++i) {
        taken.push_back(std::make_unique<tcp::acceptor>(
            io, tcp::endpoint(asio::ip::address_v4::loopback(),
                              static_cast<unsigned short>(base + i))));
      }
      return taken;
    } catch (const std::exception&) {
    }
  }
  throw std::runtime_error("no run of free ports");
}

class LocalApp : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(dir_ / "resources" / "setup.html", "<head></head>setup");
    env::set_launch_for_test("ORVANE_RESOURCE_DIR", (dir_ / "resources").string());
    env::set_launch_for_test("PLAYMETRICS_ENV_FILE", (dir_ / ".env").string());
    env::set("PLAYMETRICS_ENV_FILE", (dir_ / ".env").string());
    env::set("PLAYMETRICS_APP_NO_BROWSER", "1");
  }
  void TearDown() override {
    env::set_launch_for_test("ORVANE_RESOURCE_DIR", std::nullopt);
    env::set_launch_for_test("PLAYMETRICS_APP_PORT", std::nullopt);
    env::set_launch_for_test("PLAYMETRICS_INBOX_MINUTES", std::nullopt);
    env::unset("PLAYMETRICS_APP_NO_BROWSER");
  }

  // Runs the app until ready, shuts it down from this thread, gives the
  // result, the base address and the console output.
  std::tuple<int, std::string, std::string> run_and_stop() {
    std::promise<std::pair<std::string, LocalHttpServer*>> ready;
    auto ready_future = ready.get_future();
    ::testing::internal::CaptureStdout();
    auto result = std::async(std::launch::async, [&] {
      return run_local_app([&](const std::string& url, LocalHttpServer& server) {
        ready.set_value({url, &server});
      });
    });
    std::string url;
    if (ready_future.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
      auto [base, server] = ready_future.get();
      url = base;
      server->shutdown();
    }
    const int code = result.get();
    return {code, url, ::testing::internal::GetCapturedStdout()};
  }

  TempDir dir_;
};

TEST_F(LocalApp, BindsTheNextFreePortAndStops) {
  asio::io_context io;
  int base = 0;
  auto taken = occupy_run(io, 2, base);
  taken.pop_back();  // base taken, base + 1 free
  env::set_launch_for_test("PLAYMETRICS_APP_PORT", std::to_string(base));
  env::set_launch_for_test("PLAYMETRICS_INBOX_MINUTES", "0");
  const auto [code, url, out] = run_and_stop();
  EXPECT_EQ(code, 0);
  const std::string expected = "http://127.0.0.1:" + std::to_string(base + 1) + "/";
  EXPECT_EQ(url, expected);
  EXPECT_EQ(out, "Orvane running at " + expected +
                     "\nAuto: schedule pull every 90 min, watch check (mail + notifications + "
                     "schedule changes) every never.\n"
                     "Running in the background (launched by the on/off switch).\n");
}

TEST_F(LocalApp, PortZeroAndFractionalPeriods) {
  env::set_launch_for_test("PLAYMETRICS_APP_PORT", "0");
  env::set_launch_for_test("PLAYMETRICS_INBOX_MINUTES", "1.5");
  const auto [code, url, out] = run_and_stop();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_NE(url, "http://127.0.0.1:0/");
  EXPECT_NE(out.find("every 1.5 min.\n"), std::string::npos) << out;
}

TEST_F(LocalApp, AllTwelvePortsTaken) {
  asio::io_context io;
  int base = 0;
  auto taken = occupy_run(io, 12, base);
  env::set_launch_for_test("PLAYMETRICS_APP_PORT", std::to_string(base));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_local_app(), 1);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStdout(),
      "Could not find a free port near " + std::to_string(base) + ". Is the app already open?\n");
}

TEST_F(LocalApp, MissingSetupPageDoesNotStart) {
  std::filesystem::remove(dir_ / "resources" / "setup.html");
  bool called = false;
  EXPECT_THROW(run_local_app([&](const std::string&, LocalHttpServer&) { called = true; }),
               std::runtime_error);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace orvane
