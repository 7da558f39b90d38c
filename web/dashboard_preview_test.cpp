/*
 * Tests the read-only viewer in two ways. The fixture feeds raw request text to the handler
 * through run_exchange_on, with no socket, and hands back the parsed reply; the last two tests
 * call run_dashboard itself and use real loopback sockets. Both ways share a temporary folder
 * holding dashboard.html, which a test may delete to act out a missing page. run_dashboard takes
 * its port from an environment variable, so that must be set before the call.
 */
#include "web/dashboard_preview.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>
#include <sstream>
#include <thread>

#include "common/env.h"
#include "tests/support/temp_dir.h"
#include "web/exchange.h"
#include "web/trust.h"

namespace orvane {
namespace {

using testing::TempDir;
using testing::write_text;
namespace asio = boost::asio;

constexpr const char* kPage = "<html><head><title>d</title></head><body>dash</body></html>";

struct Reply {
  int status = 0;
  std::string head, body;
};

// Splits at the first blank line; without one the whole message is the head and the body is empty.
Reply parse_reply(const std::string& message) {
  Reply r;
  const auto split = message.find("\r\n\r\n");
  r.head = message.substr(0, split);
  r.body = split == std::string::npos ? "" : message.substr(split + 4);
  // "HTTP/1.1 " is 9 characters, so "HTTP/1.1 404 Not Found" gives "404" from positions 9 to 11. A
  // shorter text leaves status 0, which fails the status checks below.
  if (r.head.size() > 12) r.status = std::stoi(r.head.substr(9, 3));
  return r;
}

// extra holds complete header lines, each with its own CRLF; the final CRLF then closes the head.
std::string request(const std::string& method, const std::string& target, int port,
                    const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         extra + "\r\n";
}

class DashboardPreviewTest : public ::testing::Test {
 protected:
  DashboardPreviewTest() { write_text(dir_ / "dashboard.html", kPage); }

  Reply exchange(const std::string& raw) {
    // The lambda reads data_ when called, so a test sets data_ before it calls exchange.
    DashboardPreviewHandler handler(
        DashboardPreviewOptions{{dir_.path()}, [this] { return data_; }});
    RequestContext context;
    context.port = 8765;
    // The context does carry a token; allow_session_token, taken from the handler, is what must
    // keep it out of the page.
    context.token = "session-token";
    context.allow_session_token = handler.allow_session_token();
    context.trust = trusted_request;
    const auto result = run_exchange_on(handler, context, raw);
    EXPECT_TRUE(result.answer.has_value());
    return parse_reply(result.answer.value_or(""));
  }

