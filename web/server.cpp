// The server's shared state (Core) owns one Worker per I/O thread: its own
// io_context, run by that thread alone, and its own handle (a duplicate
// descriptor) on the one listening socket, so every thread takes connections
// from the same queue as it is free and answers them on its own core; a
// connection stays on the thread that took it. Connections (Session) are
// owned by the asynchronous operations and handler-pool tasks that refer to
// them; a pool task also holds the Core, so a handler that outlives the
// server can still post its result (to a stopped io_context, where it is
// dropped) and the Core goes when the last task does. What the threads share
// (the connection count and cap, the lists of connections that may be closed
// for a new one, the body budget) is atomic or guarded by idle_mutex.
//
// Connections are taken with accept4, one at a time and each served before
// the next is taken, up to a batch per wake-up (it gives the peer's address;
// TCP_NODELAY comes from the listening socket). A connection is first checked
// for the user owning its other end (one lookup, web/peer_owner.h), on the
// thread that took it, before any byte is read. Then what already arrived is
// read once without waiting; while the connection needs no waiting (its
// whole head was there and the answer is made at once, or on the pool) its
// descriptor stays out of the reactor: no registration, no deadline timer,
// the answer sent with one send and the descriptor closed. Anything that has
// to wait hands it to the reactor first (`attach`). Then: read the head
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
// request, else the one in its body whose last byte came longest ago. The
// choice is made under idle_mutex, perhaps on another thread than the
// chosen connection's; the chosen one is marked there and closed on its own
// thread, and a connection that finds itself marked when its head or body
// has just come closes instead of going on, so none is closed while the
// pool works on it.
//
// Memory: large bodies are allocated with mmap (a fixed threshold instead of
// glibc's sliding one) so their pages go back to the system when freed, and
// the heap is trimmed after a connection that carried one and whenever the
// last of a crowd of connections has closed.
#include "web/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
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
constexpr std::size_t kAcceptBatch = 64;

std::size_t connection_cap(std::size_t asked) {
  if (asked > 0) return asked;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 16, 1024);
}

// The cores this process may run on (all of them, unless it was pinned).
std::size_t usable_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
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

  // One I/O thread's reactor and its handle on the listening socket. The
  // accept handlers refer to the Worker by address: they live in its
  // io_context, which goes with it.
  struct Worker {
    explicit Worker(Core& owner) : core(owner) {}
    Core& core;
    asio::io_context io{1};  // run by this worker's thread alone
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_pause{io};

    void accept_next();
    void accept_batch();
    void pause_accepting();
  };

  // Declared before the workers: sessions their io_contexts destroy still
  // use them.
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

  std::vector<std::unique_ptr<Worker>> workers;  // the first runs on serve_forever's thread
  std::unique_ptr<asio::signal_set> signals;     // on the first worker's io_context
  tcp::endpoint local;                           // the bound address, this side of every connection

  // Closes, for a new connection, the one that has waited longest for its
  // request, else the one stalled longest in its body; false when every open
  // connection is busy. Any thread.
  bool close_one_waiting();
  // Takes `length` body bytes from the budget; false when they would pass it.
  bool take_budget(std::size_t length);
  void give_back_budget(std::size_t length) { budget_left += length; }
  // Checks and starts one connection accepted by `worker` (`peer`: its other
  // end, when the address could be read).
  void serve(Worker& worker, int fd, const std::optional<tcp::endpoint>& peer);
};

