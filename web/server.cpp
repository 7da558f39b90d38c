// Accepting runs on an Asio io_context owned by serve_forever's thread; each
// accepted socket's descriptor is released to a fresh detached thread that
// reads and writes it non-blocking with poll() against the connection's
// deadline, so no read or write can wait past it, and that never touches the
// io_context (the server may be gone before the thread ends).
// After the answer the sending side is shut down; when the peer announced
// bytes that were never read (a refused body), they are drained for a short
// while before closing so the peer sees the answer instead of a reset.
#include "web/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cerrno>
#include <csignal>
#include <thread>

#include "web/exchange.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16384;
constexpr std::chrono::milliseconds kDrainTime{1000};
constexpr std::size_t kDrainBytes = 1 << 20;

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// One read of whatever is there; false at end of stream, error or deadline.
bool read_some(int fd, std::string& buffer, Clock::time_point deadline) {
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_ready(fd, POLLIN, deadline)) return false;
  }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
  }
  return true;
}

void drain(int fd, Clock::time_point deadline) {
  const auto until = std::min(deadline, Clock::now() + kDrainTime);
  std::string sink;
  std::size_t total = 0;
  while (total < kDrainBytes && read_some(fd, sink, until)) {
    total += sink.size();
    sink.clear();
  }
}

// Runs on the connection's own thread with the socket's descriptor, which it
// owns and closes: the io_context that accepted it may be gone by then.
void serve_connection(int fd, const std::shared_ptr<const RequestHandler>& handler,
                      const RequestContext& context, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const int flags = ::fcntl(fd, F_GETFL, 0);
  const int one = 1;
  if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const ExchangeResult result = run_exchange(
        *handler, context, [&](std::string& buffer) { return read_some(fd, buffer, deadline); });
    if (result.answer && write_all(fd, *result.answer, deadline)) {
      ::shutdown(fd, SHUT_WR);
      if (result.unread_input) drain(fd, deadline);
    }
  }
  ::close(fd);
}

}  // namespace

struct LocalHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry_timer{io};
  std::shared_ptr<const RequestHandler> handler;
  // Shared with the connection threads, which may outlive this object.
  std::shared_ptr<const RequestContext> context;
  ServerOptions options;
  std::unique_ptr<asio::signal_set> signals;
  std::atomic<bool> stopped{false};
  int port = 0;

  void accept_next() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (stopped) return;
      if (!ec) {
        boost::system::error_code release_error;
        const int fd = socket.release(release_error);
        if (!release_error) {
          try {
            std::thread([fd, handler = handler, context = context,
                         limit = options.connection_deadline] {
              serve_connection(fd, handler, *context, limit);
            }).detach();
          } catch (const std::system_error&) {
            ::close(fd);  // no thread to spare: the connection is dropped
          }
        }
      }
      if (!acceptor.is_open()) return;
      if (ec && ec != asio::error::operation_aborted) {
        // Out of descriptors or memory: accepting again at once would spin
        // the CPU, so give the open connections a moment to finish.
        retry_timer.expires_after(std::chrono::milliseconds(100));
        retry_timer.async_wait([this](boost::system::error_code) {
          if (!stopped && acceptor.is_open()) accept_next();
        });
        return;
      }
      accept_next();
    });
  }
};

LocalHttpServer::LocalHttpServer(int port, std::shared_ptr<const RequestHandler> handler,
                                 RequestContext context, ServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  if (port < 0 || port > 65535) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "port out of range");
  }
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  boost::system::error_code ec;
  const auto check = [&](const char* step) {
    if (ec) throw std::system_error(ec.value(), std::generic_category(), step);
  };
  acceptor.open(endpoint.protocol(), ec);
  check("open");
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  check("set_option");
  acceptor.bind(endpoint, ec);
  check("bind");
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  check("listen");
  impl_->port = acceptor.local_endpoint().port();
  context.port = impl_->port;
  context.allow_session_token = handler->allow_session_token();
  impl_->handler = std::move(handler);
  impl_->context = std::make_shared<const RequestContext>(std::move(context));
  impl_->options = options;
}

LocalHttpServer::~LocalHttpServer() {
  shutdown();
  server_close();
}

int LocalHttpServer::port() const { return impl_->port; }

void LocalHttpServer::serve_forever() {
  if (impl_->stopped) return;
  impl_->accept_next();
  impl_->io.run();
}

void LocalHttpServer::shutdown() {
  if (impl_->stopped.exchange(true)) return;
  impl_->io.stop();
}

void LocalHttpServer::server_close() {
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

void LocalHttpServer::stop_on_interrupt() {
  impl_->signals = std::make_unique<asio::signal_set>(impl_->io, SIGINT, SIGTERM);
  impl_->signals->async_wait([this](boost::system::error_code ec, int) {
    if (!ec) shutdown();
  });
}

}  // namespace orvane
