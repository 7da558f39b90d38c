// Settings temporaries under crashes: each trial starts a child that saves the
// settings file over and over (write_env, the one settings writer, with a
// password line among the settings) and kills it with SIGKILL after a random
// delay; then it runs the given program once, as a user would restart it,
// with PLAYMETRICS_ENV_FILE naming the settings file, and counts the
// ".halvik-env-*" temporaries left in the settings folder before and after
// that restart.
//
//   orvane_settings_crash_bench --restart 'PROGRAM ARGS...' [--trials N]   (default 100)
// The restart command runs through /bin/sh with its output dropped.
// Prints how many trials were killed part way through a save and how many
// temporaries were left after the restarts; exits 1 when any was left.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "common/env.h"
#include "common/settings.h"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

int temporaries(const fs::path& dir) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().starts_with(".halvik-env-")) ++count;
  }
  return count;
}

// Runs `command` through the shell with the settings file named; its exit code.
int run_restart(const std::string& command, const fs::path& settings) {
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    ::setenv("PLAYMETRICS_ENV_FILE", settings.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 100;
  std::string restart;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--trials") trials = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--restart") restart = argv[i + 1];
  }
  if (restart.empty() || trials <= 0) {
    std::fprintf(stderr, "usage: %s --restart 'PROGRAM ARGS...' [--trials N]\n", argv[0]);
    return 2;
  }
  char pattern[] = "/tmp/orvane-settings-crash-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const fs::path dir = pattern;
  const fs::path settings = dir / ".env";
  env::set_launch_for_test("PLAYMETRICS_ENV_FILE", settings.string());
  env::set("PLAYMETRICS_ENV_FILE", settings.string());
  const std::string filler(64 * 1024, 'x');  // a save long enough to be caught in
  write_env({{"PLAYMETRICS_EMAIL", "manager@example.com"},
             {"PLAYMETRICS_PASSWORD", "bench-password"},
             {"HALVIK_BENCH_FILLER", filler}});

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(200, 5000);
  int killed_mid_save = 0, left_after_restart = 0, restart_failures = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
      for (int i = 0;; ++i) write_env({{"HALVIK_BENCH_ROUND", std::to_string(i)}});
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (temporaries(dir) > 0) ++killed_mid_save;
    if (run_restart(restart, settings) != 0) ++restart_failures;
    const int left = temporaries(dir);
    left_after_restart += left;
    // The next trial starts clean, so each counts its own crash only.
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with(".halvik-env-")) fs::remove(entry.path());
    }
  }
  std::printf("trials: %d\n", trials);
  std::printf("killed part way through a save: %d\n", killed_mid_save);
  std::printf("restart command failures: %d\n", restart_failures);
  std::printf("temporaries left after one restart: %d\n", left_after_restart);
  fs::remove_all(dir);
  return left_after_restart == 0 ? 0 : 1;
}
