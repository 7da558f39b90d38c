/*
 * Checks the durable file helpers against a real file system, with each test working in a TempDir
 * of its own. Files are put in place first, a helper runs, and then contents, modes and leftover
 * names are read back from disk. The write tests cover both success and failure and count
 * surviving temporaries by prefix, while the sweep test tells dead temporaries from live ones by
 * holding a lock itself. The last test covers folder creation and the JSON reader that falls back
 * to an empty object.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Counts the entries whose name begins with `prefix`; rfind from position 0 can match only at the
// start of the name.
int leftover_temp_files(const fs::path& dir, const std::string& prefix) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

TEST(AtomicFile, ReplacesWholeFileOwnerOnly) {
  TempDir dir;
  const fs::path target = dir / "doc.json";
  write_text(target, "old content that is longer");
  ::chmod(target.c_str(), 0644);
  atomic_write_json(target, parse_json(R"({"k": "\u00e9", "n": [1]})"));
  EXPECT_EQ(read_text(target), "{\n \"k\": \"\\u00e9\",\n \"n\": [\n  1\n ]\n}");
  // The target was 0644, but the rename puts the temporary's own inode, created with mode 0600, in
  // its place, so the old mode does not carry over.
  EXPECT_EQ(file_mode(target), 0600u);
  EXPECT_EQ(leftover_temp_files(dir.path(), ".tmp-"), 0);
}

TEST(AtomicFile, FailureKeepsOldFileAndLeavesNoTemporary) {
  TempDir dir;
  // A folder in the target's place makes the rename fail after the temporary
  // file was written.
  const fs::path target = dir / "taken";
  fs::create_directory(target);
  write_text(target / "inside", "x");
  EXPECT_THROW(atomic_write(target, "new", ".t-"), std::system_error);
  EXPECT_EQ(read_text(target / "inside"), "x");
  EXPECT_EQ(leftover_temp_files(dir.path(), ".t-"), 0);
  // A missing folder fails at creation.
  EXPECT_THROW(atomic_write(dir / "missing" / "f", "new"), std::system_error);
}

// Only temporaries nobody holds locked are abandoned; other names, links and
// a temporary a writer still holds stay.
TEST(AtomicFile, RemovesOnlyAbandonedTemporaries) {
  TempDir dir;
  const std::string prefix = ".halvik-env-";
  write_text(dir / (prefix + "abandonedAAA"), "PLAYMETRICS_PASSWORD=\"x\"\n");
  // Both removable suffixes are exactly 12 characters long, and this one also uses the two
  // URL-safe symbols. The suffix ending in "!" has the right length too, so only its character set
  // excludes it.
  write_text(dir / (prefix + "abandoned_-9"), "x");
  write_text(dir / (prefix + "short"), "not ours");
  write_text(dir / (prefix + "notoursnoto!"), "not ours");
  write_text(dir / ".tmp-abandonedAAA", "another prefix");
  write_text(dir / "target", "link target");
  fs::create_symlink(dir / "target", dir / (prefix + "symlinkAAAAA"));
  fs::create_directory(dir / (prefix + "folderAAAAAA"));
  write_text(dir / (prefix + "beingwritten"), "live");
  // A flock belongs to the open file, so the sweep's separate open of the same path conflicts with
  // this lock even within one process.
  const int live = ::open((dir / (prefix + "beingwritten")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  EXPECT_EQ(remove_abandoned_temporaries(dir.path(), prefix), 2u);
  for (const char* kept :
       {"short", "notoursnoto!", "symlinkAAAAA", "folderAAAAAA", "beingwritten"}) {
    SCOPED_TRACE(kept);
    // symlink_status looks at the link itself, so the check does not pass or fail on account of
    // its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / (prefix + kept))));
  }
  EXPECT_FALSE(fs::exists(dir / (prefix + "abandonedAAA")));
  EXPECT_FALSE(fs::exists(dir / (prefix + "abandoned_-9")));
  EXPECT_TRUE(fs::exists(dir / ".tmp-abandonedAAA"));
  EXPECT_EQ(read_text(dir / "target"), "link target");

  ::close(live);  // the writer is gone: now it is abandoned too
  EXPECT_EQ(remove_abandoned_temporaries(dir.path(), prefix), 1u);
  // A folder that cannot be opened ends the sweep with a count of 0, not an exception.
  EXPECT_EQ(remove_abandoned_temporaries(dir / "missing", prefix), 0u);
}

TEST(AtomicFile, PrivateDirsAndTolerantReader) {
  TempDir dir;
  const fs::path nested = dir / "a" / "b";
  make_private_dirs(nested);
  EXPECT_EQ(file_mode(dir / "a"), 0700u);
  EXPECT_EQ(file_mode(nested), 0700u);
  make_private_dirs(nested);  // existing: fine

  // Each row pairs file content with the object read back; an array is valid JSON but still gives
  // {}.
  const std::pair<const char*, const char*> rows[] = {
      {"{\"a\": 1}", "{\"a\": 1}"}, {"[1]", "{}"}, {"{broken", "{}"}, {"", "{}"}};
  for (const auto& [content, expected] : rows) {
    SCOPED_TRACE(content);
    write_text(nested / "f.json", content);
    EXPECT_EQ(dumps_line(read_json_object(nested / "f.json")), expected);
  }
  EXPECT_EQ(dumps_line(read_json_object(nested / "none.json")), "{}");
  EXPECT_EQ(dumps_line(read_json_object(nested)), "{}");  // a folder
}

}  // namespace
}  // namespace orvane
