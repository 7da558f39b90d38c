// Durable replacement: write a private temporary file beside the target, fsync
// it, rename it over the target, fsync the folder. Every step's failure throws
// and removes the temporary file; an fsync failure is final (Linux may already
// have dropped the dirty pages, so a retry could report success falsely).
#include "common/atomic_file.h"

#include "common/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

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

}  // namespace

void atomic_write(const std::filesystem::path& target, std::string_view data,
                  std::string_view temp_prefix) {
  const std::filesystem::path dir = target.parent_path();
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = dir / (std::string(temp_prefix) + random_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) fail("create " + temp.string(), errno);
  }
  if (fd < 0) fail("create " + temp.string(), EEXIST);
  try {
    write_all(fd, data, temp.string());
    if (::fsync(fd) != 0) fail("fsync " + temp.string(), errno);
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0) fail("close " + temp.string(), errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("rename to " + target.string(), errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  fsync_dir(dir);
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
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("create folder " + dir.string(), errno);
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
  auto text = read_file(path);
  if (!text) return json::object();
  json value = try_parse_json(*text);
  if (value.is_discarded() || !value.is_object()) return json::object();
  return value;
}

}  // namespace orvane
