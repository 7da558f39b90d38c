// The settings file: a UTF-8 text file of KEY=VALUE lines that supplies the
// settings the process environment lacks, and the one place the system stores
// what the user enters (sign-in, AI key, auto-send choices).
//
// Reading: every reader splits the file into lines at "\n" and applies
// `parse_env_line` then `parse_env_value`. A line that is not valid UTF-8 (or
// holds a NUL byte) is skipped by every reader and counted in one log line;
// no value is ever made up from it, and rewrites keep it byte for byte.
// A UTF-8 byte order mark at the start of the file is ignored.
//
// Writing: `write_env` rewrites the file atomically (new private file, fsync,
// rename) under the re-entrant config lock, then sets the keys in the process
// environment. Each written line is KEY="json string literal" with \uXXXX for
// every character outside ASCII, so every written value reads back exactly.
//
// Temporaries: a rewrite killed part way leaves its ".halvik-env-*" file, a
// copy of the settings with the password among them. The first merge of every
// process (its start) and every rewrite remove those that no process still
// holds, so after any crash one restart leaves none (sweep_abandoned_rewrites).
//
// All functions are safe to call from any thread. The settings table and its
// accessors are in common/settings_table.h (included here).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/settings_table.h"

namespace orvane {

// The value rule: trims surrounding white space; a text in double quotes that
// is one valid JSON string literal is decoded; otherwise a text of two or more
// characters in matching double or single quotes gives the text between them
// verbatim; otherwise the trimmed text itself.
std::string parse_env_value(std::string_view raw);

// The line grammar. For a setting line gives {key, raw value}: the key is the
// text before the first "=", trimmed (it may be empty: readers skip those),
// the raw value everything after that "=". Gives std::nullopt for a line that
// is blank, begins with "#" after trimming, or has no "=".
std::optional<std::pair<std::string, std::string>> parse_env_line(std::string_view line);

// One parsed entry of a settings file, in file order.
struct EnvEntry {
  std::string key;
  std::string value;  // decoded by parse_env_value
};

// Parses a whole settings file text into its entries, in file order (keys may
// repeat; empty keys are left out). `skipped`, when given, receives the number
// of lines left out for not being valid UTF-8 or holding a NUL byte.
std::vector<EnvEntry> parse_env_text(std::string_view text, std::size_t* skipped = nullptr);

// The written form of one setting line, without its line end:
// KEY=<JSON string literal, ASCII only>.
std::string env_line(std::string_view key, std::string_view value);

// Removes from the settings file's folder the temporaries of rewrites that
// were killed part way: names ".halvik-env-" + a random suffix, regular files
// of this user that no writer holds; never the settings file itself. Runs once
// per process (again in a forked child), at its first call; load_dotenv calls
// it first, so every program sweeps at its start. Never throws.
void sweep_abandoned_rewrites();

// Merges the settings file (env_file_path()) into the process environment:
// adds each key that is absent (first occurrence in the file wins); a present
// key, even an empty one, is never replaced. First sweeps the temporaries of
// killed rewrites (sweep_abandoned_rewrites). A missing path or one that is not
// a regular file merges nothing. A read failure logs
// "could not read <path>: <error>" and keeps what was merged before it.
// Never throws for file problems. The file is read and parsed again only when
// it changed (common/file_cache.h), so a merge of an unchanged file costs one
// stat and a lookup per key; its skipped lines are logged once per change.
void load_dotenv();

// While one lives on a thread, only the first load_dotenv on that thread
// merges; the later ones do nothing. For a caller that merges once at its
// start and then calls functions that merge again on their own (the status
// object asks several of them), so one answer reads the settings file once.
class MergeOnce {
 public:
  MergeOnce();
  ~MergeOnce();
  MergeOnce(const MergeOnce&) = delete;
  MergeOnce& operator=(const MergeOnce&) = delete;
};

// The settings file (env_file_path_for_rewrite()) alone as a map, by the same
// grammar; the last occurrence of a key wins. Missing or unreadable: empty.
// Does not touch the environment. Read again only when the file changed.
std::map<std::string, std::string> read_env();

// The same values as they are kept: one immutable map shared by every caller
// while the file is unchanged (no copy per call), a new one after a change.
using SettingsFileValues = std::map<std::string, std::string>;
std::shared_ptr<const SettingsFileValues> read_env_kept();

// Replaces or adds each update in the settings file and then sets each in the
// process environment. Updates are applied in order (a key given twice takes
// its last value); keys without a line in the file are appended in the order
// given. Throws SettingsError("Settings must be single-line strings.") before
// touching anything when a value holds CR, LF or NUL or is not valid UTF-8
// (and SettingsError for a key that cannot be a setting name). A read failure
// other than a missing file, or a failed atomic replacement, throws
// std::system_error (or std::runtime_error); the old file and the environment
// are then unchanged and no temporary file is left.
void write_env(const std::vector<std::pair<std::string, std::string>>& updates);

// The re-entrant lock held by every rewrite of the settings file. Callers that
// also hold the feed lock take the feed lock first.
std::recursive_mutex& config_lock();

// The settings file for the merge: PLAYMETRICS_ENV_FILE from the current
// environment when set and not empty, else ".env" in the home folder.
std::filesystem::path env_file_path();

// The settings file for `write_env` and `read_env`: the same rule applied to
// the launch environment, so a merged file can never redirect rewrites.
std::filesystem::path env_file_path_for_rewrite();

}  // namespace orvane
