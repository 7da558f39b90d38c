// One stat(2) per call while nothing changed; on a change: open, fstat the
// open file (its stamp is what the bytes belong to), read with read(2), keep
// the descriptor until the next change.
#include "common/file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace {

FileCacheCore::Stamp stamp_of(const struct stat& info) {
  FileCacheCore::Stamp stamp;
  if (!S_ISREG(info.st_mode)) return stamp;
  stamp.regular = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.mtime_s = info.st_mtim.tv_sec;
  stamp.mtime_ns = info.st_mtim.tv_nsec;
  stamp.ctime_s = info.st_ctim.tv_sec;
  stamp.ctime_ns = info.st_ctim.tv_nsec;
  return stamp;
}

// The stamp of `path` now; nullopt when stat fails for another reason than a
// missing file.
std::optional<FileCacheCore::Stamp> stat_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return stamp_of(info);
  if (errno == ENOENT || errno == ENOTDIR) return FileCacheCore::Stamp{};
  return std::nullopt;
}

// The looks made on this thread inside the outermost FileCacheLook (a few
// paths: searched in order).
struct Looks {
  int depth = 0;
  std::vector<std::pair<std::string, std::optional<FileCacheCore::Stamp>>> seen;
};
thread_local Looks looks;

std::optional<FileCacheCore::Stamp> stamp_of_path(const std::filesystem::path& path) {
  if (looks.depth == 0) return stat_stamp(path);
  for (const auto& [seen_path, stamp] : looks.seen) {
    if (seen_path == path.native()) return stamp;
  }
  auto stamp = stat_stamp(path);
  looks.seen.emplace_back(path.native(), stamp);
  return stamp;
}

bool read_all(int fd, std::size_t size_hint, std::string& out) {
  out.clear();
  out.reserve(size_hint + 1);
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      out.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

std::optional<FileCacheCore::Stamp> FileCacheCore::look(const std::filesystem::path& path) {
  return stamp_of_path(path);
}

FileCacheLook::FileCacheLook() { ++looks.depth; }

FileCacheLook::~FileCacheLook() {
  if (--looks.depth == 0) looks.seen.clear();
}

FileCacheCore::~FileCacheCore() {
  if (fd_ >= 0) ::close(fd_);
}

void FileCacheCore::forget_locked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  kept_ = false;
  value_.reset();
}

void FileCacheCore::clear() {
  std::lock_guard lock(mutex_);
  forget_locked();
}

std::shared_ptr<const void> FileCacheCore::get(const std::filesystem::path& path,
                                               const Make& make) {
  std::lock_guard lock(mutex_);
  const std::optional<Stamp> now = stamp_of_path(path);
  if (kept_ && now && *now == stamp_ && path.native() == path_.native()) return value_;
  forget_locked();
  if (!now) return nullptr;
  if (!now->regular) {
    std::shared_ptr<const void> value = make(std::nullopt);
    path_ = path;
    stamp_ = *now;
    value_ = value;
    kept_ = true;
    return value;
  }

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  std::string bytes;
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      !read_all(fd, static_cast<std::size_t>(info.st_size), bytes)) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  std::shared_ptr<const void> value;
  try {
    value = make(std::optional<std::string>(std::move(bytes)));
  } catch (...) {
    ::close(fd);
    throw;
  }
  path_ = path;
  stamp_ = stamp_of(info);
  fd_ = fd;
  value_ = value;
  kept_ = true;
  return value;
}

}  // namespace orvane
