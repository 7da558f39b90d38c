// Durable replacement: write a private temporary file beside the target, fsync
// it, rename it over the target, fsync the folder. Every step's failure throws
// and removes the temporary file; an fsync failure is final (Linux may already
// have dropped the dirty pages, so a retry could report success falsely).
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/crypto.h"

namespace orvane {
namespace {

[[noreturn]] void fail(const std::string& what, int err) {
  throw std::system_error(err, std::generic_category(), what);
}

void write_all(int fd, std::string_view data, const std::string& path) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write " + path, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void fsync_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open folder " + dir.string(), errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) fail("fsync folder " + dir.string(), err);
}

int lock_exclusive(int fd, int flags) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | flags);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates, locks and returns a new temporary file beside `target`, with its
// name in `temp`. A sweep (remove_abandoned_temporaries) may take the lock of
// a file between its creation and our flock and remove it; the name is then
// checked after locking and a fresh name tried.
int create_locked_temporary(const std::filesystem::path& dir, std::string_view temp_prefix,
                            std::filesystem::path& temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = dir / (std::string(temp_prefix) + random_suffix());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      fail("create " + temp.string(), errno);
    }
    struct stat opened {
    }, named{};
    if (lock_exclusive(fd, 0) != 0 || ::fstat(fd, &opened) != 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      fail("lock " + temp.string(), err);
    }
    if (::lstat(temp.c_str(), &named) == 0 && same_file(opened, named)) return fd;
    ::close(fd);  // removed by a sweep before we held the lock
  }
  fail("create " + temp.string(), EEXIST);
}

}  // namespace

void atomic_write(const std::filesystem::path& target, std::string_view data,
                  std::string_view temp_prefix) {
  const std::filesystem::path dir = target.parent_path();
  std::filesystem::path temp;
  int fd = create_locked_temporary(dir, temp_prefix, temp);
  // A second descriptor keeps the lock (it belongs to the open file, not to
  // one descriptor) after `fd` is closed, until the rename is done.
  const int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  try {
    if (lock_fd < 0) fail("lock " + temp.string(), errno);
    write_all(fd, data, temp.string());
    if (::fsync(fd) != 0) fail("fsync " + temp.string(), errno);
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0) fail("close " + temp.string(), errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("rename to " + target.string(), errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    if (lock_fd >= 0) ::close(lock_fd);
    throw;
  }
  ::close(lock_fd);
  fsync_dir(dir);
}

std::size_t remove_abandoned_temporaries(const std::filesystem::path& dir,
                                         std::string_view temp_prefix,
                                         const std::filesystem::path& keep) {
  constexpr std::size_t kSuffixLength = 12;  // random_suffix(): 9 bytes in base64url
  const auto suffix_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  struct stat kept {};
  const bool has_kept = !keep.empty() && ::stat(keep.c_str(), &kept) == 0;
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != temp_prefix.size() + kSuffixLength || !name.starts_with(temp_prefix) ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(temp_prefix.size()), name.end(),
                     suffix_char)) {
      continue;
    }
    const std::filesystem::path path = it->path();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {
    }, named{};
    // The lock taken at once means no writer holds it: the file is abandoned.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
        !(has_kept && same_file(opened, kept)) && lock_exclusive(fd, LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && same_file(opened, named) &&
        ::unlink(path.c_str()) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

void atomic_write_json(const std::filesystem::path& target, const json& value,
                       std::string_view temp_prefix) {
  atomic_write(target, dumps_file(value), temp_prefix);
}

void make_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return;
  make_private_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    fail("create folder " + dir.string(), errno);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

json read_json_object(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return json::object();
  return json_object_from_text(read_file(path));
}

json json_object_from_text(const std::optional<std::string>& text) {
  if (!text) return json::object();
  json value = try_parse_json(*text);
  if (value.is_discarded() || !value.is_object()) return json::object();
  return value;
}

}  // namespace orvane
