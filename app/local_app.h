// The local app's entry point: the server of the setup, dashboard and finance
// pages on 127.0.0.1, as the desktop launcher and orvane-server run it.
//
// run_local_app:
//   1. merges the settings file; reads "setup.html" from the resource folder
//      (throws std::runtime_error when missing: the app does not start) and
//      the start settings (throws SettingsError when one does not parse);
//   2. binds the first free port of PLAYMETRICS_APP_PORT and the 11 above it
//      (0: a port the system chooses); with none free prints "Could not find a
//      free port near <port>. Is the app already open?" and gives 1;
//   3. calls `on_ready(base_url, server)` once, before serving, with
//      "http://127.0.0.1:<port>/";
//   4. prints the start lines (flushed), starts the background loop, and
//      unless PLAYMETRICS_APP_NO_BROWSER is "1" opens the browser 0.6 s later
//      on a timer thread;
//   5. serves until `server.shutdown()` (from any thread) or, with
//      `stop_on_interrupt`, SIGINT/SIGTERM; closes the listening socket and
//      gives 0.
#pragma once

#include <functional>
#include <string>

#include "web/server.h"

namespace orvane {

using ReadyCallback = std::function<void(const std::string& base_url, LocalHttpServer& server)>;

struct LocalAppOptions {
  ReadyCallback on_ready;
  bool stop_on_interrupt = false;
};

int run_local_app(const LocalAppOptions& options);
int run_local_app(ReadyCallback on_ready = {});

}  // namespace orvane
