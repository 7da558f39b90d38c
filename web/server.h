// LocalHttpServer: the loopback HTTP server of the local app and of the
// read-only dashboard viewer.
//
// Binds 127.0.0.1 only (no name lookup). A small fixed set of I/O threads
// (`io_threads`, serve_forever's own among them; one by default, which parses
// and writes far more than a desktop browser sends; never more than the cores
// the process may run on) accepts connections and reads and writes them
// asynchronously, each thread taking new connections from the one listening
// socket whenever it is free and keeping those it took. The handler's steps
// run on a bounded pool of reused threads (`handler_threads`,
// web/handler_pool.h), so a handler that takes seconds holds up neither
// reading, accepting nor other requests. A head the handler `answers_inline`
// (web/request_context.h) is answered on the I/O thread instead, without the
// hand-off. No thread is started per connection. Each connection carries one
// exchange (web/exchange.h): HTTP/1.0, one request, the answer written in one
// buffer, then the connection closed. No log line per request.
//
// Who is served: right after accepting, before reading a byte, the server
// looks up the user owning the other end (`peer_owner`, web/peer_owner.h);
// a connection from another user, or one whose owner cannot be found, is
// closed with nothing sent.
//
// Limits: a connection is accepted once its first bytes came, or, when it
// sends nothing, once the system stops holding it back (after about
// `connection_deadline`, rounded up to the system's retry steps: 31 s for
// 30 s); it has `connection_deadline` from its acceptance to deliver its request
// and take its answer (the handler's own time does not count). A body is read only when its
// announced length fits in what is left of `body_budget` (shared by all the bodies being read),
// else the answer is 503 "Orvane is busy. Try again in a moment."; its memory grows as its bytes
// arrive; a body that brings less than `min_body_rate` bytes a second over a
// `body_rate_window` (or less than the rest of it, when that is smaller)
// closes its connection. At most `max_connections` are open (0: half the
// open-file limit, at most 1024); a connection accepted beyond that closes
// one that is draining after its answer, else the oldest one waiting for its
// request, else the one stalled longest in its body; when accepting fails (out of descriptors)
// waiting ones are closed the same way and accepting resumes after a pause.
// The cap, the budget and the choice of what to close are shared by all the
// I/O threads.
//
// Whole process: the first server made sets glibc's malloc options for the
// process (a fixed M_MMAP_THRESHOLD of 256 KiB, so large blocks go back to
// the system when freed, and M_ARENA_MAX 2) and calls malloc_trim after large
// bodies and crowds of connections.
//
// Thread safety: `serve_forever` runs on one thread; `shutdown` may be called
// from any other thread (and before or after serve_forever starts);
// `server_close` after serve_forever returned. A handler still running when
// the server ends finishes on its own thread; its answer is dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "web/peer_owner.h"
#include "web/request_context.h"

namespace orvane {

struct ServerOptions {
  std::chrono::milliseconds connection_deadline{30000};
  std::size_t io_threads = 1;
  std::size_t handler_threads = 16;
  std::size_t max_connections = 0;  // 0: from the open-file limit
  std::size_t body_budget = 64 * 1024 * 1024;
  std::size_t min_body_rate = 1024;                   // bytes a second
  std::chrono::milliseconds body_rate_window{10000};  // 0: no rate check
  std::shared_ptr<const PeerOwner> peer_owner;        // null: system_peer_owner()
};

class LocalHttpServer {
 public:
  // Binds 127.0.0.1:`port` (0: a port the system chooses) and listens.
  // Throws std::system_error when the port cannot be bound. `context` gives
  // the token and trust check; its port and allow_session_token are filled in
  // from the bound port and the handler.
  LocalHttpServer(int port, std::shared_ptr<const RequestHandler> handler, RequestContext context,
                  ServerOptions options = {});
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const;

  // Serves until shutdown() (or, after stop_on_interrupt(), SIGINT/SIGTERM).
  void serve_forever();
  // Stops serve_forever; safe from any thread, any number of times.
  void shutdown();
  // Closes the listening socket.
  void server_close();
  // Makes SIGINT and SIGTERM stop serve_forever (for a console program).
  void stop_on_interrupt();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace orvane
