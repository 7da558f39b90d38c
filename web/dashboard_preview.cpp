// The viewer reuses the loopback server, trust check and response writer of
// the web library; only its handler differs. Its context carries no session token, so no page
// it serves can authorise a write anywhere.
#include "web/dashboard_preview.h"

#include <ostream>
#include <system_error>

#include "common/paths.h"
#include "common/settings.h"
#include "storage/storage.h"
#include "web/browser_open.h"
#include "web/pages.h"
#include "web/response.h"
#include "web/server.h"
#include "web/trust.h"

namespace orvane {

// Empty options are filled in here, so get() can use the folders and call data without testing
// them.
DashboardPreviewHandler::DashboardPreviewHandler(DashboardPreviewOptions options)
    : options_(std::move(options)) {
  if (options_.folders.empty()) options_.folders = asset_folders();
  if (!options_.data) options_.data = [] { return agent::load_prev_data(); };
}

HeadDecision DashboardPreviewHandler::on_head(const HttpRequest& head,
                                              const RequestContext& context) const {
  const TrustCheck trust = context.trust ? context.trust : trusted_request;
  // Runs before the method test, so a POST from an untrusted origin gets the trust refusal, not
  // the 405. A POST is checked as a read too, since nothing will be written.
  if (auto refusal = trust(head, context, /*write=*/false)) {
    return HeadDecision::answer_now(std::move(*refusal));
  }
  if (head.method == "POST") {
    return HeadDecision::answer_now(
        error_response("This viewer is read-only. Open the Orvane app to make changes.", 405));
  }
  return HeadDecision::answer_now(get(head));
}

HttpResponse DashboardPreviewHandler::get(const HttpRequest& head) const {
  if (head.path == "/" || head.path == "/dashboard.html") {
    auto page = asset("dashboard.html", options_.folders);
    // A missing page still answers 200, with a plain sentence as its body.
    return html_response(page ? std::move(*page) : std::string("Dashboard unavailable"));
  }
  if (head.path == "/dashboard-data.json") {
    const json data = options_.data();
    // Null, an array and {} count as no data and give 404 with {}.
    const bool has_members = data.is_object() && !data.empty();
    return json_response(has_members ? data : json::object(), has_members ? 200 : 404);
  }
  return text_response("not found", 404);
}

int run_dashboard(std::ostream& out, DashboardRunOptions options) {
  const auto folder = options.resource_folder.empty() ? resource_dir() : options.resource_folder;
  std::error_code ec;
  // With the error_code overload a folder that cannot be examined counts as a missing page instead
  // of throwing.
  if (!std::filesystem::is_regular_file(folder / "dashboard.html", ec)) {
    out << "dashboard.html not found next to this script (" << folder.string() << ")" << std::endl;
    return 1;
  }
  int port = 0;
  try {
    port = dashboard_port();
  } catch (const SettingsError& e) {
    out << e.what() << std::endl;
    return 1;
  }
  DashboardPreviewOptions viewer = options.viewer;
  // Unless the viewer names its own folders, a resource folder given by the caller is also where
  // the handler looks, so the page checked above is the page served.
  if (viewer.folders.empty()) {
    viewer.folders = options.resource_folder.empty()
                         ? asset_folders()
                         : std::vector<std::filesystem::path>{options.resource_folder};
  }
  // Set here as well as in the handler, because data is called on the next line and an empty
  // std::function would throw.
  if (!viewer.data) viewer.data = [] { return agent::load_prev_data(); };
  // This copy just decides the "no run yet" line below; the handler calls data again for a data
  // request.
  const json data = viewer.data();

  std::unique_ptr<LocalHttpServer> server;
  try {
    RequestContext context;
    context.trust = trusted_request;
    server = std::make_unique<LocalHttpServer>(
        port, std::make_shared<const DashboardPreviewHandler>(viewer), std::move(context));
  } catch (const std::exception& e) {
    out << "could not bind 127.0.0.1:" << port << " (" << e.what()
        << "). Set PLAYMETRICS_DASHBOARD_PORT." << std::endl;
    return 1;
  }
  // Takes the port from the server, since a configured 0 is replaced by the one the system picked.
  const std::string address =
      "http://127.0.0.1:" + std::to_string(server->port()) + "/dashboard.html";
  out << "Orvane -> " << address << "   (Ctrl+C to stop)" << std::endl;
  if (!data.is_object() || data.empty()) {
    out << "(no run yet - showing the demo. Run /playmetrics-watch to populate it.)" << std::endl;
  }
  try {
    (options.open_browser ? options.open_browser : open_in_browser)(address);
  } catch (const std::exception&) {
    // Opening the browser is a convenience; the address is printed above.
  }
  server->stop_on_interrupt();
  if (options.on_ready) {
    // The server is a local of this function, so stop must not be called after run_dashboard has
    // returned.
    LocalHttpServer* raw = server.get();
    options.on_ready(server->port(), [raw] { raw->shutdown(); });
  }
  server->serve_forever();
  out << std::endl;
  server->server_close();
  return 0;
}

}  // namespace orvane
