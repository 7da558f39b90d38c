// A synchronous Beast loop on one thread: accept, check that the peer is
// this user's (web/peer_owner.h), read one request with a body limit under
// socket time-outs, answer in one write, close. stop()
// closes the acceptor, which ends the blocking accept.
#include "agent/demo_model_server.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <thread>

#include "agent/demo_model.h"
#include "common/crypto.h"
#include "common/json_text.h"
#include "web/peer_owner.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A longer body makes the parser fail with http::error::body_limit, which serve_one() answers with
// 413. The drain after the answer is bounded by four times this value, 16 MiB.
constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
constexpr int kSocketSeconds = 10;

json api_error(const std::string& type, const std::string& message) {
  return {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
}

void set_timeouts(tcp::socket& socket) {
  timeval limit{kSocketSeconds, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A request passes when either header holds the token. The Authorization value is compared whole,
// "Bearer " prefix included, so a bare token there is refused.
bool authorised(const http::request<http::string_body>& request, const std::string& token) {
  // Past this line the token is not empty, so a missing header, which reads as an empty string,
  // matches neither form below.
  if (token.empty()) return true;
  std::string bearer(request[http::field::authorization]);
  std::string key(request["x-api-key"]);
  return constant_time_equal(bearer, "Bearer " + token) || constant_time_equal(key, token);
}

// The checks run in a fixed order: route, token, body. A wrong path gets 404 even without a token,
// and the body is parsed only once the token has been accepted.
std::pair<http::status, json> answer(const http::request<http::string_body>& request,
                                     const std::string& token) {
  std::string target(request.target());
  // The query string is cut off before comparing, so "/v1/messages?x=1" is served. Without a '?'
  // find() gives npos and substr() keeps the whole target.
  if (request.method() != http::verb::post ||
      target.substr(0, target.find('?')) != "/v1/messages") {
    return {http::status::not_found,
            api_error("not_found_error", "Only POST /v1/messages is served.")};
  }
  if (!authorised(request, token)) {
    return {http::status::unauthorized, api_error("authentication_error", "invalid token")};
  }
  json body = try_parse_json(request.body());
  // Text that does not parse arrives as a discarded value, while "[]" or "3" parses but is no
  // object; both get the 400.
  if (body.is_discarded() || !body.is_object()) {
    return {http::status::bad_request,
            api_error("invalid_request_error", "The body must be a JSON object.")};
  }
  return {http::status::ok, demo_messages_answer(body)};
}

}  // namespace

// The acceptor is built on io, so io must stay declared before it. The io_context is never run,
// because each call on it here is synchronous.
struct DemoModelServer::Impl {
  std::string token;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::thread thread;
  std::once_flag stopped;
  std::atomic<bool> stopping{false};

  // Owns the socket, so every return closes the connection.
  void serve_one(tcp::socket socket) {
    set_timeouts(socket);
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    http::response<http::string_body> response;
    if (ec) {
      // Only an over-long body is answered. After another read error, such as a malformed request
      // or a client that hung up, the connection just closes.
      if (ec != http::error::body_limit) return;
      response.result(http::status::payload_too_large);
      response.body() = dumps_line(api_error("request_too_large", "The request is too large."));
    } else {
      auto [status, body] = answer(parser.get(), token);
      response.result(status);
      response.body() = dumps_line(body);
    }
    // The version is set before keep_alive(), which chooses the Connection header by it.
    // prepare_payload() must follow the body, whose size it writes to Content-Length.
    response.version(11);
    response.set(http::field::content_type, "application/json");
    response.keep_alive(false);
    response.prepare_payload();
    http::write(socket, response, ec);
    // Read what the client still sends (bounded) before closing, so an early
    // answer to an over-long request is not lost to a connection reset.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 65536> sink;
    // End of stream sets ec and ends the loop, as does a failed shutdown before it.
    for (std::size_t drained = 0; !ec && drained < 4 * kBodyLimit;) {
      drained += socket.read_some(asio::buffer(sink), ec);
    }
  }

  void run() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      // The flag is tested before ec, because stop() also makes accept() fail; without it that
      // failure would be retried for ever.
      if (stopping) return;
      if (ec) continue;
      // Another user's program is closed before a byte is read or sent.
      if (!peer_is_this_user(socket, *system_peer_owner())) continue;
      serve_one(std::move(socket));
    }
  }
};

DemoModelServer::DemoModelServer(std::string token, unsigned short port)
    : impl_(std::make_unique<Impl>()) {
  impl_->token = std::move(token);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl_->acceptor.open(endpoint.protocol());
  // Has to precede bind(). It lets a restarted server take a fixed port while old connections
  // linger in TIME_WAIT.
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Read back after bind(), since port 0 lets the system choose the number.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, so run() finds the token set and the acceptor listening. It holds a bare Impl
  // pointer, which stays valid because the destructor joins the thread before impl_ is freed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

DemoModelServer::~DemoModelServer() { stop(); }

unsigned short DemoModelServer::port() const { return impl_->port; }

void DemoModelServer::stop() {
  // A later call, such as the destructor's after an explicit stop(), does nothing.
  std::call_once(impl_->stopped, [this] {
    beast::error_code ec;
    // Set before the wake-up, so run() sees it as soon as accept() returns.
    impl_->stopping = true;
    // shutdown() wakes the blocking accept; close() then releases the port.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    // A connection being served is finished first. The acceptor is closed after the join, when
    // run() no longer uses it.
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->acceptor.close(ec);
  });
}

void DemoModelServer::wait() {
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace orvane::agent
