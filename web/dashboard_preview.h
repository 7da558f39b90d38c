// The read-only dashboard viewer: `DashboardPreviewHandler` serves only the
// dashboard page and its data document, for the service command line's
// "--dashboard" (`run_dashboard`).
//
//   GET (trust check as a read): "/" and "/dashboard.html" give the page
//       (200, HTML, no token script; "Dashboard unavailable" when no page file
//       is found); "/dashboard-data.json" gives the data document unchanged,
//       200 when it has a member and 404 ({}) otherwise; anything else 404
//       "not found".
//   POST (trust check as a read, body never read): 405 {"ok": false, "error":
//       "This viewer is read-only. Open the Orvane app to make changes."}.
// No finance route and no other app route is served. Thread-safe: the handler
// keeps no per-request state.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "web/request_context.h"

namespace orvane {

struct DashboardPreviewOptions {
  // Where the page is looked up, in order (default: asset_folders()).
  std::vector<std::filesystem::path> folders;
  // The dashboard data document (default: the assistant's load_prev_data).
  std::function<json()> data;
};

class DashboardPreviewHandler final : public RequestHandler {
 public:
  explicit DashboardPreviewHandler(DashboardPreviewOptions options = {});

  bool allow_session_token() const override { return false; }
  HeadDecision on_head(const HttpRequest& head, const RequestContext& context) const override;

 private:
  HttpResponse get(const HttpRequest& head) const;
  DashboardPreviewOptions options_;
};

struct DashboardRunOptions {
  std::filesystem::path resource_folder;                 // default: resource_dir()
  std::function<bool(const std::string&)> open_browser;  // default: open_in_browser
  DashboardPreviewOptions viewer;                        // the handler's sources
  // Called once before serving with the bound port and a function that stops
  // the serving from any thread (as an interrupt does).
  std::function<void(int port, std::function<void()> stop)> on_ready;
};

// `run_dashboard`: serves the viewer on 127.0.0.1:PLAYMETRICS_DASHBOARD_PORT
// (default 8765; only that port) until an interrupt, writing its lines to
// `out`. Gives 1 when the resource folder has no "dashboard.html" or the port
// cannot be bound (or does not parse), 0 after an interrupt.
int run_dashboard(std::ostream& out, DashboardRunOptions options = {});

}  // namespace orvane
