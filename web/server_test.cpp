// The server over real loopback sockets: binding, one request per
// connection, the per-connection deadline, a slow handler that holds up no
// other request, answers that reach a peer whose body was refused unread,
// shutdown from another thread, the bodies' budget and rate, the connection
// cap among stalled bodies, and connections from other users.
#include "web/server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/request_as_user.h"
#include "web/response.h"

namespace orvane {
namespace {

// Set by a test to let GET "/slow" finish.
std::atomic<bool> slow_may_finish{false};

// A whole message larger than a socket takes at once, as a route keeps it.
std::shared_ptr<const std::string> kept_message() {
  static const auto message = [] {
    std::string body(3 << 20, 'k');
    for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>('a' + i % 26);
    return std::make_shared<const std::string>(
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }();
  return message;
}

// GET "/slow" waits (up to 20 s) until slow_may_finish; "/inline" answers
// "inline" on the I/O thread; "/id" (on the pool) and "/id-inline" answer the
// query; any other GET answers "hi"; POST to "/refuse" is refused from its
// headers, any other POST echoes its body.
class EchoHandler : public RequestHandler {
 public:
  HeadDecision on_head(const HttpRequest& head, const RequestContext&) const override {
    if (head.method == "GET" && head.path == "/slow") {
      for (int i = 0; i < 2000 && !slow_may_finish; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return HeadDecision::answer_now(text_response("slow", 200));
    }
    if (head.path == "/inline") return HeadDecision::answer_now(text_response("inline", 200));
    if (head.path == "/id" || head.path == "/id-inline") {
      return HeadDecision::answer_now(text_response(head.query, 200));
    }
    if (head.path == "/kept") {
      HttpResponse kept;
      kept.message = kept_message();
      return HeadDecision::answer_now(kept);
    }
    if (head.method == "GET") return HeadDecision::answer_now(text_response("hi", 200));
    if (head.path == "/refuse") return HeadDecision::answer_now(error_response("too big", 400));
    HeadDecision decision;
    decision.body_length = std::stoul(head.header("Content-Length"));
    decision.then = [](const HttpRequest& request) { return text_response(request.body, 200); };
    return decision;
  }
  bool answers_inline(const HttpRequest& head) const override {
    return head.path == "/inline" || head.path == "/id-inline";
  }
};

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{20, 0};  // a generous bound so a broken server fails the test instead of hanging
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

void send_all(int fd, const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const auto sent = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return;
    at += static_cast<std::size_t>(sent);
  }
}

// Everything until the peer closes (or the receive limit passes).
std::string read_all(int fd) {
  std::string out;
  char chunk[4096];
  for (;;) {
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(got));
  }
}

// Whether anything can be read (or the end seen) on `fd` right now.
bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) != 0;
}

std::string post_head(std::size_t length) {
  return "POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Answers every connection's owner with `uid` (none: not found).
class FixedOwner : public PeerOwner {
 public:
  explicit FixedOwner(std::optional<uid_t> uid) : uid_(uid) {}
  std::optional<uid_t> owner(const TcpEndpoint&, const TcpEndpoint&) const override { return uid_; }

 private:
  std::optional<uid_t> uid_;
};

// Records the two ends it was asked about and answers with this user.
class RecordingOwner : public PeerOwner {
 public:
  std::optional<uid_t> owner(const TcpEndpoint& here, const TcpEndpoint& peer) const override {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(here, peer);
    return ::geteuid();
  }
  std::vector<std::pair<TcpEndpoint, TcpEndpoint>> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<TcpEndpoint, TcpEndpoint>> asked_;  // guarded by mutex_
};

class ServerTest : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds deadline = std::chrono::milliseconds(30000),
             std::size_t handler_threads = 16) {
    ServerOptions options;
    options.connection_deadline = deadline;
    options.handler_threads = handler_threads;
    start(options);
  }
  void start(ServerOptions options) {
    RequestContext context;
    context.token = "t";
    // Connections on several I/O threads at once.
    options.io_threads = std::max<std::size_t>(options.io_threads, 2);
    server_ =
        std::make_unique<LocalHttpServer>(0, std::make_shared<EchoHandler>(), context, options);
    thread_ = std::thread([this] { server_->serve_forever(); });
  }
  void TearDown() override {
    if (server_) server_->shutdown();
    if (thread_.joinable()) thread_.join();
  }
  std::unique_ptr<LocalHttpServer> server_;
  std::thread thread_;
};

TEST_F(ServerTest, AnswersOneRequestPerConnectionAndCloses) {
  start();
  ASSERT_GT(server_->port(), 0);
  const int fd = connect_to(server_->port());
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
  const std::string answer = read_all(fd);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhello")) << answer;
}

