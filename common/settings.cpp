// Reading and rewriting the settings file.
//
// Files are read with POSIX read(2) so that a failure part way keeps the bytes
// read before it (the merge applies the complete lines among them). Lines end
// at "\n"; a "\r" before it is white space to the grammar and is kept as is by
// rewrites. Lines that are not valid UTF-8 are skipped by readers and kept
// byte for byte by rewrites.
#include "common/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/atomic_file.h"
#include "common/env.h"
#include "common/file_cache.h"
#include "common/fork_generation.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/settings_text.h"

namespace orvane {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kTempPrefix = ".halvik-env-";
constexpr const char* kMultiLine = "Settings must be single-line strings.";

// Reads the whole file into `out`. On failure gives the error and leaves in
// `out` the bytes read before it.
std::error_code read_bytes(const std::filesystem::path& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code error;
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      out.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      error = {errno, std::generic_category()};
      break;
    }
  }
  ::close(fd);
  return error;
}

// Calls `each(line)` for every line of `text`, each line with its "\n" when it
// has one.
template <typename Each>
void for_each_line(std::string_view text, Each&& each) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    each(text.substr(0, length));
    text.remove_prefix(length);
  }
}

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

bool readable_line(std::string_view line) {
  return line.find('\0') == std::string_view::npos && settings_text::valid_utf8(line);
}

std::string_view without_bom(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

void log_skipped(const std::filesystem::path& path, std::size_t skipped) {
  if (skipped > 0) {
    log("skipped", skipped, skipped == 1 ? "line" : "lines", "of", path.string(),
        "that are not valid UTF-8 text");
  }
}

bool valid_key(std::string_view key) {
  if (key.empty() || key.front() == '#') return false;
  for (unsigned char c : key) {
    if (c <= 0x20 || c == '=' || c == 0x7F) return false;
  }
  return settings_text::valid_utf8(key);
}

// The fork generation (common/fork_generation.h) of the process that last
// swept the settings folder, -1 before the first sweep; a forked child is a
// new process and sweeps at its own first merge.
std::atomic<long long> g_swept_in{-1};

}  // namespace

void sweep_abandoned_rewrites() {
  const long long generation = fork_generation();
  if (g_swept_in.load() == generation) return;
  std::lock_guard lock(config_lock());
  if (g_swept_in.load() == generation) return;
  g_swept_in.store(generation);
  std::filesystem::path path;
  try {
    path = env_file_path_for_rewrite();
  } catch (const std::exception&) {
    return;  // no settings file can be named, so no rewrite left anything
  }
  remove_abandoned_temporaries(path.parent_path(), kTempPrefix, path);
}

