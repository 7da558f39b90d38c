// The per-user folder, the instance lock (in one process and across two), the
// recorded address and the desktop log's line flushing.
#include "launcher/desktop_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "launcher/desktop_log.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Runs `body` in a forked child and gives its exit status.
template <typename Body>
int in_child(Body body) {
  // Empties the stdio buffers before the fork; otherwise the child would inherit pending text and
  // could print it a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // _exit keeps the child from returning into the test and from running the parent's exit
  // handlers.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 stands for a child that did not exit normally, a value no exit status can have.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UserFolder, IsOwnerOnlyWhetherNewOrNot) {
  TempDir dir;
  const struct {
    const char* name;
    int existing_mode;  // -1: missing
  } cases[] = {
      {"missing", -1}, {"existing 0755", 0755}, {"existing 0700", 0700}, {"existing 0777", 0777}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    if (c.existing_mode >= 0) {
      // The mode create_directory gives depends on the umask, so the chmod after it sets the exact
      // mode of the row.
      fs::create_directory(folder);
      ::chmod(folder.c_str(), static_cast<mode_t>(c.existing_mode));
      // Shows that an existing folder is tightened in place and not made anew.
      write_text(folder / "kept.txt", "kept");
    }
    prepare_user_folder(folder);
    EXPECT_EQ(file_mode(folder), 0700u);
    if (c.existing_mode >= 0) {
      EXPECT_EQ(read_text(folder / "kept.txt"), "kept");
    }
  }
}

// A missing parent makes mkdir fail with ENOENT. A plain file gets past mkdir with EEXIST and
// fails when it is opened as a directory.
TEST(UserFolder, CreatesOnlyTheLastLevel) {
  TempDir dir;
  EXPECT_THROW(prepare_user_folder(dir / "missing" / ".halvik"), std::system_error);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  write_text(dir / "file", "not a folder");
  EXPECT_THROW(prepare_user_folder(dir / "file"), std::system_error);
}

TEST(InstanceLock, SecondAcquireInTheSameProcessFails) {
  TempDir dir;
  {
    auto first = acquire(dir.path());
    ASSERT_TRUE(first);
    // Each acquire opens the file itself, and flock treats two separate opens as rivals even
    // within one process.
    EXPECT_FALSE(acquire(dir.path()));
    // The refused acquire opened the file as well, so this also shows that it did not append a
    // second "0".
    EXPECT_EQ(read_text(dir / "desktop.lock"), "0");
    EXPECT_EQ(file_mode(dir / "desktop.lock"), 0600u);
  }
  auto again = acquire(dir.path());  // released with the first holder
  EXPECT_TRUE(again);
  EXPECT_EQ(read_text(dir / "desktop.lock"), "0");
}

TEST(InstanceLock, HeldAcrossProcessesUntilTheHolderEnds) {
  TempDir dir;
  // The child exits with 0 when it gets the lock and 1 when refused. It inherits the parent's
  // descriptor, but acquire opens the file anew and so competes with the held lock.
  const auto try_in_child = [&] { return in_child([&] { return acquire(dir.path()) ? 0 : 1; }); };
  {
    auto held = acquire(dir.path());
    ASSERT_TRUE(held);
    EXPECT_EQ(try_in_child(), 1);
  }
  EXPECT_EQ(try_in_child(), 0);
  // A holder that ends (even without closing anything itself) frees the lock.
  EXPECT_EQ(in_child([&] {
              // _exit skips the InstanceLock destructor, so here the lock is freed by the end of
              // the process alone.
              auto lock = acquire(dir.path());
              ::_exit(lock ? 0 : 1);
              // Not reached; it gives the lambda the int return type that in_child needs.
              return 2;
            }),
            0);
  EXPECT_TRUE(acquire(dir.path()));
}

TEST(InstanceLock, KeepsTheContentOfAnExistingFile) {
  TempDir dir;
  write_text(dir / "desktop.lock", "0");
  auto lock = acquire(dir.path());
  ASSERT_TRUE(lock);
  EXPECT_EQ(read_text(dir / "desktop.lock"), "0");
  // O_CREAT makes the file but not its folder, so the open fails and the result is empty, with no
  // exception.
  EXPECT_FALSE(acquire(dir / "no-such-folder"));
}

