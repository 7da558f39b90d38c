// The process environment as one live settings map, safe across threads.
//
// glibc's getenv/setenv race when one thread writes while another reads, so
// every read and write of a setting goes through this map, which is guarded by
// one mutex. It is filled from `environ` on first use; writes update the map
// and then the real environment (under the same lock), so child processes see
// them too. Code never calls ::getenv/::setenv for settings directly.
//
// The launch environment (for "start" settings) is the environment as it was
// when the map was first filled, before any settings file was merged.
//
// Thread safety: one map (and its launch copy) behind one mutex; every set or
// unset changes the map and mirrors the change into `environ` while holding
// that mutex, so two writers never race inside setenv. Code that calls getenv
// itself (libc time zones, libcurl) can still race with a mirror write; that
// is why settings are never read that way.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orvane::env {

// The current value, or std::nullopt when the key is absent.
std::optional<std::string> get(const std::string& key);

// The current value, or `fallback` when absent.
std::string get_or(const std::string& key, const std::string& fallback = "");

// True when present (even with an empty value).
bool has(const std::string& key);

// Sets (or replaces) a key.
void set(const std::string& key, const std::string& value);

// Sets a key only when absent; returns whether it was set. Atomic.
bool set_if_absent(const std::string& key, const std::string& value);

// Removes a key.
void unset(const std::string& key);

// The value at launch, before any merge or set.
std::optional<std::string> launch(const std::string& key);

// A counter that grows with every set, unset, added set_if_absent and
// set_launch_for_test (the settings file's merges and rewrites go through
// those): two equal readings mean no setting changed in between, so a value
// made from settings may be kept under it. Lock-free.
std::uint64_t generation();

// A copy of the whole current map.
std::map<std::string, std::string> snapshot();

// The home folder: $HOME (its current value, so a test's set("HOME", ...)
// takes effect), else the password database entry of the current user.
// Throws std::runtime_error when neither exists.
std::string home();

// Tests only: replaces a key of the launch map (std::nullopt removes it), so a
// test can vary a start setting inside one process. Does not touch the
// current map or `environ`.
void set_launch_for_test(const std::string& key, const std::optional<std::string>& value);

}  // namespace orvane::env
