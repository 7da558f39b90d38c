// Where the assistant keeps its JSON files, and how they are read and replaced.
//
// Four files have configured paths (watch state, dashboard data document,
// roster snapshot, preferences), fixed once per process from the launch
// environment. While an account is known (a PlayMetrics e-mail, or demo mode)
// every read and write of those files goes to a folder of that account:
// <folder of the file>/.halvik-accounts/<scope>/<file name>, so the history of
// one account never mixes with another's.
//
// Loaders never fail: a missing, unreadable, malformed or non-object file reads
// as an empty object. Writers replace a file atomically (owner-only temporary
// file, fsync, rename) and throw std::system_error / std::runtime_error on
// failure, leaving the old file and no temporary file behind.
// All functions are thread-safe; none takes a lock (callers that
// read-modify-write hold the feed lock).
#pragma once

#include <filesystem>
#include <string>

#include "common/json_text.h"

namespace orvane::agent {

// The configured (unscoped) paths of the assistant's files.
struct AgentFiles {
  std::filesystem::path watch_state;     // PLAYMETRICS_WATCH_STATE
  std::filesystem::path dashboard_data;  // PLAYMETRICS_DASHBOARD_DATA
  std::filesystem::path roster_snap;     // PLAYMETRICS_ROSTER_SNAP
  std::filesystem::path prefs;           // PLAYMETRICS_PREFS

  // Paths from the launch environment (unset or empty: the defaults under the
  // home folder).
  static AgentFiles from_launch_environment();
  // The default paths under the home folder `home`.
  static AgentFiles under_home(const std::filesystem::path& home);
};

// The process-wide paths, computed on first use and never changed afterwards.
const AgentFiles& agent_files();

// The account scope, recomputed at every call from PLAYMETRICS_EMAIL and
// PLAYMETRICS_MOCK: "" when no e-mail and demo off, else the SHA-256 hex of
// "mock:" or "live:" followed by the trimmed, lower-cased e-mail.
std::string account_scope();

// The scoped form of `path` when the scope is not empty and `path` is, as
// text, one of the four configured paths; else `path` unchanged.
std::filesystem::path storage_path(const std::filesystem::path& path,
                                   const AgentFiles& files = agent_files());

// The scoped paths of the three files the assistant writes.
std::filesystem::path state_path(const AgentFiles& files = agent_files());
std::filesystem::path data_path(const AgentFiles& files = agent_files());
std::filesystem::path roster_path(const AgentFiles& files = agent_files());

// Writes `value` (indent 1, ASCII-only) atomically to storage_path(path),
// creating missing folders owner-only. Throws on failure.
void atomic_json(const std::filesystem::path& path, const json& value,
                 const AgentFiles& files = agent_files());

// The watch state, the dashboard data document and the roster snapshot; never
// throw (empty object on any problem).
json load_state(const AgentFiles& files = agent_files());
json load_prev_data(const AgentFiles& files = agent_files());
json load_roster_snap(const AgentFiles& files = agent_files());

// Whole-object writes of the watch state and the roster snapshot. Throw on
// failure. A roster snapshot file that already holds exactly the new text
// (owner-only, as written here) is left as it is, not replaced.
void save_state(const json& state, const AgentFiles& files = agent_files());
void save_roster_snap(const json& snap, const AgentFiles& files = agent_files());

// The dashboard data document, or {} when it carries a non-null team_id whose
// text form differs from that of `team_id`. A document without team_id counts
// as the same team.
json team_data(const json& team_id, const AgentFiles& files = agent_files());

}  // namespace orvane::agent
