// The owner of the other end of real loopback connections: this process's
// own user over IPv4, IPv6 and IPv4-mapped IPv6, another user's process
// (when the tests may switch users), a peer that has already closed, and
// lookups on several threads at once, by each lookup on its own and by the
// system's.
#include "web/peer_owner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <chrono>
#include <thread>
#include <vector>

namespace orvane {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;

// The child in the other-user test takes this id as both its group and its user. It must not be 0:
// the parent runs as root there and expects the child to be refused.
constexpr uid_t kNobody = 65534;

struct Lookup {
  const char* name;
  std::shared_ptr<const PeerOwner> owners;
};

// Built anew on each call. The order matters: the thread test picks netlink and system by index 0
// and 2.
std::vector<Lookup> lookups() {
  return {{"netlink", netlink_peer_owner()},
          {"proc", proc_peer_owner()},
          {"system", system_peer_owner()}};
}

// The accepted socket is the server's side, so its local end is `here` and its remote end is
// `peer`; the uid found is that of the client's socket.
std::optional<uid_t> owner_seen_by(const tcp::socket& accepted, const PeerOwner& owners) {
  return owners.owner(accepted.local_endpoint(), accepted.remote_endpoint());
}

TEST(PeerOwner, FindsThisUserOverEveryLoopbackForm) {
  const struct {
    const char* name;
    tcp::endpoint listen;
    ip::address connect_to;
    bool v6_only;
  } cases[] = {
      {"IPv4", {ip::make_address("127.0.0.1"), 0}, ip::make_address("127.0.0.1"), false},
      {"IPv6", {ip::make_address("::1"), 0}, ip::make_address("::1"), true},
      {"IPv4-mapped on a dual-stack listener",
       {ip::address_v6::any(), 0},
       ip::make_address("::ffff:127.0.0.1"),
       false},
      {"IPv4-mapped client of an IPv4 listener",
       {ip::make_address("127.0.0.1"), 0},
       ip::make_address("::ffff:127.0.0.1"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    tcp::acceptor acceptor(io);
    // Opened step by step because v6_only must be set after the socket exists and before it is
    // bound, and only an IPv6 socket takes the option.
    acceptor.open(c.listen.protocol());
    if (c.listen.address().is_v6()) acceptor.set_option(ip::v6_only(c.v6_only));
    acceptor.bind(c.listen);
    acceptor.listen();
    tcp::socket client(io, c.connect_to.is_v4() ? tcp::v4() : tcp::v6());
    client.connect({c.connect_to, acceptor.local_endpoint().port()});
    const tcp::socket accepted = acceptor.accept();
    for (const auto& lookup : lookups()) {
      SCOPED_TRACE(lookup.name);
      EXPECT_EQ(owner_seen_by(accepted, *lookup.owners), ::geteuid());
      EXPECT_TRUE(peer_is_this_user(accepted, *lookup.owners));
    }
  }
}

TEST(PeerOwner, FindsAnotherUsersProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {ip::make_address("127.0.0.1"), 0});
  const unsigned short port = acceptor.local_endpoint().port();
  // Keeps the child's connection open during the lookups. Nothing is written: the child's read
  // returns at end of file once the parent closes done[1], so the child must first close its own
  // copy of that end or it would wait forever.
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(done[1]);
    // The group goes first, since setgid would be refused once the user is no longer root. _exit
    // skips the exit handlers inherited from the test program.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    char byte;
    (void)!::read(done[0], &byte, 1);  // holds the socket until the parent has looked
    ::_exit(0);
  }
  ::close(done[0]);
  const tcp::socket accepted = acceptor.accept();
  for (const auto& lookup : lookups()) {
    SCOPED_TRACE(lookup.name);
    EXPECT_EQ(owner_seen_by(accepted, *lookup.owners), kNobody);
    EXPECT_FALSE(peer_is_this_user(accepted, *lookup.owners));
  }
  ::close(done[1]);
  // Stays 0 only if the child exited with code 0; a failed switch (2) or connect (3) makes it
  // nonzero.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
}

TEST(PeerOwner, PeerThatClosedIsNotFound) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  const tcp::socket accepted = acceptor.accept();
  client.close();
  // Gives the kernel time to finish the close. `accepted` stays open, so both ends can still be
  // read from it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const auto& lookup : lookups()) {
    SCOPED_TRACE(lookup.name);
    EXPECT_EQ(owner_seen_by(accepted, *lookup.owners), std::nullopt);
    EXPECT_FALSE(peer_is_this_user(accepted, *lookup.owners));
  }
}

// Lookups on several threads at once (as the server's I/O threads make them)
// each get the answer for their own connection: a live one is this user's, a
// closed one is not found.
TEST(PeerOwner, LookupsOnSeveralThreadsAtOnceEachGetTheirOwnAnswer) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {ip::make_address("127.0.0.1"), 0});
  tcp::socket live_client(io);
  live_client.connect(acceptor.local_endpoint());
  const tcp::socket live = acceptor.accept();
  tcp::socket gone_client(io);
  gone_client.connect(acceptor.local_endpoint());
  const tcp::socket gone = acceptor.accept();
  gone_client.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The list holds copies, so each lookup outlives the temporary vector it was indexed from.
  for (const auto& lookup : {lookups()[0], lookups()[2]}) {
    SCOPED_TRACE(lookup.name);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // `t` is captured by value because the loop changes it while threads run; the other locals
      // stay alive until the join.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          // Neighbouring threads start on opposite connections, so live and closed lookups
          // overlap: 800 of each among the 1600.
          const bool want_live = (i + t) % 2 == 0;
          const auto uid = owner_seen_by(want_live ? live : gone, *lookup.owners);
          if (uid != (want_live ? std::optional<uid_t>(::geteuid()) : std::nullopt)) ++wrong;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace orvane
