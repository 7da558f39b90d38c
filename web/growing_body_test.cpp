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

TEST(GrowingBody, ReservesTheAnnouncedLengthOnceWithinTheBound) {
  struct Case {
    const char* name;
    boost::optional<std::uint64_t> announced;
    std::size_t body_size;
    bool reserved;     // the announced length is the first capacity
    bool never_moves;  // the bytes are written into one buffer
  };
  const Case cases[] = {
      {"a finance-sized body as announced", 2'000'000, 2'000'000, true, true},
      {"a small body as announced", 300, 300, true, true},
      {"the largest length reserved", kMaxBodyReserve, 100, true, true},
      // A lying length beyond the bound reserves nothing up front.
      {"a huge announced length, a small body", std::uint64_t{1} << 40, 5'000, false, false},
      {"just past the bound", kMaxBodyReserve + 1, 10'000, false, false},
      {"no length announced", boost::none, 100'000, false, false},
      // More bytes than announced still arrive whole.
      {"a body longer than announced", 1'000, 50'000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body(c.body_size, 'x');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    int moves = 0;
    std::size_t first_capacity = 0;
    EXPECT_EQ(read_through(c.announced, body, 1460, moves, first_capacity), body);
    if (c.reserved) {
      EXPECT_GE(first_capacity, *c.announced);
      EXPECT_LT(first_capacity, *c.announced + 64);
    } else {
      EXPECT_LT(first_capacity, 64u);
    }
    EXPECT_EQ(moves == 0, c.never_moves) << moves << " moves";
  }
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
