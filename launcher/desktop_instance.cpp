/*
 * Keeps one launcher per user by means of a locked file, and lets later starts find the running
 * one through an address file beside it. The folder has to exist before either file is used, as
 * neither acquire nor write_address_file creates it. What is read back is checked against one
 * strict form before a caller gets it.
 */
#include "launcher/desktop_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/atomic_file.h"
#include "common/text.h"

namespace orvane {
namespace {

constexpr std::string_view kAddressPrefix = "http://127.0.0.1:";

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Works on an open descriptor, so the owner check and the mode change concern the same folder even
// if the path is replaced meanwhile. A plain file passes the EEXIST test but fails at the open
// because of O_DIRECTORY.
void prepare_user_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    fail("create folder " + folder.string(), errno);
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open folder " + folder.string(), errno);
  struct stat info {};
  // Keeps the first errno, which the close below could overwrite.
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700 &&
             ::fchmod(fd, 0700) != 0) {
    error = errno;
  }
  ::close(fd);
  if (error != 0) fail("make folder owner-only " + folder.string(), error);
}

std::optional<InstanceLock> acquire(const std::filesystem::path& folder) {
  const auto path = folder / kLockFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // Owns the descriptor from here on, so each early return closes it.
  InstanceLock lock(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  if (info.st_size == 0 && ::write(fd, "0", 1) != 1) return std::nullopt;
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return lock;
}

bool is_recorded_address(std::string_view text) {
  if (!text.starts_with(kAddressPrefix) || !text.ends_with('/')) return false;
  const std::string_view port =
      text.substr(kAddressPrefix.size(), text.size() - kAddressPrefix.size() - 1);
  if (port.empty() || port.size() > 5) return false;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> existing_url(const std::filesystem::path& folder) {
  const auto content = read_file(folder / kAddressFileName);
  if (!content) return std::nullopt;
  std::string address = trimmed(*content);
  if (!is_recorded_address(address)) return std::nullopt;
  return address;
}

void write_address_file(const std::filesystem::path& folder, const std::string& base_url) {
  atomic_write(folder / kAddressFileName, base_url, ".desktop-address-");
}

}  // namespace orvane
