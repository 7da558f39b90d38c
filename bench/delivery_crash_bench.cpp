// At most once under crashes: each trial starts a delivery in a child
// process whose send never answers and kills it (SIGKILL) at a random moment
// between its start and shortly after the send was reached; a second process
// (the restart) then delivers the same message again, rebuilt from scratch
// (the first process's action record is lost). Every send that reaches the
// service is appended to a file before anything else happens, so a trial
// with two lines there is a duplicate delivery.
//
//   orvane_delivery_crash_bench [--trials N]     (default 1000)
// Prints the kill window, how each trial ended, and the duplicate count;
// exits 1 when there is any duplicate.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/actions.h"
#include "common/env.h"
#include "common/time_util.h"
#include "playmetrics_mcp/demo_backend.h"
#include "playmetrics_mcp/mock_store.h"
#include "storage/storage.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::agent;

namespace {

// The demo store with a send that is logged first and then either never
// answers (the crashing process) or answers (the restart).
class LoggedSend final : public DemoBackend {
 public:
  LoggedSend(fs::path store, fs::path log, bool hang)
      : store_(std::move(store)), log_(std::move(log)), hang_(hang) {}
  json account() override { return store_.account(); }
  json handle(const std::string& method, const std::string& path, const json& query,
              const json& body) override {
    if (method == "POST" && path == "/comm/messages") {
      int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      (void)!::write(fd, "send\n", 5);
      ::close(fd);
      if (hang_) {
        for (;;) ::pause();
      }
    }
    return store_.handle(method, path, query, body);
  }

 private:
  MockStore store_;
  fs::path log_;
  bool hang_;
};

json the_action() {
  return {{"id", "closure"},
          {"src_id", 60002},
          {"category", "relay"},
          {"audience", "team"},
          {"to", "the team"},
          {"team_id", 999001},
          {"draft", "Team, grass fields are closed today."},
          {"drafted_at", "2025-03-06T12:00:00Z"}};
}

// Runs one delivery in a child; the child's exit code: 0 sent, 1 refused by
// the ledger, 2 any other failure.
pid_t start_delivery(const fs::path& dir, bool hang) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  const fs::path store = dir / "mock.json", log = dir / "sends.log";
  set_demo_backend_factory([=] { return std::make_unique<LoggedSend>(store, log, hang); });
  AgentFiles files = AgentFiles::under_home(dir);
  json action = the_action();
  try {
    deliver_action(action, action["draft"], system_clock(), files);
    _exit(0);
  } catch (const AgentError& error) {
    _exit(std::string(error.what()).rfind("This message was already attempted", 0) == 0 ? 1 : 2);
  } catch (...) {
    _exit(2);
  }
}

int sends(const fs::path& dir) {
  FILE* f = std::fopen((dir / "sends.log").c_str(), "r");
  if (!f) return 0;
  int lines = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
  std::fclose(f);
  return lines;
}

int exit_code(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

fs::path fresh_dir(const fs::path& root, int n) {
  fs::path dir = root / ("trial-" + std::to_string(n));
  fs::create_directories(dir);
  MockStore seed(dir / "mock.json");
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 1000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--trials") trials = std::atoi(argv[i + 1]);
  }
  register_mock_store();
  env::set("PLAYMETRICS_MOCK", "1");
  env::set("PLAYMETRICS_EMAIL", "dana.whitfield@example.com");
  char tmpl[] = "/tmp/orvane-crash-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  env::set("PLAYMETRICS_ENV_FILE", (root / "none.env").string());

  // The kill window: 1.5 x the median time from the start to the send.
  std::vector<double> reach;
  for (int i = 0; i < 7; ++i) {
    fs::path dir = fresh_dir(root, -1 - i);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = start_delivery(dir, true);
    while (sends(dir) == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    reach.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    kill(pid, SIGKILL);
    exit_code(pid);
    fs::remove_all(dir);
  }
  std::sort(reach.begin(), reach.end());
  const double window_us = 1.5 * reach[reach.size() / 2];

  std::mt19937_64 random(std::random_device{}());
  std::uniform_real_distribution<double> delay(0, window_us);
  int duplicates = 0, sent_after_early_kill = 0, refused_after_send = 0, refused_unsent = 0,
      other = 0;
  for (int n = 0; n < trials; ++n) {
    fs::path dir = fresh_dir(root, n);
    pid_t first = start_delivery(dir, true);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(delay(random))));
    kill(first, SIGKILL);
    exit_code(first);
    const int code = exit_code(start_delivery(dir, false));
    const int count = sends(dir);
    if (count > 1) ++duplicates;
    if (code == 0)
      ++sent_after_early_kill;
    else if (code == 1 && count == 1)
      ++refused_after_send;
    else if (code == 1)
      ++refused_unsent;
    else
      ++other;
    fs::remove_all(dir);
  }
  fs::remove_all(root);
  std::printf("kill window: 0 to %.0f us after the start (median time to the send %.0f us)\n",
              window_us, reach[reach.size() / 2]);
  std::printf("trials: %d\n", trials);
  std::printf("  killed before the reservation was committed, restart sent once: %d\n",
              sent_after_early_kill);
  std::printf("  killed during the send (it had reached the service), restart refused: %d\n",
              refused_after_send);
  std::printf("  killed after the reservation, before the send, restart refused: %d\n",
              refused_unsent);
  std::printf("  restart failed otherwise: %d\n", other);
  std::printf("duplicates: %d\n", duplicates);
  return duplicates == 0 ? 0 : 1;
}
