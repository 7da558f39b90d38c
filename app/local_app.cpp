#include "app/local_app.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "app/assistant.h"
#include "app/background_loop.h"
#include "app/feed_lock.h"
#include "app/routes.h"
#include "app/send_action.h"
#include "app/session_token.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/settings.h"
#include "finance/routes.h"
#include "web/browser_open.h"
#include "web/pages.h"
#include "web/trust.h"

namespace orvane {
namespace {

constexpr int kPortsTried = 12;
constexpr std::chrono::milliseconds kBrowserDelay{600};

std::string general_number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

int run_local_app(const LocalAppOptions& options) {
  load_dotenv();
  AppHandlerOptions handler_options;
  handler_options.setup_page = load_setup_page(resource_dir());
  handler_options.finance.head = finance::finance_routes;
  const int first_port = app_port();
  const double refresh_minutes = static_cast<double>(refresh_period_seconds()) / 60.0;
  const double watch_minutes = static_cast<double>(inbox_period_seconds()) / 60.0;

  auto handler = std::make_shared<const AppHandler>(std::move(handler_options));
  RequestContext context;
  context.token = session_token();
  context.trust = trusted_request;
  context.feed_lock = &feed_lock();

  // A second I/O thread answers the pages and reads on another core when a
  // crowd of requests comes at once (on a single core it is not started).
  ServerOptions server_options;
  server_options.io_threads = 2;
  std::unique_ptr<LocalHttpServer> server;
  for (int port = first_port; port < first_port + kPortsTried && !server; ++port) {
    try {
      server = std::make_unique<LocalHttpServer>(port, handler, context, server_options);
    } catch (const std::exception&) {
      // Taken or not bindable: try the next one up.
    }
  }
  if (!server) {
    console_line("Could not find a free port near " + std::to_string(first_port) +
                 ". Is the app already open?");
    return 1;
  }
  if (options.stop_on_interrupt) server->stop_on_interrupt();

  const std::string base_url = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
  if (options.on_ready) options.on_ready(base_url, *server);

  console_line("Orvane running at " + base_url);
  console_line("Auto: schedule pull every " + general_number(refresh_minutes) +
               " min, watch check (mail + notifications + schedule changes) every " +
               (watch_minutes > 0 ? general_number(watch_minutes) + " min" : "never") + ".");
  try {
    // A crash during a send can leave the delivery ledger ahead of the
    // queue: bring the queue in line before anyone looks at it.
    reconcile_queue(assistant(), feed_lock());
  } catch (const std::exception& error) {
    console_line(std::string("Could not compare the queue with the delivery ledger: ") +
                 error.what());
  }
  start_background_loop(base_url);
  if (flag("PLAYMETRICS_APP_NO_BROWSER")) {
    console_line("Running in the background (launched by the on/off switch).");
  } else {
    console_line("Close this window to quit.");
    std::thread([base_url] {
      std::this_thread::sleep_for(kBrowserDelay);
      open_in_browser(base_url);
    }).detach();
  }

  server->serve_forever();
  server->server_close();
  return 0;
}

int run_local_app(ReadyCallback on_ready) {
  LocalAppOptions options;
  options.on_ready = std::move(on_ready);
  return run_local_app(options);
}

}  // namespace orvane
