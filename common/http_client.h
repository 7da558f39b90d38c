// HttpTransport: the one seam through which the system sends HTTP requests to
// outside services (PlayMetrics, Firebase, the AI API).
//
// send() performs one exchange and returns the answer whatever its status:
// 3xx answers are returned as they are (never followed), error answers with
// their body. A failure to connect, send or receive (time-out included) throws
// HttpTransportError whose what() is a short reason without the URL's query,
// telling whether the request had already gone out.
//
// CurlTransport is the real one (libcurl): http and https only, no redirects,
// the given time-out for connecting and for the whole exchange, the trust store
// of SSL_CERT_FILE when that is set, and curl's cookie engine: cookies of every
// answer (errors and redirects too) are kept and sent back on matching
// requests. The jar is reachable as curl's Netscape cookie lines so callers can
// persist it. libcurl is loaded at the first exchange or jar read, not at
// construction; when it can't be, send() throws HttpTransportError("libcurl
// could not be loaded: <reason>"). A transport is used by one thread at a time.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
  int status = 0;
  HeaderList headers;  // as received, in order (names as sent by the peer)
  std::string body;

  // The first header with this name (case-insensitive), or "" when absent.
  std::string header(std::string_view name) const;
};

class HttpTransportError : public std::runtime_error {
 public:
  // `request_sent`: the failure struck after the request went out (while
  // waiting for or reading the answer); false for failures to resolve,
  // connect or set up TLS, and for a library that cannot be loaded.
  explicit HttpTransportError(const std::string& reason, bool request_sent = false)
      : std::runtime_error(reason), request_sent_(request_sent) {}
  bool request_sent() const { return request_sent_; }

 private:
  bool request_sent_;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // `method` upper case; `headers` sent in order (an empty value is sent as an
  // empty header); `body` sent when not empty or when the method is not GET/HEAD.
  virtual HttpResult send(const std::string& method, const std::string& url,
                          const HeaderList& headers, const std::string& body,
                          double timeout_seconds) = 0;

  // The cookie jar as Netscape cookie lines (curl's form: domain, tailmatch,
  // path, secure, expires, name, value separated by tabs; "#HttpOnly_" prefix).
  // Transports without a jar return nothing and ignore additions.
  virtual std::vector<std::string> cookie_lines() { return {}; }
  virtual void add_cookie_line(const std::string& /*line*/) {}
};

class CurlTransport final : public HttpTransport {
 public:
  // `cookie_engine` false: no jar at all (cookies neither kept nor sent).
  explicit CurlTransport(bool cookie_engine = true);
  // An answer body longer than `limit` bytes ends the exchange with
  // HttpTransportError (0, the default: no limit).
  void set_max_body_bytes(std::size_t limit);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  HttpResult send(const std::string& method, const std::string& url, const HeaderList& headers,
                  const std::string& body, double timeout_seconds) override;
  std::vector<std::string> cookie_lines() override;
  void add_cookie_line(const std::string& line) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The URL up to, and not including, its first "?".
std::string url_without_query(std::string_view url);

}  // namespace orvane
