// orvane-server: the local app without the desktop window.
#include <cstdio>
#include <exception>

#include "app/local_app.h"
#include "playmetrics_mcp/mock_store.h"

int main() {
  try {
    orvane::register_mock_store();  // demo mode (PLAYMETRICS_MOCK=1) answers from the demo store
    orvane::LocalAppOptions options;
    options.stop_on_interrupt = true;
    return orvane::run_local_app(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Orvane could not start: %s\n", error.what());
    return 1;
  }
}
