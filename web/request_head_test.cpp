// Strict heads: what the parser refuses before any route sees the request,
// and the lenient forms older clients send that still get through.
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
  HeadDecision on_head(const HttpRequest&, const RequestContext&) const override {
    ++seen;
    return HeadDecision::answer_now(text_response("ok", 200));
  }
  mutable std::atomic<int> seen{0};
};

int status_of(const ExchangeResult& result) {
  return result.answer ? std::stoi(result.answer->substr(9, 3)) : 0;
}

TEST(RequestHead, StrictHeadsAreRefusedBeforeAnyRoute) {
  const std::string ok = "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n";
  const struct {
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
    EXPECT_EQ(handler.seen, c.status == 200 ? 1 : 0);
  }
}

TEST(RequestHead, KeepsNamesAsSentAndValuesTrimmed) {
  HeadParser parser;
  const ParsedHead parsed = parse_request_head(
      "GET /a/b?x=1&y HTTP/1.1\r\nHost: h:1\r\nX-Mixed-Case:  \t v w \t\r\n\r\n", parser);
  ASSERT_TRUE(parsed.request);
  const HttpRequest& request = *parsed.request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/a/b?x=1&y");
  EXPECT_EQ(request.path, "/a/b");
  EXPECT_EQ(request.query, "x=1&y");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[1].first, "X-Mixed-Case");
  EXPECT_EQ(request.headers[1].second, "v w");
}

}  // namespace
}  // namespace orvane