// Space around the address is accepted because existing_url trims before it checks. Text after the
// address is not: in the row with a space and a second address, everything between the prefix and
// the last '/' counts as the port and is longer than five characters.
TEST(RecordedAddress, OnlyALoopbackAddressOfTheExactForm) {
  TempDir dir;
  const struct {
    const char* content;
    const char* expected;  // nullptr: nothing
  } cases[] = {
      {"http://127.0.0.1:8765/", "http://127.0.0.1:8765/"},
      {"http://127.0.0.1:8765/\n", "http://127.0.0.1:8765/"},
      {"  http://127.0.0.1:1/\r\n", "http://127.0.0.1:1/"},
      {"http://127.0.0.1:65535/", "http://127.0.0.1:65535/"},
      {"http://127.0.0.1:123456/", nullptr},
      {"http://localhost:8765/", nullptr},
      {"http://127.0.0.2:8765/", nullptr},
      {"http://evil.example:8765/", nullptr},
      {"https://127.0.0.1:8765/", nullptr},
      {"http://127.0.0.1:8765", nullptr},
      {"http://127.0.0.1:/", nullptr},
      {"http://127.0.0.1:8765/finance", nullptr},
      {"http://127.0.0.1:8765/ http://evil.example/", nullptr},
      {"http://127.0.0.1:8765/\nhttp://evil.example/", nullptr},
      {"http://127.0.0.1:87a5/", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_text(dir / "desktop-address.txt", c.content);
    const auto url = existing_url(dir.path());
    if (c.expected == nullptr) {
      // The value is streamed only when the expectation fails, which is when there is one to
      // print.
      EXPECT_FALSE(url) << *url;
    } else {
      EXPECT_EQ(url.value_or("(nothing)"), c.expected);
    }
  }
  // A missing file gives the same empty result as a refused address.
  fs::remove(dir / "desktop-address.txt");
  EXPECT_FALSE(existing_url(dir.path()));
}

// Reads the raw file as well, because existing_url would trim a line end away and hide it. The
// second write shows that the content is replaced, not extended.
TEST(RecordedAddress, WrittenWithoutALineEndAndReplaced) {
  TempDir dir;
  write_address_file(dir.path(), "http://127.0.0.1:8766/");
  write_address_file(dir.path(), "http://127.0.0.1:8765/");
  EXPECT_EQ(read_text(dir / "desktop-address.txt"), "http://127.0.0.1:8765/");
  EXPECT_EQ(existing_url(dir.path()).value_or(""), "http://127.0.0.1:8765/");
}

TEST(DesktopLog, TakesBothStreamsLineByLineAndAppends) {
  const struct {
    const char* name;
    const char* earlier;  // the log's content before, or nullptr when there is none
  } cases[] = {{"a first run", nullptr}, {"a later run", "earlier run\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.earlier != nullptr) write_text(dir / "desktop.log", c.earlier);
    // The child prints before and after the switch and ends without flushing
    // anything: what reaches the log is what a line end already wrote out.
    EXPECT_EQ(in_child([&] {
                // redirect_output_to_log flushes before it switches the descriptors, so this line
                // goes to the old output and not into the log.
                std::printf("to the test's own output first\n");
                redirect_output_to_log(dir.path());
                std::printf("Orvane running at http://127.0.0.1:1/\n");
                // Standard error is unbuffered and the line before it ended with a line end, so
                // the two streams keep their order in the log.
                std::fprintf(stderr, "[playmetrics-mcp] a log line\n");
                std::printf("Auto: \u2026\n");
                // Remains in the line buffer and is dropped by _exit, so the expected text leaves
                // it out.
                std::printf("no line end yet");
                ::_exit(0);
                return 1;
              }),
              0);
    // Starts with the earlier content, which proves that the log is appended to and not truncated.
    EXPECT_EQ(read_text(dir / "desktop.log"),
              std::string(c.earlier ? c.earlier : "") +
                  "Orvane running at http://127.0.0.1:1/\n[playmetrics-mcp] a log line\n"
                  "Auto: \u2026\n");
    if (c.earlier == nullptr) {
      EXPECT_EQ(file_mode(dir / "desktop.log"), 0600u);
    }
  }
}

}  // namespace
}  // namespace orvane