  TempDir dir_;
  json data_ = json::object();
};

TEST_F(DashboardPreviewTest, ServesOnlyThePageAndTheDataReadOnly) {
  data_ = json::parse(R"({"team_id": 1, "actions": [{"id": "a1", "draft": "Hi"}]})");
  const std::string read_only =
      R"({"ok": false, "error": "This viewer is read-only. Open the Orvane app to make changes."})";
  // The rows with Host port 9999, a foreign Origin and a cross-site fetch expect 403, even for a
  // POST. The other POST rows expect 405 whatever the route, token or length; the one announcing
  // 99999999 bytes sends none, so getting an answer shows the body was not awaited.
  struct Case {
    std::string raw;
    int status;
    std::string body;
    std::string content_type;
  } cases[] = {
      {request("GET", "/", 8765), 200, kPage, "text/html; charset=utf-8"},
      {request("GET", "/dashboard.html?x=1", 8765), 200, kPage, "text/html; charset=utf-8"},
      {request("GET", "/dashboard-data.json", 8765), 200,
       R"({"team_id": 1, "actions": [{"id": "a1", "draft": "Hi"}]})", "application/json"},
      {request("GET", "/api/status", 8765), 404, "not found", "text/plain"},
      {request("GET", "/finance", 8765), 404, "not found", "text/plain"},
      {request("GET", "/setup", 8765), 404, "not found", "text/plain"},
      {request("POST", "/api/send", 8765,
               "X-Halvik-Token: session-token\r\nContent-Type: application/json\r\n"
               "Content-Length: 2\r\n"),
       405, read_only, "application/json"},
      {request("POST", "/api/finance", 8765), 405, read_only, "application/json"},
      {request("POST", "/", 8765, "Content-Length: 99999999\r\n"), 405, read_only,
       "application/json"},
      {request("GET", "/", 9999), 403, R"({"ok": false, "error": "Untrusted request origin."})",
       "application/json"},
      {request("POST", "/api/send", 8765, "Origin: http://evil.example\r\n"), 403,
       R"({"ok": false, "error": "Untrusted request origin."})", "application/json"},
      {request("GET", "/dashboard-data.json", 8765, "Sec-Fetch-Site: cross-site\r\n"), 403,
       R"({"ok": false, "error": "Cross-site access is not allowed."})", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const Reply r = exchange(c.raw);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // The CRLF makes the match exact to the end of the value. parse_reply cuts the last CRLF off
    // the head, so this needs another header after Content-Type.
    EXPECT_NE(r.head.find("Content-Type: " + c.content_type + "\r\n"), std::string::npos);
  }
}

TEST_F(DashboardPreviewTest, EmptyDataIs404AndAMissingPageIsUnavailable) {
  Reply r = exchange(request("GET", "/dashboard-data.json", 8765));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{}");
  std::filesystem::remove(dir_ / "dashboard.html");
  r = exchange(request("GET", "/", 8765));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Dashboard unavailable");
}

// Connects to 127.0.0.1:port, sends `raw` and reads the whole answer.
std::string http(int port, const std::string& raw) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  asio::write(socket, asio::buffer(raw));
  std::string answer;
  boost::system::error_code ec;
  // Reads to the end of the stream; the server's close arrives as an error in ec, which is
  // expected and left unchecked.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

TEST_F(DashboardPreviewTest, RunServesUntilStoppedWithoutTokenScript) {
  // Port 0 lets the system choose a free one; the real number comes back through on_ready and the
  // printed address.
  env::set("PLAYMETRICS_DASHBOARD_PORT", "0");
  std::ostringstream out;
  std::string opened;
  Reply page;
  DashboardRunOptions options;
  options.resource_folder = dir_.path();
  options.open_browser = [&](const std::string& url) {
    opened = url;
    return false;  // a failing browser is ignored
  };
  options.viewer.data = [] { return json::object(); };
  options.on_ready = [&](int port, std::function<void()> stop) {
    // A separate thread, because on_ready has to return before serving starts. port and stop are
    // copied since they are parameters that end with the callback; page is filled before stop(),
    // so it is complete when the serving ends.
    std::thread([&, port, stop] {
      page = parse_reply(http(port, request("GET", "/", port)));
      stop();
    }).detach();
  };
  // on_ready runs before serving; the request thread gets its answer once
  // serve_forever runs, then stops it.
  EXPECT_EQ(run_dashboard(out, options), 0);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, kPage);  // no token script in the viewer's pages
  const std::string port = opened.substr(17, opened.find('/', 17) - 17);
  EXPECT_EQ(opened, "http://127.0.0.1:" + port + "/dashboard.html");
  EXPECT_EQ(out.str(), "Orvane -> " + opened +
                           "   (Ctrl+C to stop)\n(no run yet - showing the demo. Run "
                           "/playmetrics-watch to populate it.)\n\n");
}

TEST_F(DashboardPreviewTest, RunRefusesATakenPortOrAMissingPage) {
  asio::io_context io;
  // Stays open for the whole test, so the port is still taken when run_dashboard tries to bind it.
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  const int port = taken.local_endpoint().port();
  env::set("PLAYMETRICS_DASHBOARD_PORT", std::to_string(port));
  DashboardRunOptions options;
  options.resource_folder = dir_.path();
  options.open_browser = [](const std::string&) -> bool {
    ADD_FAILURE() << "browser opened";
    return false;
  };
  std::ostringstream out;
  EXPECT_EQ(run_dashboard(out, options), 1);
  // rfind from 0 tests for a prefix; the error text in the middle varies by system and is left
  // open.
  EXPECT_EQ(out.str().rfind("could not bind 127.0.0.1:" + std::to_string(port) + " (", 0), 0u)
      << out.str();
  EXPECT_NE(out.str().find("). Set PLAYMETRICS_DASHBOARD_PORT.\n"), std::string::npos);

  std::filesystem::remove(dir_ / "dashboard.html");
  std::ostringstream missing;
  // The port is still taken, so this also shows that the page is checked before the port.
  EXPECT_EQ(run_dashboard(missing, options), 1);
  EXPECT_EQ(missing.str(),
            "dashboard.html not found next to this script (" + dir_.path().string() + ")\n");
}

}  // namespace
}  // namespace orvane
