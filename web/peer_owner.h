// PeerOwner: which user owns the other end of a loopback TCP connection, so
// the server can serve only the programs of the user it runs as. Another
// account on the same computer reaches 127.0.0.1 just as well.
//
// `owner` takes the connection's two ends as this side sees them and gives
// the uid of the socket at the other end, or std::nullopt when no live socket
// matches (it was closed meanwhile, or the system cannot tell): callers
// refuse the connection then. The system's lookup asks the kernel's socket
// diagnostics over netlink (one exact lookup by the 4-tuple, a few
// microseconds) and, while netlink has never found a socket in this process
// (not available here), reads /proc/net/tcp and /proc/net/tcp6. IPv4, IPv6 and
// IPv4-mapped IPv6 ends are all found. Thread-safe.
#pragma once

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string_view>

namespace orvane {

using TcpEndpoint = boost::asio::ip::tcp::endpoint;

class PeerOwner {
 public:
  virtual ~PeerOwner() = default;
  // `here`: this side's address and port; `peer`: the other side's.
  virtual std::optional<uid_t> owner(const TcpEndpoint& here, const TcpEndpoint& peer) const = 0;
};

// Netlink first, then /proc (shared; lives for the whole process).
std::shared_ptr<const PeerOwner> system_peer_owner();
// Each lookup on its own (for tests).
std::shared_ptr<const PeerOwner> netlink_peer_owner();
std::shared_ptr<const PeerOwner> proc_peer_owner();

// The uid of the socket in `table` (the text of /proc/net/tcp or tcp6)
// whose own end is `local` and whose other end is `remote`, when that
// socket is still held open by a process.
std::optional<uid_t> owner_in_proc_table(std::string_view table, const TcpEndpoint& local,
                                         const TcpEndpoint& remote);

// Whether the other end of `socket` belongs to this process's effective
// user: one lookup; a failed lookup counts as another user's and writes one
// debug line.
bool peer_is_this_user(const boost::asio::ip::tcp::socket& socket, const PeerOwner& owners);
// The same from the connection's two ends (`here`: this side's, `peer`: the
// other side's, as accept gave it), without asking the socket.
bool peer_is_this_user(const TcpEndpoint& here, const TcpEndpoint& peer, const PeerOwner& owners);

}  // namespace orvane
