// GrowingBody: a Beast body type for request bodies held in a std::string.
// An announced Content-Length of at most `kMaxBodyReserve` bytes is reserved
// once, when the body starts, so the bytes are written into one buffer and
// never copied; the server takes that length from its body budget before the
// body starts, so what is reserved is always leased. A reservation costs
// address space, not memory: large blocks are mapped (web/server.h), and a
// page is only backed once a byte lands on it, so a peer that announces
// megabytes and sends nothing holds almost nothing. A longer announced
// length, none, or bytes past it make the string grow geometrically with
// what was received, never past the announced length when that covers it.
// Used by BodyParser (web/request_head.h).
#pragma once

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane {

// The largest announced length reserved at once (a finance body is at most
// 2,000,000 bytes).
inline constexpr std::uint64_t kMaxBodyReserve = 4 * 1024 * 1024;

// Reserves `announced` bytes in the empty `body` when that is from 1 to
// kMaxBodyReserve; else leaves it as it is.
void reserve_announced(std::string& body, std::uint64_t announced);

// Makes room in `body` for `extra` more bytes: at least double the capacity
// (starting from a few kilobytes), but never beyond `announced` when that
// covers what is needed (0: no length announced).
void grow_body_for(std::string& body, std::size_t extra, std::uint64_t announced);

struct GrowingBody {
  using value_type = std::string;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      announced_ = length.value_or(0);
      reserve_announced(body_, announced_);
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t extra = 0;
      for (const auto piece : boost::beast::buffers_range_ref(buffers)) extra += piece.size();
      grow_body_for(body_, extra, announced_);
      for (const auto piece : boost::beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(piece.data()), piece.size());
      }
      ec = {};
      return extra;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    std::uint64_t announced_ = 0;
  };
};

}  // namespace orvane
