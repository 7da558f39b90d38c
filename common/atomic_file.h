// Durable, atomic file replacement and private folders.
//
// atomic_write: creates a new temporary file (exclusive, mode 0600) in the
// target's folder named `temp_prefix` + random suffix, writes `data`, fsyncs
// it, renames it over `target`, then fsyncs the folder. On any failure the
// temporary file is removed, the old target is untouched and std::system_error
// (or std::runtime_error) is thrown; a failed fsync is never retried. The
// writer holds an exclusive flock(2) on its temporary file from creation until
// the file is renamed or removed, so others can tell a live temporary from one
// whose writer died (see remove_abandoned_temporaries).
// Safe to call from any thread; concurrent writers to one target: last wins.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace orvane {

void atomic_write(const std::filesystem::path& target, std::string_view data,
                  std::string_view temp_prefix = ".tmp-");

// Removes from `dir` the temporary files of earlier atomic_write calls with
// this `temp_prefix` (names of prefix + a 12-character random suffix) that no
// process is still writing: those whose flock can be taken at once, left by a
// writer that was killed or lost power part way. Only regular files of this
// user are removed; links, other names and the file `keep` (when given: the
// target itself, whatever its name) are left alone. Returns how many were
// removed; never throws. Callers serialise it with their own rewrites.
std::size_t remove_abandoned_temporaries(const std::filesystem::path& dir,
                                         std::string_view temp_prefix,
                                         const std::filesystem::path& keep = {});

// atomic_write of exactly dumps_file(value) (indent 1, ASCII-only).
void atomic_write_json(const std::filesystem::path& target, const json& value,
                       std::string_view temp_prefix = ".tmp-");

// Creates `dir` and any missing parents with mode 0700 (existing folders are
// left as they are). Throws std::system_error on failure.
void make_private_dirs(const std::filesystem::path& dir);

// Reads a whole file; std::nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Reads a JSON object file; never fails: missing, unreadable, malformed or
// non-object content gives an empty object.
json read_json_object(const std::filesystem::path& path);

// The same rule over text already read (std::nullopt: no file): a JSON
// object, or an empty object for anything else.
json json_object_from_text(const std::optional<std::string>& text);

}  // namespace orvane