// One connection. Its members are touched on its worker's thread, or by the
// one pool task that runs while no I/O is pending on it.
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
  bool evicted = false;  // guarded by core.idle_mutex; chosen to make room for a new connection
  std::atomic<std::chrono::steady_clock::rep> last_body_byte{0};  // read by any I/O thread
  std::size_t leased = 0;  // body bytes taken from the budget
  std::optional<asio::steady_timer> rate_timer;
  std::size_t window_bytes = 0;  // body bytes received in the current rate window
  std::size_t window_need = 0;   // and the least it must bring
  // The descriptor stays out of the reactor (no registration, no deadline
  // timer) until the connection has to wait for something; an answer made at
  // once is sent and closed without it.
  int fd = -1;            // -1 once closed while not attached
  bool attached = false;  // the descriptor belongs to `stream`

  // `fd`: the accepted connection, not yet handed to the reactor.
  Session(Worker& worker, int accepted)
      : core(worker.core), stream(worker.io.get_executor()), fd(accepted) {
    const std::size_t now_open = ++core.open;
    if (now_open > core.peak) core.peak = now_open;
  }
  ~Session() {
    if (!attached && fd >= 0) ::close(fd);
    set_idle(false);
    set_in_body(false);
    release_budget();
    const std::size_t now_open = --core.open;
    // After a large body, or once a crowd of connections has gone, the freed
    // memory goes back to the system instead of staying in the heap.
    if (large || (now_open == 0 && core.peak.exchange(0) >= kCrowd)) ::malloc_trim(0);
  }

  // `answered`: the connection only drains what is left after its answer, so
  // it is the first to go for a new one. Gives false when the connection was
  // chosen to make room: it closes instead of going on.
  bool set_idle(bool waiting, bool answered = false) {
    std::lock_guard lock(core.idle_mutex);
    if (waiting && !idle_at && !evicted) {
      idle_at = core.idle.insert(answered ? core.idle.begin() : core.idle.end(), weak_from_this());
    } else if (!waiting && idle_at) {
      core.idle.erase(*idle_at);
      idle_at.reset();
    }
    return !evicted;
  }

  bool set_in_body(bool reading) {
    std::lock_guard lock(core.idle_mutex);
    if (reading && !body_at && !evicted) {
      body_at = core.in_body.insert(core.in_body.end(), weak_from_this());
    } else if (!reading && body_at) {
      core.in_body.erase(*body_at);
      body_at.reset();
    }
    return !evicted;
  }

  void release_budget() {
    core.give_back_budget(leased);
    leased = 0;
  }

  // Reads what already arrived without waiting; the rest of the exchange
  // goes on from there.
  void start() {
    deadline = std::chrono::steady_clock::now() + core.options.connection_deadline;
    const ssize_t got = ::recv(fd, buffer.prepare(kReadChunk).data(), kReadChunk, MSG_DONTWAIT);
    if (got > 0) {
      buffer.commit(static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return close();
    }
    read_head();
  }

  // Hands the descriptor to the reactor, with the connection's deadline;
  // false (the connection closed) when that fails.
  bool attach() {
    if (attached) return true;
    if (fd < 0) return false;
    beast::error_code ec;
    stream.socket().assign(tcp::v4(), fd, ec);
    if (ec) {
      close();
      return false;
    }
    attached = true;
    fd = -1;
    stream.expires_at(deadline);
    return true;
  }

  int native() { return attached ? stream.socket().native_handle() : fd; }

  void read_head() {
    const auto* data = static_cast<const char*>(buffer.data().data());
    const std::string_view received(data, buffer.size());
    if (auto end = head_scanner.scan(received)) {
      head_end = *end;
      if (!set_idle(false)) return close();
      if (attached) stream.expires_never();  // the handler's time does not count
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
      if (!set_idle(false)) return close();
      write(head_too_large(core.context));
      return;
    }
    if (!attach()) return;
    set_idle(true);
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
    if (!attach()) return;
    stream.expires_at(deadline);
    body_parser.emplace(std::move(head_parser));
    body_parser->body_limit(length);
    last_body_byte = std::chrono::steady_clock::now().time_since_epoch().count();
    if (!set_in_body(true)) return close();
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
          if (!self->set_in_body(false)) return self->close();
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
    if (!attach()) return;
    const asio::const_buffer bytes =
        kept ? asio::buffer(*kept) + kept_sent : asio::const_buffer(asio::buffer(answer));
    // An answer that was long in the making still gets a moment to go out.
    stream.expires_at(std::max(deadline, std::chrono::steady_clock::now() + kDrainTime));
    asio::async_write(stream, bytes,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->answer = std::string();
                        self->kept.reset();
                        if (ec || !self->unread) return self->close();
                        beast::error_code ignored;
                        self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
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
    if (attached) {
      stream.close();
    } else if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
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
    const int socket = native();
    if (socket < 0) return true;
    const asio::const_buffer bytes = result.kept ? asio::buffer(*result.kept) + result.kept_sent
                                                 : asio::const_buffer(asio::buffer(*result.answer));
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (sent >= 0 && static_cast<std::size_t>(sent) < bytes.size()) {
      if (result.kept) {
        result.kept_sent += static_cast<std::size_t>(sent);
      } else {
        result.answer->erase(0, static_cast<std::size_t>(sent));
      }
      return false;
    }
    // All sent (or the peer is gone): nothing is left unread, so closing
    // sends the FIN after the answer.
    close();
    return true;
  }

  // Runs `work` on the handler pool, then, unless it gives false, `then`
  // back on this connection's thread.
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
    if (chosen) chosen->evicted = true;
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

// Waits for connections on this worker's handle of the listening socket.
// Every worker is woken by a new connection; those that find none taken by
// another wait again.
void LocalHttpServer::Core::Worker::accept_next() {
  acceptor.async_wait(tcp::acceptor::wait_read, [self = this](beast::error_code ec) {
    if (self->core.stopped || !self->acceptor.is_open()) return;
    if (ec) return self->pause_accepting();
    self->accept_batch();
  });
}

// Takes the connections waiting, one at a time, each served before the next
// (so another free worker takes the next meanwhile), up to kAcceptBatch;
// accept4 also gives the peer's address. After a whole batch the rest are
// taken after the handlers that came meanwhile: no new connection may come
// to wake a wait for them.
void LocalHttpServer::Core::Worker::accept_batch() {
  for (std::size_t n = 0; n < kAcceptBatch; ++n) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address),
                             &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return accept_next();
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      return pause_accepting();
    }
    tcp::endpoint peer;
    if (length <= peer.capacity()) {
      std::memcpy(peer.data(), &address, length);
      peer.resize(length);
    }
    core.serve(*this, fd, length <= peer.capacity() ? std::optional(peer) : std::nullopt);
    if (core.stopped) return;
  }
  asio::post(io, [self = this] {
    if (!self->core.stopped && self->acceptor.is_open()) self->accept_batch();
  });
}

