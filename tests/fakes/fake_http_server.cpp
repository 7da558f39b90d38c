// Blocking Beast server on one thread: accept, read one request, record it,
// answer, close. Stopping sets a flag and connects once to wake accept().
#include "tests/fakes/fake_http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

ScriptedReply json_reply(const json& body, int status,
                         std::vector<std::pair<std::string, std::string>> headers) {
  // The content type stays at the struct's default, application/json, unless the caller changes
  // the returned reply.
  ScriptedReply reply;
  reply.status = status;
  reply.body = dumps_line(body);
  reply.headers = std::move(headers);
  return reply;
}

ScriptedReply text_reply(std::string body, int status) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = "text/plain; charset=utf-8";
  return reply;
}

// State shared between the server thread, which runs serve(), and the threads that own or query
// the server. The handler, acceptor and port are set before the thread starts, so they need no
// lock.
struct FakeHttpServer::Impl {
  Handler handler;
  asio::io_context context;
  tcp::acceptor acceptor{context};
  int port = 0;
  std::thread thread;
  // Atomic because serve() tests it without the mutex.
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  std::condition_variable stopped;
  std::vector<RecordedRequest> requests;  // guarded by mutex

  void serve() {
    while (!stopping) {
      tcp::socket socket(context);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // The destructor's wake-up connection ends here, before it could be read as a request.
      if (stopping) break;
      if (ec) continue;
      answer(socket);
    }
  }

  void answer(tcp::socket& socket) {
    const int fd = socket.native_handle();
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Raised to 64 MiB because Beast's default limit for request bodies is 1 MiB. A larger body
    // makes the read fail, and the connection then closes with nothing recorded.
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) return;
    const auto& message = parser.get();

    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    // Splits at the first question mark: "/a?x=1" gives path "/a" and query "x=1". Without one,
    // npos makes the path the whole target.
    const auto mark = request.target.find('?');
    request.path = request.target.substr(0, mark);
    request.query = mark == std::string::npos ? "" : request.target.substr(mark + 1);
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    {
      // The lock ends before the handler runs, so a handler may itself call requests() or a slow
      // one may work without blocking readers.
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }

    ScriptedReply reply = handler(request);
    if (reply.delay_seconds > 0) {
      std::unique_lock lock(mutex);
      // The predicate ignores spurious wake-ups and returns at once if stopping was already set,
      // so a long delay doesn't hold up the destructor.
      stopped.wait_for(lock, std::chrono::duration<double>(reply.delay_seconds),
                       [this] { return stopping.load(); });
      if (stopping) return;
    }
    if (reply.drop_connection) {
      socket.close(ec);
      return;
    }
    http::response<http::string_body> response;
    response.version(11);
    response.result(static_cast<unsigned>(reply.status));
    if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
    // insert() keeps repeated names as separate lines, where set() would leave only the last
    // Set-Cookie.
    for (const auto& [name, value] : reply.headers) response.insert(name, value);
    response.body() = std::move(reply.body);
    response.keep_alive(false);
    // Derives Content-Length from the body, so it has to follow the body assignment.
    response.prepare_payload();
    http::write(socket, response, ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Let the peer read everything before the close.
    char drain[256];
    // Closing a socket with unread input can send a reset that discards the answer on the peer's
    // side, so input is read and thrown away until the peer closes or a read fails.
    while (socket.read_some(asio::buffer(drain), ec) > 0 && !ec) {
    }
  }
};

// Binding to port 0 lets the system choose a free port, which is read back after the bind. The
// thread starts last. Clients may connect as soon as the constructor returns, since listen()
// already queues them.
FakeHttpServer::FakeHttpServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([this] { impl_->serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    // Setting the flag under the mutex keeps it from falling between a delayed reply's check and
    // its wait, which would lose the notification.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  // Wake a blocked accept() with one connection of our own.
  beast::error_code ec;
  asio::io_context context;
  tcp::socket waker(context);
  // Must come after the flag is set, or serve() would take this for a client and block in accept()
  // again. A failed connect is ignored through ec.
  waker.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  impl_->thread.join();
}

int FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// Returns a copy, so the caller can walk it while the server keeps recording.
std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace orvane::testing
