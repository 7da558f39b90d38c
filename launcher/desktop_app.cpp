/*
 * Chooses one start from the command line and ends the process from inside it, so control does not
 * come back to the caller. The window start and the background start share their preparation: the
 * certificate default, the owner-only folder, the instance lock, the log, then the mock store and
 * the local app. The window start hands the local app to a worker that reports through a queue the
 * window polls, while the background start runs it on the calling thread. Both record the address
 * in the folder, where a later window start that finds the lock held looks for it.
 */
#include "launcher/desktop_app.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>

#include "app/autostart.h"
#include "app/local_app.h"
#include "common/env.h"
#include "common/error_name.h"
#include "common/paths.h"
#include "launcher/desktop_instance.h"
#include "launcher/desktop_log.h"
#include "launcher/launcher_window.h"
#include "launcher/self_check.h"
#include "launcher/worker.h"
#include "playmetrics_mcp/mock_store.h"
#include "web/browser_open.h"

namespace orvane {
namespace {

constexpr const char* kAlreadyOpenTitle = "Orvane is starting";
constexpr const char* kAlreadyOpenText =
    "Orvane is already open. Use its existing window to open your workspace.";

// std::_Exit runs no destructors or atexit handlers, so threads that are still running do not meet
// destroyed objects. It is not bound to write out stdio buffers either, hence the flush of all
// output streams first.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void default_certificates() {
  // An empty result means that no known bundle exists; SSL_CERT_FILE is then left alone instead of
  // being set to an empty path.
  if (const char* bundle = system_certificate_bundle(); *bundle != '\0') {
    env::set_if_absent("SSL_CERT_FILE", bundle);
  }
}

// A failed preparation ends with 1 before run_smoke_test is reached; otherwise the value it
// returns becomes the exit status.
[[noreturn]] void smoke_test(const char* report) {
  std::filesystem::path home;
  try {
    home = prepare_smoke_environment();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    end_process(1);
  }
  default_certificates();
  register_mock_store();
  end_process(run_smoke_test(report, home));
}

// The per-user folder, made owner-only; a start that cannot have it ends.
std::filesystem::path user_folder_or_exit() {
  try {
    std::filesystem::path folder = halvik_dir();
    prepare_user_folder(folder);
    return folder;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Orvane could not start: %s\n", e.what());
    end_process(1);
  }
}

// Keeps a failed write from leaving the function as an exception, because both callers are
// callbacks of an app that is already running and can go on without the file.
void record_address(const std::filesystem::path& folder, const std::string& base_url) {
  try {
    write_address_file(folder, base_url);
  } catch (const std::exception& e) {
    // A second start then shows the information box instead of this address.
    std::fprintf(stderr, "Could not record the address in %s: %s\n",
                 std::string(kAddressFileName).c_str(), e.what());
  }
}

// The start at login: the local app and its loop with no window and no
// browser, under the same instance lock as the window, so a later window start
// opens this one's address. A second background start ends at once.
[[noreturn]] void background_start() {
  default_certificates();
  const std::filesystem::path folder = user_folder_or_exit();
  // Held in this frame until end_process. That call skips the destructor, so the lock is freed
  // when the system closes the descriptor at process end.
  std::optional<InstanceLock> lock = acquire(folder);
  if (!lock) end_process(0);
  try {
    redirect_output_to_log(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Orvane runs without its log: %s\n", e.what());
  }
  env::set("PLAYMETRICS_APP_NO_BROWSER", "1");
  register_mock_store();
  LocalAppOptions options;
  // The folder is captured by copy, so the callback does not depend on how long this frame lives.
  options.on_ready = [folder](const std::string& base_url, LocalHttpServer&) {
    record_address(folder, base_url);
  };
  options.stop_on_interrupt = true;
  // Stays 1 when run_local_app throws, so an exception and a nonzero result both end with status
  // 1.
  int result = 1;
  try {
    result = run_local_app(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Orvane could not start: %s: %s\n",
                 qualified_error_type_name(error).c_str(), error.what());
  }
  end_process(result == 0 ? 0 : 1);
}

constexpr const char* kUsage =
    "usage: orvane                    the window, the local app and its background checks\n"
    "       orvane --background       the same without a window or browser (start at login)\n"
    "       orvane --demo             the offline demo team, in ~/.local/share/orvane-demo\n"
    "       orvane --smoke-test REPORT  check this installation, report as JSON\n";

// The demo script beside the installed pages (share/orvane/demo.sh), or the
// checkout's own when running from the build tree.
std::filesystem::path demo_script() {
  const auto pages = resource_dir();
  // The error_code overload makes a missing candidate count as "not a file" instead of throwing,
  // so the search goes on to the next one.
  for (const auto& candidate : {pages / ".." / "demo.sh", pages / ".." / "scripts" / "demo.sh"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

// The offline demo from the installed programs, its files in the user's data
// folder ($XDG_DATA_HOME, else ~/.local/share) under "orvane-demo".
[[noreturn]] void demo_start() {
  const auto script = demo_script();
  if (script.empty()) {
    std::fprintf(stderr, "Orvane's demo is not installed (demo.sh is missing).\n");
    end_process(1);
  }
  std::filesystem::path data = env::get_or("XDG_DATA_HOME");
  try {
    // A relative value counts as unset, as the XDG base directory rules ask: XDG_DATA_HOME=data
    // still puts the demo under ~/.local/share/orvane-demo.
    if (data.empty() || !data.is_absolute()) {
      data = std::filesystem::path(env::home()) / ".local" / "share";
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Orvane could not start the demo: %s\n", e.what());
    end_process(1);
  }
  env::set("DEMO_DIR", (data / "orvane-demo").string());
  env::set("DEMO_BIN", executable_dir().string());
  const std::string path = script.string();
  // The first entry is the name the shell sees as its own, the second the script it runs; execv
  // needs the closing null.
  const char* args[] = {"bash", path.c_str(), nullptr};
  ::execv("/bin/bash", const_cast<char* const*>(args));
  // Reached only when execv fails, since a successful call replaces this program.
  std::fprintf(stderr, "Orvane could not start the demo: %s\n", std::strerror(errno));
  end_process(1);
}

}  // namespace

const char* system_certificate_bundle() {
  // The paths are string literals, so the returned pointer stays valid for the whole run.
  for (const char* bundle : {"/etc/ssl/certs/ca-certificates.crt",
                             "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(bundle, ec)) return bundle;
  }
  return "";
}

void desktop_main(int argc, char** argv) {
  // Each mode needs its exact argument count. "--smoke-test" without a report, or "--demo" with an
  // extra word, matches none of these and goes on to the window start.
  if (argc == 3 && std::string_view(argv[1]) == "--smoke-test") smoke_test(argv[2]);
  if (argc == 2 && std::string_view(argv[1]) == kBackgroundArgument) background_start();
  if (argc == 2 && std::string_view(argv[1]) == "--demo") demo_start();
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    end_process(0);
  }
  default_certificates();

  // The window and the worker share this one queue. The exits below go through end_process, which
  // destroys nothing, so the queue is still there while the worker can push.
  LauncherQueue queue;
  const std::filesystem::path folder = user_folder_or_exit();
  LauncherWindow window(
      queue,
      WindowActions{
          .open_url = [](const std::string& url) { open_in_browser(url); },
          .record_address = [folder](const std::string& url) { record_address(folder, url); },
      });

  // Taken before the log is redirected and the worker started, so a second start neither writes to
  // the first one's log nor runs another local app.
  std::optional<InstanceLock> lock = acquire(folder);
  if (!lock) {
    // The address can be missing while the first instance is still starting, as it is recorded
    // only once the local app is ready.
    if (auto address = existing_url(folder)) {
      open_in_browser(*address);
    } else {
      fl_message_title(kAlreadyOpenTitle);
      fl_message("%s", kAlreadyOpenText);
    }
    end_process(0);
  }

  try {
    redirect_output_to_log(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Orvane runs without its log: %s\n", e.what());
  }
  env::set("PLAYMETRICS_APP_NO_BROWSER", "1");
  register_mock_store();  // demo mode (PLAYMETRICS_MOCK=1) answers from the demo store
  // Comes after the redirect, which has to happen before other threads start, and after the
  // environment is set.
  start_worker(queue, local_app_runner());

  window.show();
  window.start_polling();
  // Returns when no window is shown any more, which LauncherWindow::quit brings about by hiding
  // it.
  Fl::run();
  end_process(0);
}

}  // namespace orvane
