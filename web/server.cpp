// The server's shared state (Core) owns the io_context. Connections
// (Session) are owned by the asynchronous operations and handler-pool tasks
// that refer to them; a pool task also holds the Core, so a handler that
// outlives the server can still post its result (to a stopped io_context,
// where it is dropped) and the Core goes when the last task does.
//
// A connection is first checked for the user owning its other end (one
// lookup, web/peer_owner.h), on the acceptor's strand before any byte is
// read. Each accepted connection then runs on its own strand: read the head
// (framed by HeadScanner), ask the handler (inline when it answers that head
// without waiting, else on the pool), take the body's
// announced length from the server's body budget, read the body with Beast's
// parser (its memory growing with the bytes, web/growing_body.h) while a timer
// checks its rate window by window, run finish_exchange on the pool, write
// the answer, shut the sending side and, when the peer sent or announced
// bytes that were never read, drain them for a short while so the peer sees
// the answer instead of a reset.
//
// At the connection cap the connection closed for a new one is one that is
// only draining after its answer, else the oldest still waiting for its
// request, else the one in its body whose last byte came longest ago.
//
// Memory: large bodies are allocated with mmap (a fixed threshold instead of
// glibc's sliding one) so their pages go back to the system when freed, and
// the heap is trimmed after a connection that carried one and whenever the
// last of a crowd of connections has closed.
#include "web/server.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <csignal>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "web/exchange.h"
#include "web/handler_pool.h"
#include "web/peer_owner.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr std::size_t kReadChunk = 2048;
constexpr std::chrono::milliseconds kDrainTime{1000};
constexpr std::size_t kDrainBytes = 1 << 20;
constexpr std::chrono::milliseconds kAcceptPause{50};
constexpr std::size_t kLargeBody = 256 * 1024;
constexpr std::size_t kCrowd = 64;

std::size_t connection_cap(std::size_t asked) {
  if (asked > 0) return asked;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 16, 1024);
}

void fix_mmap_threshold() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBody));
    // A heap per handler thread would keep each one's high-water mark.
    ::mallopt(M_ARENA_MAX, 2);
  });
}

}  // namespace

struct LocalHttpServer::Core : std::enable_shared_from_this<Core> {
  struct Session;

  // Declared before the io_context: sessions it destroys still use them.
  std::mutex idle_mutex;
  std::list<std::weak_ptr<Session>> idle;     // guarded by idle_mutex; oldest first
  std::list<std::weak_ptr<Session>> in_body;  // guarded by idle_mutex
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> peak{0};  // most connections open at once since the last trim

  std::shared_ptr<const RequestHandler> handler;
  RequestContext context;
  ServerOptions options;
  std::atomic<std::size_t> cap{0};          // lowered when accepting runs out of descriptors
  std::atomic<std::size_t> budget_left{0};  // body bytes that may still be taken
  std::shared_ptr<const PeerOwner> owners;
  std::atomic<bool> stopped{false};
  std::unique_ptr<HandlerPool> pool;

  asio::io_context io;
  tcp::acceptor acceptor{asio::make_strand(io)};
  asio::steady_timer accept_pause{acceptor.get_executor()};
  std::unique_ptr<asio::signal_set> signals;

  // Closes, for a new connection, the one that has waited longest for its
  // request, else the one stalled longest in its body; false when every open
  // connection is busy.
  bool close_one_waiting();
  // Takes `length` body bytes from the budget; false when they would pass it.
  bool take_budget(std::size_t length);
  void give_back_budget(std::size_t length) { budget_left += length; }
  void accept_next();
};

// One connection. Its members are touched on its strand, or by the one pool
// task that runs while no I/O is pending on it.
struct LocalHttpServer::Core::Session : std::enable_shared_from_this<Session> {
  Core& core;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  HeadScanner head_scanner;
  HeadParser head_parser;
  std::optional<BodyParser> body_parser;
  HeadStep step;
  std::size_t head_end = 0;
  std::string answer;
  std::shared_ptr<const std::string> kept;  // or the message a route keeps, from kept_sent on
  std::size_t kept_sent = 0;
  bool unread = false;
  bool large = false;
  std::size_t drained = 0;
  std::chrono::steady_clock::time_point deadline;
  std::optional<std::list<std::weak_ptr<Session>>::iterator> idle_at;  // guarded by core.idle_mutex
  std::optional<std::list<std::weak_ptr<Session>>::iterator> body_at;  // guarded by core.idle_mutex
  std::atomic<std::chrono::steady_clock::rep> last_body_byte{0};       // read by the acceptor
  std::size_t leased = 0;  // body bytes taken from the budget
  std::optional<asio::steady_timer> rate_timer;
  std::size_t window_bytes = 0;  // body bytes received in the current rate window
  std::size_t window_need = 0;   // and the least it must bring

