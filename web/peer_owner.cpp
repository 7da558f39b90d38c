// The netlink lookup sends one SOCK_DIAG_BY_FAMILY request without
// NLM_F_DUMP: the kernel looks the socket up by its 4-tuple (the peer's end
// as source, ours as destination) and answers with that one socket or an
// error, whatever the number of connections. A socket no process holds any
// more (closed, or in TIME_WAIT, reported with uid 0) has inode 0: it counts
// as not found, so a closed peer never passes as root.
//
// /proc/net/tcp and tcp6 print each address as the kernel's 32-bit words in
// host order ("0100007F" is 127.0.0.1 here) and the port in hex; both tables
// are compared in the IPv6 form, IPv4 addresses mapped.
#include "web/peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/fork_generation.h"
#include "common/log.h"

namespace orvane {
namespace {

namespace ip = boost::asio::ip;

using Bytes16 = ip::address_v6::bytes_type;

Bytes16 as_v6_bytes(const ip::address& address) {
  if (address.is_v4()) return ip::make_address_v6(ip::v4_mapped, address.to_v4()).to_bytes();
  return address.to_v6().to_bytes();
}

// A few netlink sockets (lanes), each opened at its first lookup and kept, so
// that a lookup needs no new descriptor (a server out of descriptors can
// still check the connections it did accept). A lookup takes the first lane
// that is free and open (or opens), so lookups on several I/O threads at once
// do not queue behind one socket; when none is, it waits for the first lane.
// Each reply is matched to its request by sequence number, and after a failed
// exchange the lane's socket is opened afresh so that no late reply is taken
// for the next one.
class NetlinkPeerOwner : public PeerOwner {
 public:
  ~NetlinkPeerOwner() override {
    for (auto& lane : lanes_) {
      if (lane.fd >= 0) ::close(lane.fd);
    }
  }

  std::optional<uid_t> owner(const TcpEndpoint& here, const TcpEndpoint& peer) const override {
    for (auto& lane : lanes_) {
      std::unique_lock hold(lane.mutex, std::try_to_lock);
      if (hold && usable(lane)) return look_up(lane, here, peer);
    }
    Lane& first = lanes_.front();
    std::lock_guard hold(first.mutex);
    if (!usable(first)) return std::nullopt;
    return look_up(first, here, peer);
  }

  // Whether a lookup has found a socket (one no process holds any more
  // included): the kernel's lookup works here, so its "not found" is an
  // answer.
  bool found_any() const { return found_any_; }

 private:
  struct Lane {
    std::mutex mutex;
    int fd = -1;                 // guarded by mutex
    unsigned opened_in = 0;      // guarded by mutex; fork_generation() at open
    std::uint32_t sequence = 0;  // guarded by mutex
    bool failed = false;         // guarded by mutex
  };

