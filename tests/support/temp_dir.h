// A private temporary folder for one test, removed with everything in it when
// the object goes away. Created under $ORVANE_TEST_TMP when set, else /tmp.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes a file (creating parent folders) for fixtures.
void write_text(const std::filesystem::path& path, const std::string& text);
// Reads a whole file; "" when it can't be read.
std::string read_text(const std::filesystem::path& path);
// The permission bits (mode & 07777) of `path`, following links; 0177777,
// which no file has, when it cannot be looked at.
unsigned file_mode(const std::filesystem::path& path);

}  // namespace orvane::testing