  Session(Core& owner, tcp::socket socket) : core(owner), stream(std::move(socket)) {
    const std::size_t now_open = ++core.open;
    if (now_open > core.peak) core.peak = now_open;
  }
  ~Session() {
    set_idle(false);
    set_in_body(false);
    release_budget();
    const std::size_t now_open = --core.open;
    // After a large body, or once a crowd of connections has gone, the freed
    // memory goes back to the system instead of staying in the heap.
    if (large || (now_open == 0 && core.peak.exchange(0) >= kCrowd)) ::malloc_trim(0);
  }

  // `answered`: the connection only drains what is left after its answer, so
  // it is the first to go for a new one.
  void set_idle(bool waiting, bool answered = false) {
    std::lock_guard lock(core.idle_mutex);
    if (waiting && !idle_at) {
      idle_at = core.idle.insert(answered ? core.idle.begin() : core.idle.end(), weak_from_this());
    } else if (!waiting && idle_at) {
      core.idle.erase(*idle_at);
      idle_at.reset();
    }
  }

  void set_in_body(bool reading) {
    std::lock_guard lock(core.idle_mutex);
    if (reading && !body_at) {
      body_at = core.in_body.insert(core.in_body.end(), weak_from_this());
    } else if (!reading && body_at) {
      core.in_body.erase(*body_at);
      body_at.reset();
    }
  }

  void release_budget() {
    core.give_back_budget(leased);
    leased = 0;
  }

  void start() {
    beast::error_code ec;
    stream.socket().set_option(tcp::no_delay(true), ec);
    deadline = std::chrono::steady_clock::now() + core.options.connection_deadline;
    stream.expires_at(deadline);
    set_idle(true);
    read_head();
  }

  void read_head() {
    const auto* data = static_cast<const char*>(buffer.data().data());
    const std::string_view received(data, buffer.size());
    if (auto end = head_scanner.scan(received)) {
      head_end = *end;
      set_idle(false);
      stream.expires_never();  // the handler's time does not count
      step = read_head_step(core.context, received.substr(0, head_end), head_parser,
                            buffer.size() - head_end);
      if (step.finished || core.handler->answers_inline(step.request)) {
        // Refusals and the answers that never wait are made here.
        if (!step.finished) ask_handler(*core.handler, core.context, step, head_parser);
        if (step.finished && send_now(*step.finished)) return;
        return after_head();
      }
      run_on_pool(
          [](Session& self) {
            ask_handler(*self.core.handler, self.core.context, self.step, self.head_parser);
            return !(self.step.finished && self.send_now(*self.step.finished));
          },
          [](Session& self) { self.after_head(); });
      return;
    }
    if (buffer.size() > kMaxHeadBytes) {
      set_idle(false);
      write(head_too_large(core.context));
      return;
    }
    stream.async_read_some(buffer.prepare(kReadChunk),
                           [self = shared_from_this()](beast::error_code ec, std::size_t got) {
                             if (ec) return self->close();
                             self->buffer.commit(got);
                             self->read_head();
                           });
  }

  void after_head() {
    buffer.consume(head_end);
    if (step.finished) return write(std::move(*step.finished));
    const std::size_t length = step.decision.body_length;
    if (length == 0) return finish(false);
    if (!core.take_budget(length)) return write(server_busy(core.context, step.request.path));
    leased = length;
    large = length >= kLargeBody;
    stream.expires_at(deadline);
    body_parser.emplace(std::move(head_parser));
    body_parser->body_limit(length);
    last_body_byte = std::chrono::steady_clock::now().time_since_epoch().count();
    set_in_body(true);
    if (core.options.body_rate_window.count() > 0) {
      rate_timer.emplace(stream.get_executor());
      next_rate_window();
    }
    read_body();
  }