  // With the lane's mutex held: whether its socket is open, opening it when
  // it is not (or was this process's parent's).
  static bool usable(Lane& lane) {
    if (lane.fd >= 0 && lane.opened_in != fork_generation()) {
      ::close(lane.fd);  // a forked child's copy: its replies could go to either process
      lane.fd = -1;
    }
    if (lane.fd >= 0) return true;
    lane.fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (lane.fd < 0) return false;
    lane.opened_in = fork_generation();
    // The kernel answers while the request is sent; the bound only guards
    // against a kernel that never does.
    timeval limit{1, 0};
    ::setsockopt(lane.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return true;
  }

  // With the lane's mutex held and its socket open.
  std::optional<uid_t> look_up(Lane& lane, const TcpEndpoint& here, const TcpEndpoint& peer) const {
    auto uid = ask(lane, here, peer);
    if (!uid && lane.failed) {
      ::close(lane.fd);
      lane.fd = -1;
    }
    return uid;
  }

  // The answer of one exchange; `failed` tells a broken exchange from a
  // socket that was not found.
  std::optional<uid_t> ask(Lane& lane, const TcpEndpoint& here, const TcpEndpoint& peer) const {
    lane.failed = true;
    struct {
      nlmsghdr header;
      inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++lane.sequence;
    const bool v4 = peer.address().is_v4() && here.address().is_v4();
    request.body.sdiag_family = v4 ? AF_INET : AF_INET6;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    inet_diag_sockid& id = request.body.id;
    id.idiag_sport = htons(peer.port());
    id.idiag_dport = htons(here.port());
    if (v4) {
      const auto source = peer.address().to_v4().to_bytes();
      const auto destination = here.address().to_v4().to_bytes();
      std::memcpy(id.idiag_src, source.data(), source.size());
      std::memcpy(id.idiag_dst, destination.data(), destination.size());
    } else {
      const Bytes16 source = as_v6_bytes(peer.address());
      const Bytes16 destination = as_v6_bytes(here.address());
      std::memcpy(id.idiag_src, source.data(), source.size());
      std::memcpy(id.idiag_dst, destination.data(), destination.size());
    }
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(lane.fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
      return std::nullopt;
    }

    alignas(nlmsghdr) std::array<char, 8192> reply;
    for (int attempt = 0; attempt < 4; ++attempt) {
      const ssize_t got = ::recv(lane.fd, reply.data(), reply.size(), 0);
      if (got <= 0) return std::nullopt;
      auto length = static_cast<unsigned>(got);
      auto* message = reinterpret_cast<nlmsghdr*>(reply.data());
      if (!NLMSG_OK(message, length)) return std::nullopt;
      if (message->nlmsg_seq != request.header.nlmsg_seq) continue;  // a late reply
      lane.failed = false;
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // not found
      if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      if (found->id.idiag_sport != id.idiag_sport || found->id.idiag_dport != id.idiag_dport) {
        return std::nullopt;
      }
      // Even a peer that closed first (as the first connection of a run may
      // be) shows that the kernel's lookup works: no table reading after it.
      found_any_ = true;
      if (found->idiag_inode == 0) return std::nullopt;
      return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
  }

  static constexpr std::size_t kLanes = 4;
  mutable std::array<Lane, kLanes> lanes_;
  mutable std::atomic<bool> found_any_{false};
};

std::string read_text(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProcPeerOwner : public PeerOwner {
 public:
  std::optional<uid_t> owner(const TcpEndpoint& here, const TcpEndpoint& peer) const override {
    // The other end's socket is the one whose own end is `peer`.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      if (auto uid = owner_in_proc_table(read_text(table), peer, here)) return uid;
    }
    return std::nullopt;
  }
};

class SystemPeerOwner : public PeerOwner {
 public:
  std::optional<uid_t> owner(const TcpEndpoint& here, const TcpEndpoint& peer) const override {
    if (auto uid = netlink_.owner(here, peer)) return uid;
    // Reading the tables costs time in step with every TCP socket of the
    // system (tens of milliseconds with thousands): only while netlink has
    // never worked, not for each peer that closed early.
    if (netlink_.found_any()) return std::nullopt;
    return proc_.owner(here, peer);
  }

 private:
  NetlinkPeerOwner netlink_;
  ProcPeerOwner proc_;
};

template <typename Number>
bool parse_hex(std::string_view text, Number& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" (or 32 hex digits before the colon) in the IPv6 form.
std::optional<std::pair<Bytes16, unsigned short>> parse_proc_end(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hex = text.substr(0, colon);
  unsigned short port = 0;
  if (!parse_hex(text.substr(colon + 1), port)) return std::nullopt;
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::array<unsigned char, 16> raw{};
  for (std::size_t word = 0; word < hex.size() / 8; ++word) {
    std::uint32_t value = 0;
    if (!parse_hex(hex.substr(8 * word, 8), value)) return std::nullopt;
    std::memcpy(raw.data() + 4 * word, &value, 4);
  }
  if (hex.size() == 8) {
    const ip::address_v4::bytes_type v4{raw[0], raw[1], raw[2], raw[3]};
    return std::pair{as_v6_bytes(ip::address_v4(v4)), port};
  }
  Bytes16 v6;
  std::memcpy(v6.data(), raw.data(), v6.size());
  return std::pair{v6, port};
}

}  // namespace

std::shared_ptr<const PeerOwner> system_peer_owner() {
  static const auto owners = std::make_shared<const SystemPeerOwner>();
  return owners;
}

std::shared_ptr<const PeerOwner> netlink_peer_owner() {
  return std::make_shared<const NetlinkPeerOwner>();
}

std::shared_ptr<const PeerOwner> proc_peer_owner() {
  return std::make_shared<const ProcPeerOwner>();
}

std::optional<uid_t> owner_in_proc_table(std::string_view table, const TcpEndpoint& local,
                                         const TcpEndpoint& remote) {
  const std::pair wanted_local{as_v6_bytes(local.address()), local.port()};
  const std::pair wanted_remote{as_v6_bytes(remote.address()), remote.port()};
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> field;
    for (std::string word; field.size() < 10 && fields >> word;) field.push_back(word);
    if (field.size() < 10) continue;
    if (parse_proc_end(field[1]) != wanted_local || parse_proc_end(field[2]) != wanted_remote) {
      continue;
    }
    uid_t uid = 0;
    const std::string_view uid_text = field[7];
    const auto [end, ec] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
    if (ec != std::errc() || end != uid_text.data() + uid_text.size()) continue;
    if (field[9] == "0") continue;  // no process holds it any more
    return uid;
  }
  return std::nullopt;
}

bool peer_is_this_user(const TcpEndpoint& here, const TcpEndpoint& peer, const PeerOwner& owners) {
  const auto uid = owners.owner(here, peer);
  if (!uid) {
    debug("could not tell which user owns the connection from port", peer.port(),
          "- closed unanswered");
    return false;
  }
  return *uid == ::geteuid();
}

bool peer_is_this_user(const boost::asio::ip::tcp::socket& socket, const PeerOwner& owners) {
  boost::system::error_code local_ec;
  boost::system::error_code remote_ec;
  const TcpEndpoint here = socket.local_endpoint(local_ec);
  const TcpEndpoint peer = socket.remote_endpoint(remote_ec);
  if (local_ec || remote_ec) {
    debug("could not tell which user owns the connection from port", peer.port(),
          "- closed unanswered");
    return false;
  }
  return peer_is_this_user(here, peer, owners);
}

}  // namespace orvane
