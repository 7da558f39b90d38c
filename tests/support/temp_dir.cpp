/*
 * Gives tests a uniquely named folder that is deleted with its owner, and small helpers to write,
 * read and inspect files.
 */
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace orvane::testing {

TempDir::TempDir() {
  const char* base = std::getenv("ORVANE_TEST_TMP");
  // A variable that is set but empty counts as unset.
  std::filesystem::path root = base && *base ? base : "/tmp";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  std::string pattern = (root / "orvane-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0177777;
  // Drops the file type: 0100644 becomes 0644.
  return info.st_mode & 07777;
}

}  // namespace orvane::testing
