// The worker's reports to the window: ready, no free port, a failure to start
// (with its trace line in the log), and a Quit after the app already ended.
#include "launcher/worker.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/routes.h"

namespace orvane {
namespace {

// Empties the queue without waiting. Both callers use it after run_worker has returned on their
// own thread, so no event can arrive later.
std::vector<LauncherEvent> drain(LauncherQueue& queue) {
  std::vector<LauncherEvent> events;
  while (auto event = queue.try_pop()) events.push_back(std::move(*event));
  return events;
}

TEST(Worker, ReportsWhatTheLocalAppDid) {
  const struct {
    const char* name;
    AppRunner app;
    const char* failure;  // the LauncherFailed text, or nullptr for none
    const char* trace;    // what the error stream must show, or nullptr
  } cases[] = {
      {"ready, then a normal stop", [](ReadyCallback) { return 0; }, nullptr, nullptr},
      {"no free port", [](ReadyCallback) { return 1; }, kNoPortMessage.data(), nullptr},
      {"a page file missing",
       [](ReadyCallback) -> int { throw std::runtime_error("setup.html is missing"); },
       kStartFailedMessage.data(),
       "Orvane could not start: std::runtime_error: setup.html is missing"},
      {"a start setting that does not parse",
       [](ReadyCallback) -> int { throw std::invalid_argument("PLAYMETRICS_APP_PORT"); },
       kStartFailedMessage.data(), "std::invalid_argument: PLAYMETRICS_APP_PORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherQueue queue;
    ::testing::internal::CaptureStderr();
    // Called directly instead of through start_worker, so the events and the error output are
    // complete when it returns.
    run_worker(queue, c.app);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto events = drain(queue);
    if (c.failure == nullptr) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(std::get<LauncherFailed>(events[0]).message, c.failure);
    }
    if (c.trace != nullptr) {
      EXPECT_NE(err.find(c.trace), std::string::npos) << err;
    }
  }
}

// The server lives inside the app function, so the exception destroys it before run_worker pushes
// the failure. The queue then holds ready first and the failure second. Port 0 lets the system
// choose a free port, which server.port() reports for the address.
TEST(Worker, ReadyCarriesTheAddressAndAShutdownThatOutlivesTheServerSafely) {
  LauncherQueue queue;
  run_worker(queue, [](ReadyCallback on_ready) -> int {
    LocalHttpServer server(0, std::make_shared<AppHandler>(AppHandlerOptions{}), RequestContext{});
    on_ready("http://127.0.0.1:" + std::to_string(server.port()) + "/", server);
    throw std::runtime_error("failed after ready");
  });
  auto events = drain(queue);
  ASSERT_EQ(events.size(), 2u);
  auto& ready = std::get<LauncherReady>(events[0]);
  EXPECT_TRUE(ready.base_url.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(std::get<LauncherFailed>(events[1]).message, kStartFailedMessage);
  ready.shutdown();  // the server is gone: nothing happens
}

TEST(Worker, ShutdownStopsTheServingApp) {
  LauncherQueue queue;
  // serve_forever blocks until the shutdown, so the app needs its own thread while the test waits
  // for the event.
  std::thread worker([&] {
    run_worker(queue, [](ReadyCallback on_ready) {
      LocalHttpServer server(0, std::make_shared<AppHandler>(AppHandlerOptions{}),
                             RequestContext{});
      on_ready("http://127.0.0.1:" + std::to_string(server.port()) + "/", server);
      server.serve_forever();
      return 0;
    });
  });
  std::optional<LauncherEvent> event;
  // Waits about 5 seconds at most: 500 tries with 10 ms between them.
  for (int i = 0; i < 500 && !event; ++i) {
    event = queue.try_pop();
    if (!event) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(event);
  std::get<LauncherReady>(*event).shutdown();
  worker.join();  // serve_forever returned
  // The app returned 0 after a requested stop, which adds no failure, so nothing follows the ready
  // event.
  EXPECT_FALSE(queue.try_pop());
}

}  // namespace
}  // namespace orvane
