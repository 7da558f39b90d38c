// libFuzzer target: the local app's request handling over bytes (no sockets):
// head parsing, the trust check, the POST body rules, the route table and the
// response writer. The first input byte sets the size of the pieces the bytes
// arrive in, so incremental reads are exercised too. Sign-ins are answered by
// a stub that refuses, so nothing reaches the network or the settings file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/feed_lock.h"
#include "app/routes.h"
#include "common/env.h"
#include "web/exchange.h"
#include "web/trust.h"

namespace {

const orvane::AppHandler& handler() {
  static const orvane::AppHandler app([] {
    orvane::AppHandlerOptions options;
    options.setup_page = "<html><head></head><body>setup</body></html>";
    options.login = [](const std::string&, const std::string&) {
      return orvane::json{{"ok", false}, {"error", "refused"}};
    };
    return options;
  }());
  return app;
}

const orvane::RequestContext& context() {
  static const orvane::RequestContext ctx = [] {
    orvane::RequestContext c;
    c.port = 8765;
    c.token = "fuzz-token";
    c.trust = orvane::trusted_request;
    c.feed_lock = &orvane::feed_lock();
    return c;
  }();
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvane::env::set("HOME", "/nonexistent-orvane-fuzz-home");
  orvane::env::set("PLAYMETRICS_ENV_FILE", "/nonexistent-orvane-fuzz-home/.env");
  orvane::env::set_launch_for_test("PLAYMETRICS_ENV_FILE", "/nonexistent-orvane-fuzz-home/.env");
  orvane::env::set_launch_for_test("ORVANE_RESOURCE_DIR", "/nonexistent-orvane-fuzz-home");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t at = 0;
  const auto result = orvane::run_exchange(handler(), context(), [&](std::string& buffer) {
    if (at >= input.size()) return false;
    const std::size_t take = std::min(piece, input.size() - at);
    buffer.append(input, at, take);
    at += take;
    return true;
  });
  if (result.answer) {
    // Every answer is one whole message with a status line.
    if (result.answer->rfind("HTTP/1.0 ", 0) != 0) std::abort();
    if (result.answer->find("\r\n\r\n") == std::string::npos) std::abort();
  }
  return 0;
}
