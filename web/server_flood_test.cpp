// Idle connections cannot starve the server: with thousands of connections
// that never send a byte or never finish their head, a normal request is
// still answered well before any of them reaches its deadline, whether the server's open-file limit
// is the usual desktop 1,024 (the connection cap closing the oldest idle ones), a higher one, or so
// low that accepting itself runs out of descriptors, on one I/O thread or several.
//
// The server runs in a child process forked before any thread exists, with
// its own open-file limit; this process opens the connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "web/response.h"
#include "web/server.h"

namespace orvane {
namespace {

constexpr int kIdleConnections = 2000;

class HiHandler : public RequestHandler {
 public:
  HeadDecision on_head(const HttpRequest&, const RequestContext&) const override {
    return HeadDecision::answer_now(text_response("hi", 200));
  }
};

// Forks a server limited to `open_files` descriptors; gives its pid and port.
std::pair<pid_t, int> start_server(rlim_t open_files, std::size_t max_connections,
                                   std::size_t io_threads) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {-1, 0};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = open_files;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ServerOptions options;
    options.connection_deadline = std::chrono::seconds(120);  // far past the test's own limit
    options.max_connections = max_connections;
    options.io_threads = io_threads;
    LocalHttpServer server(0, std::make_shared<HiHandler>(), RequestContext{}, options);
    const int port = server.port();
    (void)!::write(pipe_fds[1], &port, sizeof port);
    ::close(pipe_fds[1]);
    server.serve_forever();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int port = 0;
  if (::read(pipe_fds[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(pipe_fds[0]);
  return {child, port};
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A connection that never sends anything (non-blocking connect), or one that
// sends the start of a head and never the rest; -1 when it failed.
int idle_connection(int port, bool started_head) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (started_head ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  if (started_head) {
    const std::string start = "GET / HTTP/1.1\r\n";
    if (::send(fd, start.data(), start.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(start.size())) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// One GET with a 10 s bound on connecting and answering; the answer or "".
std::string normal_get(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const sockaddr_in address = loopback(port);
  std::string out;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char chunk[512];
      for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        out.append(chunk, static_cast<std::size_t>(got));
      }
    }
  }
  ::close(fd);
  return out;
}

TEST(ServerFlood, NormalRequestsAreAnsweredAmongThousandsOfIdleConnections) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < kIdleConnections + 2500) {
    GTEST_SKIP() << "the open-file limit is too low to open the idle connections";
  }
  own.rlim_cur = own.rlim_max == RLIM_INFINITY ? 8192 : std::min<rlim_t>(own.rlim_max, 8192);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);

  const struct {
    const char* name;
    rlim_t open_files;
    std::size_t max_connections;  // 0: the server's own cap
    std::size_t io_threads;
  } cases[] = {
      {"usual desktop limit", 1024, 0, 1},
      {"higher limit", 4096, 0, 1},
      {"cap above the limit: accepting runs out of descriptors", 256, 1024, 1},
      {"usual desktop limit, four I/O threads", 1024, 0, 4},
      {"out of descriptors, four I/O threads", 256, 1024, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [child, port] = start_server(c.open_files, c.max_connections, c.io_threads);
    ASSERT_GT(child, 0);
    ASSERT_GT(port, 0);
    std::vector<int> idle;
    for (int round = 0; round < 4; ++round) {
      // The idle ones keep coming: a quarter before each normal request,
      // half of them silent, half with a head they never finish.
      for (int i = 0; i < kIdleConnections / 4; ++i) {
        if (const int fd = idle_connection(port, i % 2 == 1); fd >= 0) idle.push_back(fd);
      }
      const std::string answer = normal_get(port);
      EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n")) << "round " << round;
      EXPECT_TRUE(answer.ends_with("\r\n\r\nhi")) << "round " << round;
    }
    for (const int fd : idle) ::close(fd);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

}  // namespace
}  // namespace orvane
