#include "web/trust.h"

#include <array>
#include <string>
#include <string_view>

#include "common/crypto.h"
#include "web/response.h"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 3> kNavigationTargets = {"/", "/index.html",
                                                                "/dashboard.html"};

bool navigation_allowed(const HttpRequest& request, bool write) {
  if (write) return false;
  bool listed = false;
  for (auto target : kNavigationTargets) listed = listed || request.target == target;
  return listed && request.header("Sec-Fetch-Mode") == "navigate" &&
         request.header("Sec-Fetch-Dest") == "document";
}

}  // namespace

std::optional<HttpResponse> trusted_request(const HttpRequest& request,
                                            const RequestContext& context, bool write) {
  const std::string host = request.header("Host");
  const std::string port = std::to_string(context.port);
  const bool host_ok = host == "127.0.0.1:" + port || host == "localhost:" + port;
  const bool origin_ok =
      !request.has_header("Origin") || request.header("Origin") == "http://" + host;
  if (!host_ok || !origin_ok) return error_response("Untrusted request origin.", 403);

  if (request.header("Sec-Fetch-Site") == "cross-site" && !navigation_allowed(request, write)) {
    return error_response("Cross-site access is not allowed.", 403);
  }

  // A context without a token (a viewer) never trusts a write.
  if (write && (context.token.empty() ||
                !constant_time_equal(request.header("X-Halvik-Token"), context.token))) {
    return error_response("Session expired. Reload Orvane.", 403);
  }
  return std::nullopt;
}

}  // namespace orvane
