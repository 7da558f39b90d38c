/*
 * Runs the local app on a background thread and turns its outcome into queue events. The app
 * receives a callback that stores its server in a shared record and pushes the ready event, whose
 * shutdown function uses the same record. A nonzero result or an exception pushes a failure, even
 * after a ready event. The queue is held by reference, so it must outlive the detached thread.
 */
#include "launcher/worker.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/error_name.h"

namespace orvane {

AppRunner local_app_runner() {
  return [](ReadyCallback on_ready) { return run_local_app(std::move(on_ready)); };
}

// The server the app bound, for as long as the app's main runs: a Quit after
// the app ended (it failed after ready) must not reach a destroyed server.
struct BoundServer {
  std::mutex mutex;
  LocalHttpServer* server = nullptr;  // guarded by mutex
};

void run_worker(LauncherQueue& queue, const AppRunner& app) {
  auto bound = std::make_shared<BoundServer>();
  struct Forget {
    std::shared_ptr<BoundServer> bound;
    ~Forget() {
      std::lock_guard lock(bound->mutex);
      bound->server = nullptr;
    }
  } forget{bound};
  try {
    const int result = app([&queue, bound](const std::string& base_url, LocalHttpServer& server) {
      {
        // Stored before the event is pushed, so a shutdown called as soon as the event is popped
        // already finds the server.
        std::lock_guard lock(bound->mutex);
        bound->server = &server;
      }
      // Sharing ownership of the record keeps this function callable after run_worker has
      // returned.
      queue.push(LauncherReady{base_url, [bound] {
                                 std::lock_guard lock(bound->mutex);
                                 if (bound->server != nullptr) bound->server->shutdown();
                               }});
    });
    if (result != 0) queue.push(LauncherFailed{std::string(kNoPortMessage)});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Orvane could not start: %s: %s\n",
                 qualified_error_type_name(error).c_str(), error.what());
    std::fflush(stderr);
    queue.push(LauncherFailed{std::string(kStartFailedMessage)});
  } catch (...) {
    std::fprintf(stderr, "Orvane could not start: unknown error\n");
    std::fflush(stderr);
    queue.push(LauncherFailed{std::string(kStartFailedMessage)});
  }
}

void start_worker(LauncherQueue& queue, AppRunner app) {
  std::thread([&queue, app = std::move(app)] { run_worker(queue, app); }).detach();
}

}  // namespace orvane
