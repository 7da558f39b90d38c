#include "launcher/desktop_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace orvane {
namespace {

// glibc applies line buffering to a stream already in use only when it also
// gets a new buffer.
char stdout_buffer[BUFSIZ];

}  // namespace

void redirect_output_to_log(const std::filesystem::path& folder) {
  const auto path = folder / kDesktopLogName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  std::fflush(stdout);
  std::fflush(stderr);
  const bool moved = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
  const int error = errno;
  ::close(fd);
  if (!moved)
    throw std::system_error(error, std::generic_category(), "redirect to " + path.string());
  std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace orvane
