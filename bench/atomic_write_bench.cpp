// One atomic JSON replacement of a 10 KB document through atomic_write_json,
// beside the bare floor (bench/fsync_floor.c) in the same run. Rounds
// alternate between the two so both see the same disk conditions. Prints the
// median and p99 of each in milliseconds and the ratio of the medians.
//
//   orvane_atomic_write_bench [DIR] [ROUNDS]   (DIR: a folder on the disk
//   that holds the user's files; default ./atomic-write-bench; ROUNDS: 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/fsync_floor.h"
#include "common/atomic_file.h"
#include "common/json_text.h"

namespace {

orvane::json ten_kilobyte_document() {
  orvane::json doc = {{"generated_at", "2025-01-01T00:00:00Z"}, {"events", orvane::json::array()}};
  for (int i = 0; orvane::dumps_file(doc).size() < 10 * 1024; ++i) {
    doc["events"].push_back({{"id", i},
                             {"title", "Practice at Field " + std::to_string(i % 7)},
                             {"start", "2025-03-0" + std::to_string(1 + i % 9) + "T17:30:00"},
                             {"note", "Bring water \u00e9"}});
  }
  return doc;
}

double percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

template <typename Body>
double time_ms(Body&& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : "atomic-write-bench";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  std::filesystem::create_directories(dir);
  const orvane::json doc = ten_kilobyte_document();
  const std::string bytes = orvane::dumps_file(doc);
  const std::filesystem::path target = dir / "document.json";

  std::vector<double> writer, floor;
  for (int round = 0; round < rounds; ++round) {
    writer.push_back(time_ms([&] { orvane::atomic_write_json(target, doc, ".bench-"); }));
    floor.push_back(time_ms([&] {
      if (fsync_floor_replace(dir.c_str(), bytes.data(), bytes.size()) != 0) {
        std::perror("fsync_floor_replace");
        std::exit(1);
      }
    }));
  }
  std::filesystem::remove_all(dir);

  const double writer_median = percentile(writer, 0.5), floor_median = percentile(floor, 0.5);
  std::printf("document: %zu bytes, %d rounds\n", bytes.size(), rounds);
  std::printf("atomic_write_json: median %.3f ms  p99 %.3f ms\n", writer_median,
              percentile(writer, 0.99));
  std::printf("floor:             median %.3f ms  p99 %.3f ms\n", floor_median,
              percentile(floor, 0.99));
  std::printf("median ratio: %.2fx (target: within 1.2x)\n", writer_median / floor_median);
  return 0;
}