  void read_body() {
    beast::http::async_read_some(
        stream, buffer, *body_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t got) {
          if (ec) return self->close();
          if (got > 0) {
            self->window_bytes += got;
            self->last_body_byte = std::chrono::steady_clock::now().time_since_epoch().count();
          }
          if (!self->body_parser->is_done()) return self->read_body();
          self->set_in_body(false);
          self->rate_timer.reset();  // cancels the window's wait
          self->step.request.body = std::move(self->body_parser->get().body());
          self->body_parser.reset();
          self->finish(self->buffer.size() > 0);
        });
  }

  // Each window of the body must bring `min_body_rate` bytes a second (or
  // the rest of the body, when that is less), else the connection closes.
  void next_rate_window() {
    const auto window = core.options.body_rate_window;
    const std::size_t left = step.decision.body_length - body_parser->get().body().size();
    window_need = std::min<std::size_t>(
        left, static_cast<std::size_t>(core.options.min_body_rate * window.count() / 1000));
    window_bytes = 0;
    rate_timer->expires_after(window);
    rate_timer->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->body_parser) return;  // the body ended first
      if (self->window_bytes < self->window_need) return self->close();
      self->next_rate_window();
    });
  }

  void finish(bool bytes_after_body) {
    auto result = std::make_shared<ExchangeResult>();
    run_on_pool(
        [result, bytes_after_body](Session& self) {
          *result = finish_exchange(self.core.context, self.step, bytes_after_body);
          self.step = HeadStep{};  // the request and its body go now, not with the connection
          self.release_budget();
          return !self.send_now(*result);
        },
        [result](Session& self) { self.write(std::move(*result)); });
  }

  void write(ExchangeResult result) {
    if (!result.answer && !result.kept) return close();
    if (result.answer) answer = std::move(*result.answer);
    kept = std::move(result.kept);
    kept_sent = result.kept_sent;
    unread = result.unread_input;
    const asio::const_buffer bytes =
        kept ? asio::buffer(*kept) + kept_sent : asio::const_buffer(asio::buffer(answer));
    // An answer that was long in the making still gets a moment to go out.
    stream.expires_at(std::max(deadline, std::chrono::steady_clock::now() + kDrainTime));
    asio::async_write(stream, bytes,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->answer = std::string();
                        self->kept.reset();
                        if (ec) return self->close();
                        beast::error_code ignored;
                        self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        if (!self->unread) return self->close();
                        self->buffer.clear();
                        self->buffer.shrink_to_fit();
                        self->stream.expires_after(kDrainTime);
                        self->set_idle(true, true);
                        self->drain();
                      });
  }

  void drain() {
    stream.async_read_some(buffer.prepare(16384),
                           [self = shared_from_this()](beast::error_code ec, std::size_t got) {
                             self->drained += got;
                             if (ec || self->drained >= kDrainBytes) return self->close();
                             self->drain();
                           });
  }

  void close() {
    stream.close();
    if (rate_timer) rate_timer->cancel();
  }

  // Sends a whole answer that needs no draining at once, from the pool
  // thread (saving the trip back to the I/O thread) or inline on the I/O
  // thread (saving the asynchronous write); true when the connection is done. No I/O is pending on
  // the connection meanwhile (it is not idle, so it cannot be closed for the cap, and it has no
  // deadline running). What the socket does not take at once is left in `result` for the I/O
  // thread.
  bool send_now(ExchangeResult& result) {
    if ((!result.answer && !result.kept) || result.unread_input) return false;
    auto& socket = stream.socket();
    beast::error_code ec;
    socket.non_blocking(true, ec);
    if (ec) return false;
    const asio::const_buffer bytes = result.kept ? asio::buffer(*result.kept) + result.kept_sent
                                                 : asio::const_buffer(asio::buffer(*result.answer));
    const std::size_t sent = socket.write_some(bytes, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
    if (!ec && sent < bytes.size()) {
      if (result.kept) {
        result.kept_sent += sent;
      } else {
        result.answer->erase(0, sent);
      }
      return false;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
    return true;
  }

  // Runs `work` on the handler pool, then, unless it gives false, `then`
  // back on this connection's strand.
  template <typename Work, typename Then>
  void run_on_pool(Work work, Then then) {
    struct Task {
      std::shared_ptr<Core> core;        // declared first: goes last
      std::shared_ptr<Session> session;  // so the session never outlives its io_context
      void operator()() {
        if (!work(*session) || core->stopped) return;
        asio::post(session->stream.get_executor(), [s = session, next = then] { next(*s); });
      }
      Work work;
      Then then;
    };
    core.pool->post(
        Task{core.shared_from_this(), shared_from_this(), std::move(work), std::move(then)});
  }
};

bool LocalHttpServer::Core::close_one_waiting() {
  std::shared_ptr<Session> chosen;
  {
    std::lock_guard lock(idle_mutex);
    while (!idle.empty() && !chosen) {
      chosen = idle.front().lock();
      if (chosen) chosen->idle_at.reset();
      idle.pop_front();
    }
    if (!chosen) {
      auto stalled = in_body.end();
      std::shared_ptr<Session> candidate;
      for (auto at = in_body.begin(); at != in_body.end(); ++at) {
        auto session = at->lock();
        if (session && (!candidate || session->last_body_byte < candidate->last_body_byte)) {
          candidate = std::move(session);
          stalled = at;
        }
      }
      if (candidate) {
        in_body.erase(stalled);
        candidate->body_at.reset();
        chosen = std::move(candidate);
      }
    }
  }
  if (!chosen) return false;
  asio::post(chosen->stream.get_executor(), [chosen] { chosen->close(); });
  return true;
}

bool LocalHttpServer::Core::take_budget(std::size_t length) {
  std::size_t left = budget_left;
  do {
    if (length > left) return false;
  } while (!budget_left.compare_exchange_weak(left, left - length));
  return true;
}

// The accept handlers refer to the Core by address: they live in its
// io_context, which goes with it.
void LocalHttpServer::Core::accept_next() {
  acceptor.async_accept(asio::make_strand(io), [self = this](beast::error_code ec,
                                                             tcp::socket socket) {
    if (self->stopped || !self->acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or memory: accepting again at once would spin the
      // CPU. Take the cap below what the system allows, free what can be
      // freed and pause.
      const std::size_t open = self->open;
      self->cap = std::max<std::size_t>(16, open - open / 8);
      for (std::size_t n = open; n > self->cap && self->close_one_waiting(); --n) {
      }
      self->accept_pause.expires_after(kAcceptPause);
      self->accept_pause.async_wait([self](beast::error_code) {
        if (!self->stopped && self->acceptor.is_open()) self->accept_next();
      });
      return;
    }
    if (!peer_is_this_user(socket, *self->owners)) {
      beast::error_code ignored;
      socket.close(ignored);  // another user's program: nothing read, nothing sent
    } else if (self->open >= self->cap && !self->close_one_waiting()) {
      beast::error_code ignored;
      socket.close(ignored);  // every open connection is busy: this one waits its turn elsewhere
    } else {
      std::make_shared<Session>(*self, std::move(socket))->start();
    }
    self->accept_next();
  });
}

LocalHttpServer::LocalHttpServer(int port, std::shared_ptr<const RequestHandler> handler,
                                 RequestContext context, ServerOptions options)
    : core_(std::make_shared<Core>()) {
  if (port < 0 || port > 65535) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "port out of range");
  }
  fix_mmap_threshold();
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  auto& acceptor = core_->acceptor;
  beast::error_code ec;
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
  context.port = acceptor.local_endpoint().port();
  context.allow_session_token = handler->allow_session_token();
  core_->handler = std::move(handler);
  core_->context = std::move(context);
  core_->options = options;
  core_->options.io_threads = std::max<std::size_t>(options.io_threads, 1);
  core_->cap = connection_cap(options.max_connections);
  core_->budget_left = options.body_budget;
  core_->owners = options.peer_owner ? options.peer_owner : system_peer_owner();
  core_->pool = std::make_unique<HandlerPool>(options.handler_threads);
}

LocalHttpServer::~LocalHttpServer() {
  shutdown();
  server_close();
  // Queued tasks hold the Core; running ones let it go when they end.
  core_->pool.reset();
}

int LocalHttpServer::port() const { return core_->context.port; }

void LocalHttpServer::serve_forever() {
  if (core_->stopped) return;
  core_->accept_next();
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < core_->options.io_threads; ++i) {
    others.emplace_back([core = core_.get()] { core->io.run(); });
  }
  core_->io.run();
  for (auto& thread : others) thread.join();
}

void LocalHttpServer::shutdown() {
  if (core_->stopped.exchange(true)) return;
  core_->io.stop();
}

void LocalHttpServer::server_close() {
  beast::error_code ec;
  core_->acceptor.close(ec);
}

void LocalHttpServer::stop_on_interrupt() {
  core_->signals = std::make_unique<asio::signal_set>(core_->io, SIGINT, SIGTERM);
  core_->signals->async_wait([this](beast::error_code ec, int) {
    if (!ec) shutdown();
  });
}

}  // namespace orvane
