// The start point of the background refresh and watch loop, which the local
// app starts on a background thread once it serves. The loop is not stopped
// with the server; it ends with the process.
#pragma once

namespace orvane {

// Starts the loop on its own detached thread and returns at once.
void start_background_loop();

}  // namespace orvane
