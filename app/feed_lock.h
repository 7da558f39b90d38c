// The feed lock: one process-wide mutex, not re-entrant, that serialises every
// read-modify-write of the dashboard data document and of the settings file
// (the setup, refresh, check, baseline, send and auto-send routes, each finance
// API request and each background run hold it for their whole work). Callers
// that also rewrite the settings file take the config lock after it.
#pragma once

#include <mutex>

namespace orvane {

std::mutex& feed_lock();

}  // namespace orvane
