// LocalHttpServer: the loopback HTTP server of the local app and of the
// read-only dashboard viewer.
//
// Binds 127.0.0.1 only (no name lookup). Each accepted connection gets its own
// detached thread (request threads never hold up the end of the process) that
// runs one exchange (web/exchange.h): HTTP/1.0, one request per connection,
// the answer written in one buffer, then the connection closed. A connection
// has 30 seconds from its acceptance to deliver its request and take its
// answer, so a stalled client cannot hold a thread for long. No log line per
// request.
//
// Thread safety: `serve_forever` runs on one thread; `shutdown` may be called
// from any other thread (and before or after serve_forever starts);
// `server_close` after serve_forever returned.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "web/request_context.h"

namespace orvane {

struct ServerOptions {
  std::chrono::milliseconds connection_deadline{30000};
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
  // The server's own name and port, as a threading HTTP server reports them.
  std::string server_name() const { return "localhost"; }

  // Serves until shutdown() (or, after stop_on_interrupt(), SIGINT/SIGTERM).
  void serve_forever();
  // Stops serve_forever; safe from any thread, any number of times.
  void shutdown();
  // Closes the listening socket.
  void server_close();
  // Makes SIGINT and SIGTERM stop serve_forever (for a console program).
  void stop_on_interrupt();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
