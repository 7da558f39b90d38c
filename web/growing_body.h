// GrowingBody: a Beast body type for request bodies held in a std::string
// whose memory grows as the bytes arrive. Beast's string_body reserves the
// announced Content-Length before the first body byte, so a peer that
// announces megabytes and sends nothing would hold them all; here the string
// starts small and grows geometrically with what was received, never past
// the announced length. Once a body has brought `kReserveFrom` bytes, an
// announced length of at most `kMaxBodyReserve` that covers it is reserved
// whole, so a large body is copied once, early, instead of at every
// doubling. That reservation is leased: the server takes the announced
// length from its body budget before the body starts. It costs address
// space rather than memory: large blocks are mapped (web/server.h) and a
// page is backed only once a byte lands on it.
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

// Bytes received before the announced length is reserved whole, and the
// largest announced length so reserved (a finance body is at most 2,000,000
// bytes).
inline constexpr std::size_t kReserveFrom = 64 * 1024;
inline constexpr std::uint64_t kMaxBodyReserve = 4 * 1024 * 1024;

// Makes room in `body` for `extra` more bytes: at least double the capacity
// (starting from a few kilobytes), but never beyond `announced` when that
// covers what is needed (0: no length announced); from kReserveFrom bytes
// on, all of a covering `announced` of at most kMaxBodyReserve.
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