// A request is answered whether its head is already there when the
// connection is taken or arrives later in pieces, on the I/O thread or the
// pool, and with bytes after the head that are never read.
TEST_F(ServerTest, AnswersHeadsThatArriveAtOnceOrInPieces) {
  start();
  const struct {
    const char* name;
    std::string request;
    std::size_t piece;  // 0: all at once, before the server takes the connection
    std::string ends_with;
  } cases[] = {
      {"inline, at once", "GET /inline HTTP/1.0\r\n\r\n", 0, "\r\n\r\ninline"},
      {"inline, in pieces", "GET /inline HTTP/1.0\r\nX: y\r\n\r\n", 3, "\r\n\r\ninline"},
      {"pool, at once", "GET / HTTP/1.0\r\n\r\n", 0, "\r\n\r\nhi"},
      {"pool, in pieces", "GET / HTTP/1.0\r\n\r\n", 1, "\r\n\r\nhi"},
      {"body, in pieces", post_head(5) + "hello", 4, "\r\n\r\nhello"},
      {"bytes after the head", "GET /inline HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n", 0,
       "\r\n\r\ninline"},
      {"a refusal", "PUT / HTTP/1.0\r\n\r\n", 0, "Unsupported method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_to(server_->port());
    ASSERT_GE(fd, 0);
    if (c.piece == 0) {
      send_all(fd, c.request);
    } else {
      for (std::size_t at = 0; at < c.request.size(); at += c.piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(at == 0 ? 30 : 2));
        send_all(fd, c.request.substr(at, c.piece));
      }
    }
    const std::string answer = read_all(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 ")) << answer;
    EXPECT_TRUE(answer.ends_with(c.ends_with)) << answer;
  }
}

// The owner lookup is asked about the connection's own two ends: the bound
// address on this side, the client's address and port on the other.
TEST_F(ServerTest, OwnerLookupGetsBothEndsOfTheConnection) {
  auto owner = std::make_shared<RecordingOwner>();
  ServerOptions options;
  options.peer_owner = owner;
  start(options);
  const int fd = connect_to(server_->port());
  ASSERT_GE(fd, 0);
  sockaddr_in client{};
  socklen_t length = sizeof client;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&client), &length), 0);
  send_all(fd, "GET /inline HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(read_all(fd).ends_with("inline"));
  ::close(fd);
  const auto asked = owner->asked();
  ASSERT_EQ(asked.size(), 1u);
  const auto loopback = boost::asio::ip::address_v4::loopback();
  EXPECT_EQ(asked[0].first, TcpEndpoint(loopback, static_cast<unsigned short>(server_->port())));
  EXPECT_EQ(asked[0].second, TcpEndpoint(loopback, ntohs(client.sin_port)));
}

TEST_F(ServerTest, StalledClientHoldsNeitherOthersNorItsThread) {
  start(std::chrono::milliseconds(500));
  const int stalled = connect_to(server_->port());
  ASSERT_GE(stalled, 0);
  send_all(stalled, "GET / HTTP/1.1\r\nHost: x");  // never finishes its head
  const int other = connect_to(server_->port());
  send_all(other, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(read_all(other).ends_with("hi"));
  ::close(other);
  // The server gives up on the stalled one at its deadline: closed without an answer.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(read_all(stalled), "");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
  ::close(stalled);
}

TEST_F(ServerTest, SlowHandlersHoldUpNoOtherRequest) {
  start();
  slow_may_finish = false;
  // More slow requests than there are I/O threads.
  std::vector<int> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(connect_to(server_->port()));
    ASSERT_GE(slow.back(), 0);
    send_all(slow.back(), "GET /slow HTTP/1.0\r\n\r\n");
  }
  for (int i = 0; i < 3; ++i) {
    const int other = connect_to(server_->port());
    send_all(other, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(read_all(other).ends_with("hi"));
    ::close(other);
  }
  // The slow ones were still running meanwhile: nothing to read on them yet.
  for (const int fd : slow) {
    pollfd entry{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 0), 0);
  }
  slow_may_finish = true;
  for (const int fd : slow) {
    EXPECT_TRUE(read_all(fd).ends_with("slow"));
    ::close(fd);
  }
}

