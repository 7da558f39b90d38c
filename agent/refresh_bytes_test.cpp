// What a refresh writes, byte for byte: every file a refresh (then a reset
// refresh) leaves under the home folder, and the result it prints, on the demo
// store and on a store ten times larger, compared with the texts recorded in
// agent/testdata/refresh/. The clock is fixed, so the texts never move; a
// change to how the refresh fetches, builds or writes its documents must
// leave them as they are.
//
// ORVANE_RECORD_REFRESH=1 rewrites the recorded texts (only ever from a tree
// whose output is known good).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/feed.h"
#include "agent/testing/agent_test_world.h"
#include "common/crypto.h"
#include "common/env.h"
#include "playmetrics_mcp/testing/demo_stores.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

class RefreshBytes : public testing::DemoWorld, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    DemoWorld::SetUp();
    saved_tz_ = env::get("TZ");
    env::set("TZ", "America/New_York");  // the computer's zone moves the fetch window
    tzset();
    if (GetParam() > 1) set_store(orvane::testing::grown(store(), GetParam()));
  }
  void TearDown() override {
    if (saved_tz_)
      env::set("TZ", *saved_tz_);
    else
      env::unset("TZ");
    tzset();
    DemoWorld::TearDown();
  }

  // Every file under the home folder but the demo store, by relative path,
  // with its permission bits and its text; then the result.
  std::string written(const json& result) const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file() && entry.path() != mock_) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::string out;
    for (const fs::path& file : files) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", orvane::testing::file_mode(file));
      out += "== " + fs::relative(file, dir_.path()).string() + " " + mode + "\n";
      out += orvane::testing::read_text(file) + "\n";
    }
    out += "== result\n" + replace_all(dumps_file(result), dir_.path().string(), "HOME") + "\n";
    return out;
  }

  std::optional<std::string> saved_tz_;
};

TEST_P(RefreshBytes, WhatARefreshWritesStaysTheSame) {
  std::string record;
  // A first refresh, a second one later that reads what the first wrote (a
  // player gone meanwhile), then a reset refresh that also sets the baseline.
  record += "=== refresh\n" + written(build_feed(false, clock_, files_));
  clock_.advance(3600);
  json state = store();
  state["team"]["team_players"].erase(0);
  set_store(state);
  record += "=== second refresh\n" + written(build_feed(false, clock_, files_));
  clock_.advance(3600);
  record += "=== reset refresh\n" + written(build_feed(true, clock_, files_));

  const fs::path golden = fs::path(ORVANE_SOURCE_DIR) / "agent/testdata/refresh" /
                          ("x" + std::to_string(GetParam()) + ".txt");
  if (env::get_or("ORVANE_RECORD_REFRESH") == "1") orvane::testing::write_text(golden, record);
  const std::string expected = orvane::testing::read_text(golden);
  ASSERT_FALSE(expected.empty()) << "no recorded text at " << golden;
  if (record != expected) {
    const fs::path actual = fs::temp_directory_path() / golden.filename();
    orvane::testing::write_text(actual, record);
    FAIL() << "the refresh wrote other bytes than " << golden << "; what it wrote is in " << actual
           << " (sha256 " << sha256_hex(record) << ", expected " << sha256_hex(expected) << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(DemoAndTenTimes, RefreshBytes, ::testing::Values(1, 10),
                         [](const auto& param_info) {
                           return "x" + std::to_string(param_info.param);
                         });

}  // namespace
}  // namespace orvane::agent
