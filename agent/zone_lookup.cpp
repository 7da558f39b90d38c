// The zone list of Debian's date library (built on the system's zone files)
// names every non-folder entry below the zoneinfo folder, following symbolic
// links, except entries starting with "." or "posix" and a fixed set of data
// files. The check here walks only the name's own components, so the answer
// for a name is the one the list would give, at one stat per component.
//
// The zone file is TZif (RFC 8536); Debian's files carry version 2 or later,
// whose second, 64-bit block is the one read, as the date library does.
#include "agent/zone_lookup.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "common/atomic_file.h"

namespace orvane::agent {
namespace {

// The folder the date library reads its zones from (the same two choices,
// in the same order); empty when there is none.
const std::string& zone_folder() {
  static const std::string folder = [] {
    struct stat st {};
    for (const char* dir : {"/usr/share/zoneinfo/uclibc", "/usr/share/zoneinfo"}) {
      if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(dir);
    }
    return std::string();
  }();
  return folder;
}

bool skipped_entry(std::string_view part) {
  static constexpr std::array<std::string_view, 10> data_files = {
      "Factory",  "iso3166.tab",  "right",     "+VERSION",    "version",
      "zone.tab", "zone1970.tab", "tzdata.zi", "leapseconds", "leap-seconds.list"};
  if (part.empty() || part.front() == '.' || part.substr(0, 5) == "posix") return true;
  return std::find(data_files.begin(), data_files.end(), part) != data_files.end();
}

// The zone file's path when the zone list would hold `name` (every component
// a folder the walk enters, the last one an entry that is not a folder);
// empty otherwise.
std::string listed_path(std::string_view name) {
  const std::string& folder = zone_folder();
  if (folder.empty() || name.empty() || name.find('\0') != std::string_view::npos) return {};
  std::string path = folder;
  struct stat st {};
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (skipped_entry(part)) return {};
    path += '/';
    path += part;
    if (::stat(path.c_str(), &st) != 0) return {};
    if (slash == std::string_view::npos) return S_ISDIR(st.st_mode) ? std::string() : path;
    if (!S_ISDIR(st.st_mode)) return {};
    start = slash + 1;
  }
}

std::int64_t big_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

struct Counts {
  std::int64_t isut, isstd, leap, time, type, chars;
};

// The six counts of the header at `at`, when it is a TZif header.
bool read_header(std::string_view data, std::size_t at, Counts& c) {
  if (data.size() < at + 44 || data.substr(at, 4) != "TZif") return false;
  c = {big_endian(data, at + 20, 4), big_endian(data, at + 24, 4), big_endian(data, at + 28, 4),
       big_endian(data, at + 32, 4), big_endian(data, at + 36, 4), big_endian(data, at + 40, 4)};
  return c.isut >= 0 && c.isstd >= 0 && c.leap >= 0 && c.time >= 0 && c.type > 0 && c.chars >= 0;
}

}  // namespace

ZoneRules::ZoneRules(std::string name, std::string_view tzif) : name_(std::move(name)) {
  Counts v1{};
  if (!read_header(tzif, 0, v1) || tzif.size() < 5 || tzif[4] < '2') return;
  const std::size_t v1_size =
      44 + 5 * v1.time + 6 * v1.type + v1.chars + 8 * v1.leap + v1.isstd + v1.isut;
  Counts c{};
  if (!read_header(tzif, v1_size, c)) return;
  const std::size_t times = v1_size + 44, indexes = times + 8 * c.time, types = indexes + c.time;
  if (tzif.size() < types + 6 * c.type) return;
  std::vector<std::int32_t> type_offset(c.type);
  std::vector<bool> type_dst(c.type);
  for (std::int64_t t = 0; t < c.type; ++t) {
    type_offset[t] = static_cast<std::int32_t>(big_endian(tzif, types + 6 * t, 4));
    type_dst[t] = tzif[types + 6 * t + 4] != 0;
  }
  changes_.reserve(c.time);
  offsets_.reserve(c.time);
  for (std::int64_t i = 0; i < c.time; ++i) {
    const auto type = static_cast<unsigned char>(tzif[indexes + i]);
    if (type >= c.type) return;
    changes_.push_back(big_endian(tzif, times + 8 * i, 8));
    offsets_.push_back(type_offset[type]);
  }
  if (!std::is_sorted(changes_.begin(), changes_.end())) return;
  const auto standard = std::find(type_dst.begin(), type_dst.end(), false);
  initial_ = type_offset[standard == type_dst.end() ? 0 : standard - type_dst.begin()];
  ok_ = true;
}

date::local_seconds ZoneRules::to_local(date::sys_seconds instant) const {
  const std::int64_t t = instant.time_since_epoch().count();
  const auto after = std::upper_bound(changes_.begin(), changes_.end(), t);
  const std::int32_t offset =
      after == changes_.begin() ? initial_ : offsets_[after - changes_.begin() - 1];
  return date::local_seconds(instant.time_since_epoch() + std::chrono::seconds(offset));
}

const ZoneRules* find_zone(std::string_view name) {
  // Zones are kept for the whole process (callers hold plain pointers); the
  // index is left to the process's end rather than freed on the way out.
  static std::mutex mutex;
  static auto* const zones = new std::map<std::string, ZoneRules, std::less<>>();
  std::lock_guard<std::mutex> lock(mutex);
  if (auto found = zones->find(name); found != zones->end()) {
    return found->second.ok() ? &found->second : nullptr;
  }
  const std::string path = listed_path(name);
  if (path.empty()) return nullptr;
  const std::optional<std::string> data = read_file(path);
  if (!data) return nullptr;
  const ZoneRules& zone =
      zones->try_emplace(std::string(name), std::string(name), *data).first->second;
  return zone.ok() ? &zone : nullptr;
}

}  // namespace orvane::agent
