#include "common/file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "common/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// A cache of the file's text ("<none>" for no bytes) that counts its reads.
struct Counted {
  FileCache<std::string> cache;
  int made = 0;
  std::string get(const fs::path& path) {
    return *cache.get(path, [&](const std::optional<std::string>& bytes) {
      ++made;
      return bytes ? *bytes : std::string("<none>");
    });
  }
};

void set_mtime(const fs::path& path, const timespec& when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileCache, ReadsAgainOnlyWhenTheFileOrThePathChanged) {
  TempDir dir;
  const fs::path file = dir / "settings";
  const fs::path other = dir / "other";
  write_text(other, "other");
  Counted c;
  const struct {
    const char* step;
    std::function<void()> change;
    const fs::path* path;
    std::string want;
    int made;
  } steps[] = {
      {"missing", [] {}, &file, "<none>", 1},
      {"still missing", [] {}, &file, "<none>", 1},
      {"created", [&] { write_text(file, "one"); }, &file, "one", 2},
      {"unchanged", [] {}, &file, "one", 2},
      {"replaced", [&] { atomic_write(file, "two"); }, &file, "two", 3},
      {"appended in place", [&] { write_text(file, "two and more"); }, &file, "two and more", 4},
      {"another path", [] {}, &other, "other", 5},
      {"back", [] {}, &file, "two and more", 6},
      {"removed", [&] { fs::remove(file); }, &file, "<none>", 7},
      {"a folder in its place", [&] { fs::create_directory(file); }, &file, "<none>", 7},
      {"a file again",
       [&] {
         fs::remove(file);
         write_text(file, "three");
       },
       &file, "three", 8},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    EXPECT_EQ(c.get(*s.path), s.want);
    EXPECT_EQ(c.made, s.made);
  }
}

// Rewrites of the same size with the same modification time, many in a row
// (so a freed inode number would come back), are each seen.
TEST(FileCache, SeesReplacementsOfTheSameSizeAndTime) {
  TempDir dir;
  const fs::path file = dir / "state.json";
  write_text(file, "AAAA");
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  Counted c;
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const std::string text = i % 2 == 0 ? "AAAA" : "BBBB";
    atomic_write(file, text);
    set_mtime(file, first.st_mtim);
    ASSERT_EQ(c.get(file), text);
  }
}

// Inside one look, two caches of the same file see it as it was at the first
// look (one stat), even when it changes between them; the next look sees the
// change. Without a look, every get looks again.
TEST(FileCache, OneLookSeesEachPathOnceAndTheNextLookSeesChanges) {
  TempDir dir;
  const fs::path file = dir / ".env";
  const fs::path other = dir / "prefs";
  write_text(file, "one");
  Counted first;
  Counted second;
  {
    const FileCacheLook look;
    EXPECT_EQ(first.get(file), "one");
    atomic_write(file, "two");
    EXPECT_EQ(second.get(file), "two");  // not kept yet: reads what is there now
    EXPECT_EQ(first.get(file), "one");   // kept, and looked at already
    write_text(other, "o");
    EXPECT_EQ(second.get(other), "o");  // another path is looked at on its own
    {
      const FileCacheLook inner;  // nested: still the same look
      EXPECT_EQ(first.get(file), "one");
    }
    EXPECT_EQ(first.get(file), "one");
  }
  EXPECT_EQ(first.get(file), "two");  // the look ended: the change shows
  EXPECT_EQ(first.made, 2);
  {
    const FileCacheLook look;
    atomic_write(file, "three");
    EXPECT_EQ(first.get(file), "three");
    EXPECT_EQ(second.get(file), "three");
  }
  fs::remove(file);
  EXPECT_EQ(first.get(file), "<none>");
}

TEST(FileCache, KeepsNothingWhenMakingFails) {
  TempDir dir;
  const fs::path file = dir / "doc";
  write_text(file, "x");
  FileCache<int> cache;
  int made = 0;
  const auto fails = [&](const std::optional<std::string>&) -> int {
    ++made;
    throw std::runtime_error("bad");
  };
  EXPECT_THROW(cache.get(file, fails), std::runtime_error);
  EXPECT_EQ(
      *cache.get(file, [&](const std::optional<std::string>& b) { return ++made + (b ? 10 : 0); }),
      12);
}

}  // namespace
}  // namespace orvane
