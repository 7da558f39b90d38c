// The trust check every request of the local app passes first, so that other
// web sites open in the same browser cannot use the app. In this order, the
// first failure giving a 403 refusal {"ok": false, "error": ...}:
//   1. Host must be exactly "127.0.0.1:<port>" or "localhost:<port>" (absent
//      counts as empty); an Origin header, when present, must be exactly
//      "http://" + Host. Else "Untrusted request origin."
//   2. Sec-Fetch-Site "cross-site" is refused ("Cross-site access is not
//      allowed.") unless the request is a read of exactly "/", "/index.html"
//      or "/dashboard.html" (whole target, query included) with Sec-Fetch-Mode
//      "navigate" and Sec-Fetch-Dest "document".
//   3. Writes only: X-Halvik-Token (absent counts as empty) must equal the
//      session token, compared in constant time. Else "Session expired.
//      Reload Orvane."
// Pure; thread-safe. Its address is what RequestContext::trust points at.
#pragma once

#include <optional>

#include "web/request_context.h"

namespace orvane {

// std::nullopt when trusted, else the refusal to send.
std::optional<HttpResponse> trusted_request(const HttpRequest& request,
                                            const RequestContext& context, bool write);

}  // namespace orvane
