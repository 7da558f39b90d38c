// FileCache<T>: a value made from one file's bytes, made again only when the
// file changed, so a reader that asks on every request pays one stat(2).
//
// `get(path, make)` stats `path`. When it is the path of the kept value and
// the file's stamp (device, inode, type, size, modification and change times
// to the nanosecond) is the one the value was made from, the kept value is
// given. Otherwise the file is opened and read whole, and make(bytes) is kept
// with the stamp of the opened file (fstat), so a file replaced while it was
// being read is seen at the next call. The file read stays open while its
// value is kept: its inode number cannot be reused, so a file replaced by
// rename (the way this system writes every file) always has another inode and
// is seen even when its size and times are the same as before.
//
// `make` gets std::nullopt for a path that is missing or not a regular file
// (kept too, until that changes). A file that exists but cannot be looked at,
// opened or read makes nothing and keeps nothing: `get` gives nullptr, and the
// next call tries again. An exception from `make` passes to the caller and
// nothing is kept.
//
// Thread-safe: one mutex per cache, held while `make` runs, so callers that
// meet a changed file together read it once. `make` must not use the same
// cache. The value given stays valid after the cache moves on.
//
// FileCacheLook: while one lives on a thread, each path is looked at (stat)
// once for every cache on that thread, so an answer made from several caches
// over the same file (the settings file is kept by two) pays one stat and
// sees the file as it was at that moment. A change made meanwhile is seen by
// the next look, after the scope ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace orvane {

// The untyped cache behind FileCache<T>.
class FileCacheCore {
 public:
  using Make = std::function<std::shared_ptr<const void>(const std::optional<std::string>& bytes)>;

  FileCacheCore() = default;
  ~FileCacheCore();
  FileCacheCore(const FileCacheCore&) = delete;
  FileCacheCore& operator=(const FileCacheCore&) = delete;

  std::shared_ptr<const void> get(const std::filesystem::path& path, const Make& make);
  // Forgets the kept value (the next get reads the file).
  void clear();

  // What one stat(2) tells of a file; equal stamps mean an unchanged file.
  struct Stamp {
    bool regular = false;  // false: missing or not a regular file (the rest is zero)
    unsigned long long device = 0, inode = 0;
    long long size = 0, mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };

  // The stamp `get` would compare for `path` now (inside a FileCacheLook, the
  // one look of that scope); std::nullopt when it cannot be looked at.
  static std::optional<Stamp> look(const std::filesystem::path& path);

 private:
  void forget_locked();

  std::mutex mutex_;
  bool kept_ = false;                  // guarded by mutex_
  std::filesystem::path path_;         // guarded by mutex_
  Stamp stamp_;                        // guarded by mutex_
  int fd_ = -1;                        // guarded by mutex_; the file the value was made from
  std::shared_ptr<const void> value_;  // guarded by mutex_
};

class FileCacheLook {
 public:
  FileCacheLook();
  ~FileCacheLook();
  FileCacheLook(const FileCacheLook&) = delete;
  FileCacheLook& operator=(const FileCacheLook&) = delete;
};

template <typename T>
class FileCache {
 public:
  // `make`: T(const std::optional<std::string>& bytes).
  template <typename Make>
  std::shared_ptr<const T> get(const std::filesystem::path& path, Make&& make) {
    return std::static_pointer_cast<const T>(core_.get(
        path, [&](const std::optional<std::string>& bytes) -> std::shared_ptr<const void> {
          return std::make_shared<const T>(make(bytes));
        }));
  }
  void clear() { core_.clear(); }

 private:
  FileCacheCore core_;
};

}  // namespace orvane