// With the only handler thread held, an inline route is still answered and
// any other waits for the pool.
TEST_F(ServerTest, InlineRoutesNeedNoHandlerThread) {
  start(std::chrono::milliseconds(30000), 1);
  slow_may_finish = false;
  const int slow = connect_to(server_->port());
  send_all(slow, "GET /slow HTTP/1.0\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pool thread takes it
  const int queued = connect_to(server_->port());
  send_all(queued, "GET / HTTP/1.0\r\n\r\n");
  for (const char* target : {"/inline", "/inline?x=1"}) {
    SCOPED_TRACE(target);
    const int fd = connect_to(server_->port());
    send_all(fd, std::string("GET ") + target + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(read_all(fd).ends_with("\r\n\r\ninline"));
    ::close(fd);
  }
  pollfd entry{queued, POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 50), 0);
  slow_may_finish = true;
  EXPECT_TRUE(read_all(slow).ends_with("slow"));
  EXPECT_TRUE(read_all(queued).ends_with("hi"));
  ::close(slow);
  ::close(queued);
}

// A kept message goes out whole, to a peer that reads it at once and to one
// that reads it late (so most of it waits for the socket).
TEST_F(ServerTest, KeptMessagesArriveWhole) {
  start();
  for (const char* head : {"GET /kept HTTP/1.0\r\n\r\n", "GET /kept HTTP/1.0\r\nX: late\r\n\r\n"}) {
    SCOPED_TRACE(head);
    const int fd = connect_to(server_->port());
    send_all(fd, head);
    if (std::string(head).find("late") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(read_all(fd) == *kept_message());
    ::close(fd);
  }
}

TEST_F(ServerTest, RefusedBodyStillLetsThePeerReadTheAnswer) {
  start();
  const int fd = connect_to(server_->port());
  ASSERT_GE(fd, 0);
  const std::string body(300000, 'x');
  std::thread sender([&] {
    send_all(fd, "POST /refuse HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body);
  });
  const std::string answer = read_all(fd);
  sender.join();
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 400 Bad Request\r\n")) << answer.substr(0, 200);
  EXPECT_TRUE(answer.ends_with(R"({"ok": false, "error": "too big"})"));
}

TEST_F(ServerTest, ShutdownFromAnotherThreadAndPortInUse) {
  start();
  EXPECT_THROW(LocalHttpServer(server_->port(), std::make_shared<EchoHandler>(), RequestContext{}),
               std::exception);
  std::thread([this] { server_->shutdown(); }).join();
  thread_.join();
  server_->server_close();
  EXPECT_LT(connect_to(server_->port()), 0);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST_F(ServerTest, BodiesPastTheBudgetAreAnsweredBusyUntilItFrees) {
  ServerOptions options;
  options.body_budget = 100000;
  start(options);
  const std::string body(60000, 'b');
  const int first = connect_to(server_->port());
  ASSERT_GE(first, 0);
  send_all(first, post_head(body.size()) + body.substr(0, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first is reading its body

  const int second = connect_to(server_->port());
  ASSERT_GE(second, 0);
  send_all(second, post_head(body.size()) + body.substr(0, 10));
  const std::string busy = read_all(second);
  ::close(second);
  EXPECT_TRUE(busy.starts_with("HTTP/1.0 503 Service Unavailable\r\n")) << busy;
  EXPECT_TRUE(busy.ends_with(R"({"ok": false, "error": "Orvane is busy. Try again in a moment."})"))
      << busy;

  send_all(first, body.substr(10));
  EXPECT_TRUE(read_all(first).ends_with("\r\n\r\n" + body));
  ::close(first);
  // The first body's share came back.
  const int third = connect_to(server_->port());
  send_all(third, post_head(body.size()) + body);
  EXPECT_TRUE(read_all(third).ends_with("\r\n\r\n" + body));
  ::close(third);
}

TEST_F(ServerTest, BodySlowerThanTheLeastRateClosesItsConnection) {
  ServerOptions options;
  options.body_rate_window = std::chrono::milliseconds(500);
  options.min_body_rate = 1024;  // 512 bytes a window
  start(options);
  const std::string body(10000, 'b');

  const int stalled = connect_to(server_->port());
  ASSERT_GE(stalled, 0);
  const auto began = std::chrono::steady_clock::now();
  send_all(stalled, post_head(body.size()) + body.substr(0, 10));
  EXPECT_EQ(read_all(stalled), "");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  ::close(stalled);

  // 1,000 bytes every 100 ms is fast enough, however long the body takes.
  const int steady = connect_to(server_->port());
  ASSERT_GE(steady, 0);
  send_all(steady, post_head(body.size()));
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send_all(steady, body.substr(at, 1000));
  }
  EXPECT_TRUE(read_all(steady).ends_with("\r\n\r\n" + body));
  ::close(steady);
}

TEST_F(ServerTest, AtTheCapTheBodyStalledLongestMakesRoom) {
  ServerOptions options;
  options.max_connections = 4;
  start(options);
  std::vector<int> bodies;
  for (int i = 0; i < 4; ++i) {
    bodies.push_back(connect_to(server_->port()));
    ASSERT_GE(bodies.back(), 0);
    send_all(bodies.back(), post_head(10000) + "0123456789");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  send_all(bodies[0], "more bytes");  // the first is no longer the one stalled longest
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const int other = connect_to(server_->port());
  send_all(other, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(read_all(other).ends_with("hi"));
  ::close(other);
  EXPECT_EQ(read_all(bodies[1]), "");  // closed without an answer
  for (const int i : {0, 2, 3}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(readable(bodies[i]));
  }
  for (const int fd : bodies) ::close(fd);
}

TEST_F(ServerTest, OnlyThisUsersProgramsAreServed) {
  const struct {
    const char* name;
    std::optional<uid_t> uid;                // the client's (none: the tests' own)
    std::shared_ptr<const PeerOwner> owner;  // null: the system's lookup
    bool served;
  } cases[] = {
      {"the same user", std::nullopt, nullptr, true},
      {"another user", 65534, nullptr, false},
      {"an owner that cannot be found", std::nullopt, std::make_shared<FixedOwner>(std::nullopt),
       false},
      {"an owner that is another user", std::nullopt, std::make_shared<FixedOwner>(::geteuid() + 1),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.uid && !testing::can_switch_users()) {
      std::printf("skipped (switching users needs root): %s\n", c.name);
      continue;
    }
    ServerOptions options;
    options.peer_owner = c.owner;
    start(options);
    const auto got = testing::request_as_user(server_->port(), c.uid, "GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(got);
    if (c.served) {
      EXPECT_TRUE(got->ends_with("\r\n\r\nhi")) << *got;
    } else {
      EXPECT_EQ(*got, "");
    }
    TearDown();
    server_.reset();
  }
}

// Many clients at once on four I/O threads with a cap of 8 connections: each
// connection holds its head back for a moment (so it is among those that may
// be closed to make room) while others keep coming. A connection gets its own
// answer or is closed with nothing sent, never another one's answer, and
// the server still answers once the crowd has gone.
TEST_F(ServerTest, CrowdOnSeveralThreadsGetsOwnAnswersOrRoomIsMade) {
  ServerOptions options;
  options.io_threads = 4;
  options.max_connections = 8;
  start(options);
  constexpr int kClients = 8;
  constexpr int kRounds = 10;
  constexpr int kAtOnce = 3;
  std::atomic<int> answered{0};
  std::atomic<int> closed{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::pair<int, std::string>> open;
        for (int i = 0; i < kAtOnce; ++i) {
          const std::string id =
              std::to_string(client) + "-" + std::to_string(round) + "-" + std::to_string(i);
          const int fd = connect_to(server_->port());
          if (fd < 0) continue;
          const char* path = (client + i) % 2 == 0 ? "/id" : "/id-inline";
          send_all(fd, std::string("GET ") + path + "?" + id + " HTTP/1.0\r\n");
          open.emplace_back(fd, id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + (client + round) % 4));
        for (const auto& [fd, id] : open) send_all(fd, "\r\n");
        for (const auto& [fd, id] : open) {
          const std::string answer = read_all(fd);
          ::close(fd);
          if (answer.empty()) {
            ++closed;
          } else if (answer.starts_with("HTTP/1.0 200 OK\r\n") &&
                     answer.ends_with("\r\n\r\n" + id)) {
            ++answered;
          } else {
            ++wrong;
          }
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(answered, 0);
  EXPECT_EQ(answered + closed, kClients * kRounds * kAtOnce);
  const int fd = connect_to(server_->port());
  send_all(fd, "GET /id?after HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(read_all(fd).ends_with("\r\n\r\nafter"));
  ::close(fd);
}

// Bodies that come at once on several I/O threads share one budget: of eight
// 60,000-byte bodies against a budget of 100,000 exactly one is taken (the
// others are answered busy at once), and its share comes back whole, so the
// next crowd again gets exactly one.
TEST_F(ServerTest, BodiesOnSeveralThreadsShareOneBudget) {
  ServerOptions options;
  options.io_threads = 4;
  options.body_budget = 100000;
  start(options);
  constexpr int kClients = 8;
  const std::string body(60000, 'b');
  for (int crowd = 0; crowd < 2; ++crowd) {
    SCOPED_TRACE(crowd);
    std::atomic<int> busy{0};
    std::atomic<int> taken{0};
    std::atomic<int> done{0};
    std::atomic<int> other{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
      clients.emplace_back([&] {
        const int fd = connect_to(server_->port());
        if (fd < 0) {
          ++other;
          ++done;
          return;
        }
        send_all(fd, post_head(body.size()) + body.substr(0, 10));
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 1500) > 0) {
          const std::string answer = read_all(fd);
          ++(answer.starts_with("HTTP/1.0 503 Service Unavailable\r\n") ? busy : other);
          ++done;
        } else {
          // Holding the budget: the body goes on once every other one was answered.
          ++taken;
          ++done;
          for (int i = 0; i < 1000 && done < kClients; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          send_all(fd, body.substr(10));
          if (!read_all(fd).ends_with("\r\n\r\n" + body)) ++other;
        }
        ::close(fd);
      });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(busy, kClients - 1);
    EXPECT_EQ(other, 0);
  }
}

}  // namespace
}  // namespace orvane
