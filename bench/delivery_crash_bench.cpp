// At most once under crashes, and no draft left stranded: each trial starts
// a delivery in a child process whose send, once the service has stored the
// message, never answers, and kills it (SIGKILL) at a random moment between
// its start and shortly after the send was reached; a second process (the
// restart) then rebuilds the queue from scratch (the first process's action
// record is lost), reconciles it with the delivery ledger and does what the
// manager would: a draft that looks sendable is sent; one that needs
// checking is looked for in the demo service's sent messages and, when not
// found there, sent again on the manager's decision. A trial whose message
// the service holds twice is a duplicate; a draft that looks sendable and is
// then refused is stranded.
//
//   orvane_delivery_crash_bench [--trials N]     (default 1000)
// Prints the kill window, how each trial ended, the duplicate and stranded
// counts; exits 1 when there is any duplicate or stranded draft.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/actions.h"
#include "agent/delivery_check.h"
#include "common/env.h"
#include "common/time_util.h"
#include "playmetrics_mcp/client.h"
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
    if (method == "POST" && path == "/comm/messages" && hang_) {
      store_.handle(method, path, query, body);  // the service has it; no answer comes back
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

// Runs one delivery in a child (exit code 0 sent, 2 any failure).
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
  } catch (...) {
    _exit(2);
  }
}

// How the restart found the draft and what became of it.
enum Restart {
  kSendableSent = 10,
  kSendableRefused = 11,  // stranded
  kCheckedFound = 20,
  kCheckedResent = 21,
  kCheckedNoLook = 22,
  kCheckedResendFailed = 23,
  kShownSent = 30,
};

// The restart in a child: the queue rebuilt and reconciled, then the
// manager's part. The exit code is a Restart (2 for any other failure).
pid_t start_restart(const fs::path& dir) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  const fs::path store = dir / "mock.json", log = dir / "sends.log";
  set_demo_backend_factory([=] { return std::make_unique<LoggedSend>(store, log, false); });
  AgentFiles files = AgentFiles::under_home(dir);
  json document = {{"team_id", 999001}, {"actions", json::array({the_action()})}};
  try {
    reconcile_deliveries(document, files);
    json& action = document["actions"][0];
    const std::string state = action.value("delivery_state", "");
    if (state == "sent") _exit(kShownSent);
    if (state.empty()) {
      try {
        deliver_action(action, action["draft"], system_clock(), files);
        _exit(kSendableSent);
      } catch (const AgentError&) {
        _exit(kSendableRefused);
      }
    }
    PlayMetricsClient client;
    switch (verify_delivery(action, client, system_clock(), files)) {
      case CheckOutcome::found:
        _exit(kCheckedFound);
      case CheckOutcome::not_found:
        break;
      default:
        _exit(kCheckedNoLook);
    }
    try {
      deliver_action(action, action["draft"], system_clock(), files, DeliveryMode::resend);
      _exit(kCheckedResent);
    } catch (...) {
      _exit(kCheckedResendFailed);
    }
  } catch (...) {
    _exit(2);
  }
}

// Copies of the message the service holds.
int copies(const fs::path& dir) {
  const MockStore store(dir / "mock.json");
  int n = 0;
  for (const json& m : store.state()["messages"]) {
    n += m.value("body", json("")).get<std::string>().find("grass fields are closed") !=
         std::string::npos;
  }
  return n;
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
  int duplicates = 0, stranded = 0, missing = 0, other = 0;
  std::map<int, int> ends;
  for (int n = 0; n < trials; ++n) {
    fs::path dir = fresh_dir(root, n);
    pid_t first = start_delivery(dir, true);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(delay(random))));
    kill(first, SIGKILL);
    exit_code(first);
    const int code = exit_code(start_restart(dir));
    const int count = copies(dir);
    ++ends[code];
    if (count > 1) ++duplicates;
    if (count == 0) ++missing;
    if (code == kSendableRefused) ++stranded;
    if (code < 10) ++other;
    fs::remove_all(dir);
  }
  fs::remove_all(root);
  std::printf("kill window: 0 to %.0f us after the start (median time to the send %.0f us)\n",
              window_us, reach[reach.size() / 2]);
  std::printf("trials: %d\n", trials);
  std::printf("  shown as a fresh draft, sent once: %d\n", ends[kSendableSent]);
  std::printf("  shown as a fresh draft, refused (stranded): %d\n", ends[kSendableRefused]);
  std::printf("  shown as needing checking, found in the sent messages: %d\n", ends[kCheckedFound]);
  std::printf("  shown as needing checking, not found, sent on the manager's word: %d\n",
              ends[kCheckedResent]);
  std::printf("  shown as needing checking, no look possible: %d\n", ends[kCheckedNoLook]);
  std::printf("  shown as needing checking, resend failed: %d\n", ends[kCheckedResendFailed]);
  std::printf("  shown as sent: %d\n", ends[kShownSent]);
  std::printf("  restart failed otherwise: %d\n", other);
  std::printf("without the reconciliation, shown as fresh drafts and refused: %d\n",
              ends[kCheckedFound] + ends[kCheckedResent] + ends[kCheckedNoLook] +
                  ends[kCheckedResendFailed] + ends[kShownSent]);
  std::printf("team never got it: %d\n", missing);
  std::printf("duplicates: %d\n", duplicates);
  std::printf("stranded: %d\n", stranded);
  return duplicates == 0 && stranded == 0 ? 0 : 1;
}
