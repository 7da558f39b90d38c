// Strict heads: what the parser refuses before any route sees the request,
// and the lenient forms older clients send that still get through; heads
// framed as they arrive in pieces; body memory that follows what arrived.
#include "web/request_head.h"

#include <gtest/gtest.h>

#include <atomic>

#include "web/exchange.h"
#include "web/response.h"

namespace orvane {
namespace {

// Answers every request it sees with 200 and counts them.
class CountingHandler : public RequestHandler {
 public:
  // Answers from the head alone, so a POST that got this far would not have its body read.
  HeadDecision on_head(const HttpRequest&, const RequestContext&) const override {
    ++seen;
    return HeadDecision::answer_now(text_response("ok", 200));
  }
  // Mutable because on_head is const, as handlers are shared between request threads; atomic for
  // the same reason.
  mutable std::atomic<int> seen{0};
};

// Reads the three digits after "HTTP/1.1 ", which is nine characters long. An exchange without an
// answer gives 0, which matches no expected status, so a silently closed connection fails the
// case.
int status_of(const ExchangeResult& result) {
  return result.answer ? std::stoi(result.answer->substr(9, 3)) : 0;
}

TEST(RequestHead, StrictHeadsAreRefusedBeforeAnyRoute) {
  // Has no closing blank line, so each case can append headers and then end the head itself.
  const std::string ok = "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n";
  const struct {
    // `raw` is a std::string so that it can hold a NUL. The two NUL cases pass their length (12
    // and 19 bytes), because building from the literal alone would stop at the NUL.
    std::string name, raw;
    int status;  // 200: reaches the handler
  } cases[] = {
      {"plain", ok + "\r\n", 200},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200},
      {"bare LF lines", "GET / HTTP/1.1\nHost: a\n\n", 200},
      {"blank lines before the request line", "\r\n\nGET / HTTP/1.1\r\n\r\n", 200},
      {"a repeated ordinary header", ok + "Accept: a\r\nAccept: b\r\n\r\n", 200},
      {"UTF-8 in a value", ok + "X-Name: caf\xc3\xa9\r\n\r\n", 200},
      {"second Host", ok + "Host: 127.0.0.1:1\r\n\r\n", 400},
      {"second Host in another case", ok + "host: evil:1\r\n\r\n", 400},
      {"second Origin", ok + "Origin: http://a\r\nOrigin: http://b\r\n\r\n", 400},
      {"second Content-Length",
       "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", 400},
      {"second Transfer-Encoding",
       "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"second Sec-Fetch-Site",
       ok + "Sec-Fetch-Site: same-origin\r\nsec-fetch-site: cross-site\r\n\r\n", 400},
      {"Content-Length with Transfer-Encoding",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"Content-Length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"NUL in a value", ok + std::string("X-A: a\0b\r\n\r\n", 12), 400},
      {"NUL in the target", std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), 400},
      {"bare CR in a value", ok + "X-A: a\rb\r\n\r\n", 400},
      {"control character in a value", ok + "X-A: a\x01\r\n\r\n", 400},
      {"folded header", ok + "X-A: a\r\n b\r\n\r\n", 400},
      {"blank in a header name", ok + "X A: a\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"HTTP/01.1", "GET / HTTP/01.1\r\n\r\n", 400},
      {"HTTP/1.10", "GET / HTTP/1.10\r\n\r\n", 400},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", 400},
      {"lower-case version", "GET / http/1.1\r\n\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
      {"too many headers",
       "GET / HTTP/1.1\r\n" +
           [] {
             std::string many;
             // Runs from 0 to 100 inclusive, which makes 101 headers, one more than
             // kMaxHeaderLines allows.
             for (int i = 0; i <= 100; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
             return many;
           }() +
           "\r\n",
       431},
      {"head too large", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n", 431},
  };
  RequestContext context;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingHandler handler;
    const ExchangeResult result = run_exchange_on(handler, context, c.raw);
    EXPECT_EQ(status_of(result), c.status);
    // The handler is new for each case, so the count shows both that a good head arrives exactly
    // once and that a refused one never does.
    EXPECT_EQ(handler.seen, c.status == 200 ? 1 : 0);
  }
}

// Given every prefix of a head in turn (a byte per read), the scanner finds
// what a scan of that prefix from the start finds.
TEST(RequestHead, ScanningInPiecesFindsWhatOneScanFinds) {
  const struct {
    const char* name;
    std::string raw;
  } cases[] = {
      {"CRLF", "GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"},
      {"bare LF", "GET / HTTP/1.1\nHost: a\n\nbody"},
      {"mixed endings", "GET / HTTP/1.1\r\nA: 1\nB: 2\r\n\n"},
      {"blank lines before the request line", "\r\n\n\r\nGET / HTTP/1.0\r\n\r\n"},
      {"CR alone before the end", "GET / HTTP/1.1\r\nA: \r\r\n\r\n"},
      {"no end yet", "GET / HTTP/1.1\r\nHost: a\r\n"},
      {"only blank lines", "\r\n\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One scanner lives through all the prefixes and carries its position from call to call, while
    // find_head_end starts afresh each time. Any slip in the carried state shows as a difference.
    HeadScanner scanner;
    // Starts at the empty prefix and goes on past the end of the head. In the CRLF case the answer
    // is std::nullopt up to 26 bytes, then 27 for every longer prefix: the end, once found, must
    // not move when body bytes follow.
    for (std::size_t size = 0; size <= c.raw.size(); ++size) {
      const std::string_view prefix = std::string_view(c.raw).substr(0, size);
      ASSERT_EQ(scanner.scan(prefix), find_head_end(prefix)) << "after " << size << " bytes";
    }
  }
}

// A head of tens of thousands of short lines arriving a byte per read is
// framed once and refused like any other bad head.
TEST(RequestHead, HeadOfManyShortLinesReadAByteAtATime) {
  std::string lines;
  // 32000 lines of two bytes are 64000 bytes. With the 16-byte request line and the final LF the
  // first head is 64017 bytes, under the limit of 65536, so it is parsed and refused for lines
  // without a colon. The second holds the lines twice, 128016 bytes with no blank line, and is
  // refused for its size.
  for (int i = 0; i < 32000; ++i) lines += "x\n";
  const struct {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      {"ended within the limit", "GET / HTTP/1.1\r\n" + lines + "\n", 400},
      {"never ended", "GET / HTTP/1.1\r\n" + lines + lines, 431},
  };
  RequestContext context;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingHandler handler;
    std::size_t at = 0;
    // Stands in for the connection: each call appends one byte to the buffer, and false means that
    // nothing more will come. `at` lives outside the lambda so the position survives between
    // calls.
    const ExchangeResult result = run_exchange(handler, context, [&](std::string& buffer) {
      if (at == c.raw.size()) return false;
      buffer += c.raw[at++];
      return true;
    });
    EXPECT_EQ(status_of(result), c.status);
    EXPECT_EQ(handler.seen, 0);
  }
}

// The body's memory follows the bytes received, not the length announced.
TEST(RequestHead, BodyMemoryGrowsWithTheBytesReceived) {
  HeadParser head;
  ASSERT_TRUE(
      parse_request_head("POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", head).request);
  // The body parser takes over the parsed head, including the announced length, so the bytes put
  // into it from here on are body only.
  BodyParser body(std::move(head));
  // Equal to the announced length, so this body just fits.
  body.body_limit(2000000);
  boost::beast::error_code ec;
  const std::string start(100, 'x');
  body.put(boost::asio::buffer(start), ec);
  // Only 100 of 2000000 bytes have come, so a buffer of 64 KiB or more would mean memory was
  // reserved on the strength of Content-Length.
  EXPECT_LT(body.get().body().capacity(), 64u * 1024);
  // Grown piece by piece, it ends at the announced length, not past it.
  const std::string piece(50000, 'y');
  while (!body.is_done()) {
    // Taken from the body's actual size, so the last piece is cut to fit: after the first 100
    // bytes come 39 pieces of 50000, then one of 49900.
    const std::size_t left = 2000000 - body.get().body().size();
    body.put(boost::asio::buffer(piece.data(), std::min(left, piece.size())), ec);
    // need_more only says that the message is not complete yet, which is expected between pieces;
    // any other error stops the test.
    ASSERT_FALSE(ec && ec != boost::beast::http::error::need_more) << ec.message();
  }
  EXPECT_EQ(body.get().body().size(), 2000000u);
  // Growth by plain doubling would normally overshoot, so an exact capacity shows that the growth
  // is capped at the announced length.
  EXPECT_EQ(body.get().body().capacity(), 2000000u);
}

TEST(RequestHead, KeepsNamesAsSentAndValuesTrimmed) {
  HeadParser parser;
  // The target is split at the first question mark, which belongs to neither part, and "y" without
  // a value stays in the query as sent. Blanks and tabs go from both ends of the header value, but
  // the one inside "v w" stays.
  const ParsedHead parsed = parse_request_head(
      "GET /a/b?x=1&y HTTP/1.1\r\nHost: h:1\r\nX-Mixed-Case:  \t v w \t\r\n\r\n", parser);
  ASSERT_TRUE(parsed.request);
  const HttpRequest& request = *parsed.request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/a/b?x=1&y");
  EXPECT_EQ(request.path, "/a/b");
  EXPECT_EQ(request.query, "x=1&y");
  // Must stop the test on failure, since the next checks index the second header.
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[1].first, "X-Mixed-Case");
  EXPECT_EQ(request.headers[1].second, "v w");
}

}  // namespace
}  // namespace orvane