std::string parse_env_value(std::string_view raw) {
  std::string_view text = settings_text::trim(raw);
  if (text.starts_with('"') && text.ends_with('"')) {
    if (auto decoded = settings_text::decode_json_string(text)) return *decoded;
  }
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::optional<std::pair<std::string, std::string>> parse_env_line(std::string_view line) {
  std::string_view text = settings_text::trim(line);
  if (text.empty() || text.front() == '#') return std::nullopt;
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // The raw value is everything after the "=" in the untrimmed line; the value
  // rule trims it anyway, so taking it from the trimmed line is the same.
  return std::pair{std::string(settings_text::trim(text.substr(0, eq))),
                   std::string(text.substr(eq + 1))};
}

std::vector<EnvEntry> parse_env_text(std::string_view text, std::size_t* skipped) {
  std::vector<EnvEntry> entries;
  std::size_t bad = 0;
  for_each_line(without_bom(text), [&](std::string_view line) {
    line = without_line_end(line);
    if (!readable_line(line)) {
      ++bad;
      return;
    }
    auto parsed = parse_env_line(line);
    if (!parsed || parsed->first.empty()) return;
    entries.push_back({std::move(parsed->first), parse_env_value(parsed->second)});
  });
  if (skipped != nullptr) *skipped = bad;
  return entries;
}

std::string env_line(std::string_view key, std::string_view value) {
  return std::string(key) + "=" + dumps(json(std::string(value)));
}

std::filesystem::path env_file_path() { return setting("PLAYMETRICS_ENV_FILE"); }

std::filesystem::path env_file_path_for_rewrite() {
  return setting_at("PLAYMETRICS_ENV_FILE", SettingRead::kStart);
}

std::recursive_mutex& config_lock() {
  static std::recursive_mutex lock;
  return lock;
}

namespace {

// The settings file as the merge uses it: its entries in file order, without
// values the environment cannot hold.
struct MergeEntries {
  std::vector<EnvEntry> entries;
};

// The whole merge from disk, for a file the cache could not read: the
// complete lines read before a failure are used, and the failure is logged.
void merge_from_disk(const std::filesystem::path& path) {
  std::error_code status_error;
  if (!std::filesystem::is_regular_file(path, status_error)) return;
  std::string text;
  std::error_code error = read_bytes(path, text);
  if (error) {
    std::size_t last_end = text.rfind('\n');
    text.resize(last_end == std::string::npos ? 0 : last_end + 1);
  }
  std::size_t skipped = 0;
  for (EnvEntry& entry : parse_env_text(text, &skipped)) {
    if (entry.value.find('\0') != std::string::npos) continue;  // environ cannot hold it
    env::set_if_absent(entry.key, entry.value);
  }
  log_skipped(path, skipped);
  if (error) log("could not read " + path.string() + ":", error.message());
}

}  // namespace

namespace {
// Depth of the MergeOnce scopes on this thread, and whether one merged.
thread_local int merge_once_depth = 0;
thread_local bool merged_once = false;
}  // namespace

MergeOnce::MergeOnce() {
  if (merge_once_depth++ == 0) merged_once = false;
}

MergeOnce::~MergeOnce() { --merge_once_depth; }

// The file is parsed again only when it changed (common/file_cache.h); an
// unchanged file is merged from the entries kept, which is the same merge.
void load_dotenv() {
  if (merge_once_depth > 0) {
    if (merged_once) return;
    merged_once = true;
  }
  sweep_abandoned_rewrites();
  static FileCache<MergeEntries> cache;
  std::filesystem::path path;
  try {
    path = env_file_path();
  } catch (const std::exception& error) {
    log("could not find the settings file:", error.what());
    return;
  }
  const auto merge = cache.get(path, [&](const std::optional<std::string>& text) {
    MergeEntries parsed;
    if (!text) return parsed;
    std::size_t skipped = 0;
    for (EnvEntry& entry : parse_env_text(*text, &skipped)) {
      if (entry.value.find('\0') != std::string::npos) continue;  // environ cannot hold it
      parsed.entries.push_back(std::move(entry));
    }
    log_skipped(path, skipped);
    return parsed;
  });
  if (!merge) return merge_from_disk(path);
  for (const EnvEntry& entry : merge->entries) env::set_if_absent(entry.key, entry.value);
}

std::shared_ptr<const SettingsFileValues> read_env_kept() {
  static FileCache<SettingsFileValues> cache;
  static const auto empty = std::make_shared<const SettingsFileValues>();
  std::filesystem::path path;
  try {
    path = env_file_path_for_rewrite();
  } catch (const std::exception&) {
    return empty;
  }
  const auto values = cache.get(path, [&](const std::optional<std::string>& text) {
    SettingsFileValues parsed;
    if (!text) return parsed;
    std::size_t skipped = 0;
    for (EnvEntry& entry : parse_env_text(*text, &skipped)) {
      parsed[std::move(entry.key)] = std::move(entry.value);
    }
    log_skipped(path, skipped);
    return parsed;
  });
  return values ? values : empty;
}

std::map<std::string, std::string> read_env() { return *read_env_kept(); }

void write_env(const std::vector<std::pair<std::string, std::string>>& updates) {
  // The updates as unique keys in first-given order, each with its last value.
  std::vector<std::pair<std::string, std::string>> pending;
  for (const auto& update : updates) {
    const std::string& key = update.first;
    const std::string& value = update.second;
    if (!valid_key(key)) throw SettingsError("Invalid setting name.");
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        !settings_text::valid_utf8(value)) {
      throw SettingsError(kMultiLine);
    }
    auto same = std::find_if(pending.begin(), pending.end(),
                             [&](const auto& item) { return item.first == key; });
    if (same == pending.end()) {
      pending.emplace_back(key, value);
    } else {
      same->second = value;
    }
  }

  std::lock_guard lock(config_lock());
  const std::filesystem::path path = env_file_path_for_rewrite();
  std::string current;
  if (std::error_code error = read_bytes(path, current)) {
    if (error != std::errc::no_such_file_or_directory) {
      throw std::system_error(error, "could not read " + path.string());
    }
    current.clear();
  }

  std::vector<bool> written(pending.size(), false);
  std::string out;
  out.reserve(current.size() + 64 * pending.size());
  for_each_line(without_bom(current), [&](std::string_view line) {
    std::string_view body = without_line_end(line);
    if (readable_line(body)) {
      if (auto parsed = parse_env_line(body)) {
        for (std::size_t i = 0; i < pending.size(); ++i) {
          if (pending[i].first != parsed->first) continue;
          if (!written[i]) {
            out += env_line(pending[i].first, pending[i].second);
            out += '\n';
            written[i] = true;
          }
          return;  // the first line is replaced, later ones dropped
        }
      }
    }
    out += line;
  });
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (written[i]) continue;
    out += env_line(pending[i].first, pending[i].second);
    out += '\n';
  }

  remove_abandoned_temporaries(path.parent_path(), kTempPrefix, path);
  atomic_write(path, out, kTempPrefix);
  for (const auto& [key, value] : pending) env::set(key, value);
}

}  // namespace orvane