// Out of descriptors or memory: accepting again at once would spin the CPU.
// Takes the cap below what the system allows, frees what can be freed and
// pauses.
void LocalHttpServer::Core::Worker::pause_accepting() {
  const std::size_t now_open = core.open;
  core.cap = std::max<std::size_t>(16, now_open - now_open / 8);
  for (std::size_t n = now_open; n > core.cap && core.close_one_waiting(); --n) {
  }
  accept_pause.expires_after(kAcceptPause);
  accept_pause.async_wait([self = this](beast::error_code) {
    if (!self->core.stopped && self->acceptor.is_open()) self->accept_next();
  });
}

void LocalHttpServer::Core::serve(Worker& worker, int fd,
                                  const std::optional<tcp::endpoint>& peer) {
  if (!peer || !peer_is_this_user(local, *peer, *owners)) {
    ::close(fd);  // another user's program: nothing read, nothing sent
  } else if (open >= cap && !close_one_waiting()) {
    ::close(fd);  // every open connection is busy: this one waits its turn elsewhere
  } else {
    std::make_shared<Session>(worker, fd)->start();
  }
}

LocalHttpServer::LocalHttpServer(int port, std::shared_ptr<const RequestHandler> handler,
                                 RequestContext context, ServerOptions options)
    : core_(std::make_shared<Core>()) {
  if (port < 0 || port > 65535) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "port out of range");
  }
  fix_mmap_threshold();
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  // One I/O thread per core at most: on a single core a second one only
  // takes turns with the first.
  const std::size_t threads = std::clamp<std::size_t>(options.io_threads, 1, usable_cores());
  for (std::size_t i = 0; i < threads; ++i) {
    core_->workers.push_back(std::make_unique<Core::Worker>(*core_));
  }
  auto& acceptor = core_->workers.front()->acceptor;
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
  // Accepted connections inherit it: each answer goes out in one write, and
  // its last segment is not held back waiting for an acknowledgement.
  acceptor.set_option(tcp::no_delay(true), ec);
  check("set_option");
  // A connection is taken only once its first bytes came, so its request is
  // there to be answered without a wait in the reactor. One that sends
  // nothing is held back by the system for about the connection deadline
  // (rounded up to its retry steps) and then taken like any other, so a
  // silent connection costs neither a descriptor nor a wake-up meanwhile.
  const int defer_seconds = static_cast<int>(std::max<std::int64_t>(
      1, std::chrono::ceil<std::chrono::seconds>(options.connection_deadline).count()));
  if (::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds,
                   sizeof defer_seconds) != 0) {
    ec = beast::error_code(errno, boost::system::generic_category());
    check("set_option");
  }
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  check("listen");
  acceptor.non_blocking(true, ec);  // the accept loop stops when none is waiting
  check("non_blocking");
  for (std::size_t i = 1; i < threads; ++i) {
    const int handle = ::fcntl(acceptor.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (handle < 0) {
      ec = beast::error_code(errno, boost::system::generic_category());
      check("dup");
    }
    auto& other = core_->workers[i]->acceptor;
    other.assign(endpoint.protocol(), handle, ec);
    if (ec) ::close(handle);
    check("assign");
    other.non_blocking(true, ec);
    check("non_blocking");
  }
  core_->local = acceptor.local_endpoint();
  context.port = core_->local.port();
  context.allow_session_token = handler->allow_session_token();
  core_->handler = std::move(handler);
  core_->context = std::move(context);
  core_->options = options;
  core_->options.io_threads = threads;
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
  for (auto& worker : core_->workers) worker->accept_next();
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < core_->workers.size(); ++i) {
    others.emplace_back([worker = core_->workers[i].get()] { worker->io.run(); });
  }
  core_->workers.front()->io.run();
  for (auto& thread : others) thread.join();
}

void LocalHttpServer::shutdown() {
  if (core_->stopped.exchange(true)) return;
  for (auto& worker : core_->workers) worker->io.stop();
}

void LocalHttpServer::server_close() {
  for (auto& worker : core_->workers) {
    beast::error_code ec;
    worker->acceptor.close(ec);
  }
}

void LocalHttpServer::stop_on_interrupt() {
  core_->signals = std::make_unique<asio::signal_set>(core_->workers.front()->io, SIGINT, SIGTERM);
  core_->signals->async_wait([this](beast::error_code ec, int) {
    if (!ec) shutdown();
  });
}

}  // namespace orvane
