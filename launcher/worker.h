// The worker thread of the desktop launcher: it runs the local app and only
// reports to the window through the queue.
//
// run_worker calls `app` with a ready callback that pushes LauncherReady (the
// base address and the server's shutdown). When `app` gives a result other
// than 0 (no free port) it pushes LauncherFailed with kNoPortMessage; when it
// throws, it prints "Orvane could not start: <type>: <message>" to standard
// error (the desktop log) and pushes LauncherFailed with kStartFailedMessage.
// start_worker runs run_worker on a new detached thread and returns at once.
#pragma once

#include <functional>
#include <string_view>

#include "app/local_app.h"
#include "launcher/launcher_events.h"

namespace orvane {

inline constexpr std::string_view kNoPortMessage =
    "Orvane could not start. Close other copies and try again.";
inline constexpr std::string_view kStartFailedMessage =
    "Orvane could not start. Contact support and check ~/.halvik/desktop.log.";

// Runs the local app with a ready callback; gives what the app's main gives.
using AppRunner = std::function<int(ReadyCallback on_ready)>;

// The real runner: run_local_app.
AppRunner local_app_runner();

void run_worker(LauncherQueue& queue, const AppRunner& app);
void start_worker(LauncherQueue& queue, AppRunner app);

}  // namespace orvane
