// The configured paths are read from the launch environment (the settings file
// never moves them); the scope is read from the live environment at each call
// so that a newly stored e-mail takes effect at once.
#include "storage/storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "common/atomic_file.h"
#include "common/crypto.h"
#include "common/env.h"
#include "common/json_util.h"
#include "common/text.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

fs::path launch_path_or(const char* setting, const fs::path& fallback) {
  auto value = env::launch(setting);
  if (!value || value->empty()) return fallback;
  return fs::path(*value);
}

}  // namespace

namespace {
// Readers never fail, whatever goes wrong on the way to the file.
json read_object(const fs::path& configured, const AgentFiles& files) {
  try {
    return read_json_object(storage_path(configured, files));
  } catch (const std::exception&) {
    return json::object();
  }
}
}  // namespace

AgentFiles AgentFiles::under_home(const fs::path& home) {
  AgentFiles files;
  files.watch_state = home / ".playmetrics-watch-state.json";
  files.dashboard_data = home / ".halvik" / "dashboard-data.json";
  files.roster_snap = home / ".playmetrics-roster-snap.json";
  files.prefs = home / ".playmetrics-prefs.json";
  return files;
}

AgentFiles AgentFiles::from_launch_environment() {
  AgentFiles defaults = under_home(fs::path(env::home()));
  AgentFiles files;
  files.watch_state = launch_path_or("PLAYMETRICS_WATCH_STATE", defaults.watch_state);
  files.dashboard_data = launch_path_or("PLAYMETRICS_DASHBOARD_DATA", defaults.dashboard_data);
  files.roster_snap = launch_path_or("PLAYMETRICS_ROSTER_SNAP", defaults.roster_snap);
  files.prefs = launch_path_or("PLAYMETRICS_PREFS", defaults.prefs);
  return files;
}

const AgentFiles& agent_files() {
  static const AgentFiles files = AgentFiles::from_launch_environment();
  return files;
}

std::string account_scope() {
  std::string email = trim_lower(env::get_or("PLAYMETRICS_EMAIL"));
  bool demo = env::get_or("PLAYMETRICS_MOCK") == "1";
  if (email.empty() && !demo) return "";
  return sha256_hex((demo ? "mock:" : "live:") + email);
}

fs::path storage_path(const fs::path& path, const AgentFiles& files) {
  std::string scope = account_scope();
  if (scope.empty()) return path;
  const std::string& text = path.native();
  bool configured = text == files.watch_state.native() || text == files.dashboard_data.native() ||
                    text == files.roster_snap.native() || text == files.prefs.native();
  if (!configured) return path;
  return fs::absolute(path).parent_path() / ".halvik-accounts" / scope / path.filename();
}

fs::path state_path(const AgentFiles& files) { return storage_path(files.watch_state, files); }
fs::path data_path(const AgentFiles& files) { return storage_path(files.dashboard_data, files); }
fs::path roster_path(const AgentFiles& files) { return storage_path(files.roster_snap, files); }

namespace {

void write_scoped(const fs::path& target, std::string_view text) {
  fs::path folder = target.parent_path();
  if (!folder.empty()) make_private_dirs(folder);
  atomic_write(target, text, ".halvik-");
}

// Whether `target` is a private regular file (0600) holding exactly `text`.
bool holds(const fs::path& target, std::string_view text) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 ||
      static_cast<std::size_t>(st.st_size) != text.size()) {
    return false;
  }
  auto stored = read_file(target);
  return stored && *stored == text;
}

}  // namespace

void atomic_json(const fs::path& path, const json& value, const AgentFiles& files) {
  write_scoped(storage_path(path, files), dumps_file(value));
}

json load_state(const AgentFiles& files) { return read_object(files.watch_state, files); }
json load_prev_data(const AgentFiles& files) { return read_object(files.dashboard_data, files); }
json load_roster_snap(const AgentFiles& files) { return read_object(files.roster_snap, files); }

void save_state(const json& state, const AgentFiles& files) {
  atomic_json(files.watch_state, state, files);
}

void save_roster_snap(const json& snap, const AgentFiles& files) {
  // Most refreshes find the roster as it was: a snapshot already stored with
  // these very bytes (durably, by an earlier replace) is left alone, which
  // spares the replace and its two fsyncs.
  const fs::path target = roster_path(files);
  const std::string text = dumps_file(snap);
  if (holds(target, text)) return;
  write_scoped(target, text);
}

json team_data(const json& team_id, const AgentFiles& files) {
  json doc = load_prev_data(files);
  auto it = doc.find("team_id");
  if (it != doc.end() && !it->is_null() && id_text(*it) != id_text(team_id)) {
    return json::object();
  }
  return doc;
}

}  // namespace orvane::agent
