// A program started in the background for end-to-end tests: exactly the given
// environment, standard input from /dev/null, both output streams appended to
// `output` (or discarded when empty). The destructor kills a child that is
// still running and reaps it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

class BackgroundProcess {
 public:
  // argv[0] is the program's path. Throws std::runtime_error when it cannot start.
  BackgroundProcess(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env,
                    const std::filesystem::path& output = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The exit status (128 + signal number when killed) once the child ended
  // within `limit`; std::nullopt while it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  bool running();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  std::optional<int> status_;
};

// Polls `condition` every 20 ms until it holds or `limit` passes; gives
// whether it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace orvane::testing

#include <thread>

template <typename Condition>
bool orvane::testing::eventually(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
