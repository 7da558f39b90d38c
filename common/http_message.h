// A parsed HTTP request and an answer to write, shared by the local app's
// routes and the finance routes. Plain data; no I/O.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // path and query as sent, e.g. "/api/x?y=1"
  std::string path;    // target up to the first "?"
  std::string query;   // text after the first "?" ("" when none)
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The first header with this name (case-insensitive), or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Extra headers, written after the standard ones in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Set by a route that keeps its answer between requests: the whole message
  // as the response writer made it for the route's path, sent as it is
  // without a copy; `body` is then empty (status and type still describe it).
  std::shared_ptr<const std::string> message;
};

}  // namespace orvane
