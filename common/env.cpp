// The settings map: one std::map behind one mutex, filled from `environ` the
// first time any function here runs. The same first fill also keeps a frozen
// copy, the launch map, which "start" settings read. Writes change the map and
// then the real environment while the mutex is held, so child processes see
// the same values and no two threads are ever inside setenv/unsetenv at once.
//
// The real environment cannot hold a NUL byte: a value containing one is kept
// whole in the map and cut at the NUL in `environ`.
#include "common/env.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace orvane::env {
namespace {

struct State {
  std::mutex mutex;
  bool filled = false;                         // guarded by mutex
  std::map<std::string, std::string> current;  // guarded by mutex
  std::map<std::string, std::string> launch;   // guarded by mutex
  std::atomic<std::uint64_t> generation{0};    // bumped under mutex after each change
};

State& state() {
  static State instance;
  return instance;
}

// Fills both maps from `environ` once. Caller holds the mutex.
void fill_locked(State& s) {
  if (s.filled) return;
  s.filled = true;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The first occurrence of a name wins, as getenv does.
    s.current.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  s.launch = s.current;
}

// Runs `body(state)` with the mutex held and the maps filled.
template <typename Body>
auto locked(Body&& body) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  fill_locked(s);
  return body(s);
}

// Marks a change of either map. Caller holds the mutex, after the change, so a
// reader that sees the new count reads the new values.
void changed(State& s) { s.generation.fetch_add(1, std::memory_order_release); }

void mirror_set(const std::string& key, const std::string& value) {
  ::setenv(key.c_str(), value.c_str(), 1);
}

}  // namespace

std::optional<std::string> get(const std::string& key) {
  return locked([&](State& s) -> std::optional<std::string> {
    auto it = s.current.find(key);
    if (it == s.current.end()) return std::nullopt;
    return it->second;
  });
}

std::string get_or(const std::string& key, const std::string& fallback) {
  return get(key).value_or(fallback);
}

bool has(const std::string& key) {
  return locked([&](State& s) { return s.current.count(key) > 0; });
}

void set(const std::string& key, const std::string& value) {
  locked([&](State& s) {
    s.current[key] = value;
    mirror_set(key, value);
    changed(s);
  });
}

bool set_if_absent(const std::string& key, const std::string& value) {
  return locked([&](State& s) {
    bool added = s.current.emplace(key, value).second;
    if (added) {
      mirror_set(key, value);
      changed(s);
    }
    return added;
  });
}

void unset(const std::string& key) {
  locked([&](State& s) {
    s.current.erase(key);
    ::unsetenv(key.c_str());
    changed(s);
  });
}

std::optional<std::string> launch(const std::string& key) {
  return locked([&](State& s) -> std::optional<std::string> {
    auto it = s.launch.find(key);
    if (it == s.launch.end()) return std::nullopt;
    return it->second;
  });
}

std::uint64_t generation() { return state().generation.load(std::memory_order_acquire); }

std::map<std::string, std::string> snapshot() {
  return locked([](State& s) { return s.current; });
}

std::string home() {
  if (auto value = get("HOME"); value && !value->empty()) return *value;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  throw std::runtime_error("cannot find the home folder: HOME is not set");
}

void set_launch_for_test(const std::string& key, const std::optional<std::string>& value) {
  locked([&](State& s) {
    if (value) {
      s.launch[key] = *value;
    } else {
      s.launch.erase(key);
    }
    changed(s);
  });
}

}  // namespace orvane::env
