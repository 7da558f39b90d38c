/*
 * Spawns the desktop's opener for a URL and returns without waiting, leaving a detached thread to
 * reap it.
 */
#include "web/browser_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

extern char** environ;

namespace orvane {

bool open_in_browser(const std::string& url) {
#ifdef __APPLE__
  std::string opener = "open";
#else
  std::string opener = "xdg-open";
#endif
  std::vector<char*> argv = {opener.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, opener.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  // The pid is captured by value because the thread may outlive this call; without waitpid the
  // ended opener would stay a zombie.
  std::thread([child] {
    int status = 0;
    ::waitpid(child, &status, 0);
  }).detach();
  return true;
}

}  // namespace orvane
