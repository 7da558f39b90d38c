#include "web/growing_body.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <string>

namespace orvane {
namespace {

namespace http = boost::beast::http;

// Feeds `body` to a GrowingBody reader in pieces of `piece` bytes, after the
// reader was told `announced` (std::nullopt: no length). Gives the body read
// and, in `moves`, how often its bytes moved to another buffer.
std::string read_through(const boost::optional<std::uint64_t>& announced, const std::string& body,
                         std::size_t piece, int& moves, std::size_t& first_capacity) {
  http::request_header<> head;
  std::string value;
  GrowingBody::reader reader(head, value);
  boost::beast::error_code ec;
  reader.init(announced, ec);
  EXPECT_FALSE(ec);
  first_capacity = value.capacity();
  moves = 0;
  const char* data = value.data();
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::size_t size = std::min(piece, body.size() - at);
    EXPECT_EQ(reader.put(boost::asio::buffer(body.data() + at, size), ec), size);
    EXPECT_FALSE(ec);
    if (value.data() != data) ++moves, data = value.data();
  }
  reader.finish(ec);
  EXPECT_FALSE(ec);
  return value;
}

// A large body announced within the bound is copied a few times while it is
// small, then lands in one buffer of the announced length; past the bound,
// or without a length, the buffer keeps doubling. Either way the first
// bytes take little memory, whatever was announced.
TEST(GrowingBody, ReservesACoveringAnnouncedLengthOnceTheBodyIsUnderWay) {
  struct Case {
    const char* name;
    boost::optional<std::uint64_t> announced;
    std::size_t body_size;
    bool reserved;  // the buffer ends at the announced length after a few moves
  };
  const Case cases[] = {
      {"a finance-sized body as announced", 2'000'000, 2'000'000, true},
      {"a small body as announced", 300, 300, true},
      {"the largest length reserved", kMaxBodyReserve, kMaxBodyReserve, true},
      // A lying length never makes the first bytes hold more.
      {"a huge announced length", std::uint64_t{1} << 40, 600'000, false},
      {"just past the bound", kMaxBodyReserve + 1, 600'000, false},
      {"no length announced", boost::none, 600'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body(c.body_size, 'x');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    int moves = 0;
    std::size_t first_capacity = 0;
    std::string read = read_through(c.announced, body, 1460, moves, first_capacity);
    EXPECT_EQ(read, body);
    EXPECT_LE(first_capacity, 64u);  // nothing before the first byte
    if (c.reserved) {
      EXPECT_EQ(read.capacity(), *c.announced);
      EXPECT_LE(moves, 5);
    } else {
      EXPECT_LE(read.capacity(), 2 * c.body_size);
      EXPECT_GT(moves, 5);
    }
  }
}

TEST(GrowingBody, FirstBytesOfALargeAnnouncedBodyStaySmall) {
  std::string body;
  grow_body_for(body, 100, 2'000'000);
  EXPECT_LT(body.capacity(), kReserveFrom);
  // More bytes than announced still arrive whole.
  int moves = 0;
  std::size_t first_capacity = 0;
  const std::string longer(50'000, 'z');
  EXPECT_EQ(read_through(std::uint64_t{1000}, longer, 1460, moves, first_capacity), longer);
}

TEST(GrowingBody, GrowthNeverPassesACoveringAnnouncedLength) {
  // Past the reservation bound the string still grows only to the length.
  std::string body;
  grow_body_for(body, 1000, kMaxBodyReserve + 10);
  EXPECT_GE(body.capacity(), 1000u);
  body.assign(kMaxBodyReserve, 'x');
  grow_body_for(body, 10, kMaxBodyReserve + 10);
  EXPECT_GE(body.capacity(), kMaxBodyReserve + 10);
  EXPECT_LT(body.capacity(), kMaxBodyReserve + 64);
}

}  // namespace
}  // namespace orvane
