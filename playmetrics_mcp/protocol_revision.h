// The protocol revisions the tool server speaks and how a request picks one.
//
// Two forms live side by side on one connection. The handshake revisions
// (2024-11-05 to 2025-11-25) start with "initialize", which agrees on one of
// them. The stateless revision (2026-07-28) has no handshake: each request
// carries the envelope params._meta with the protocol version and the
// client's capabilities, "server/discover" tells what the server speaks, and
// every result says its kind ("resultType") and the server's identity.
// Pure functions over the request; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace orvane {

inline constexpr std::string_view STATELESS_REVISION = "2026-07-28";
inline constexpr const char* PROTOCOL_VERSION_META = "io.modelcontextprotocol/protocolVersion";
inline constexpr const char* CLIENT_CAPABILITIES_META =
    "io.modelcontextprotocol/clientCapabilities";
inline constexpr const char* SERVER_INFO_META = "io.modelcontextprotocol/serverInfo";
// JSON-RPC error code of the stateless revision for a version it can't serve.
inline constexpr int UNSUPPORTED_PROTOCOL_VERSION = -32022;

// Every revision served, newest first: the stateless one, then the handshake ones.
const json& supported_versions();

// The version "initialize" answers: the asked one when it is a handshake
// revision the server speaks; the newest handshake revision for any other
// asked value; PROTOCOL_VERSION when none is asked (absent or null).
std::string negotiate_handshake(const json& asked);

enum class RequestForm { kHandshake, kStateless };

struct RequestRevision {
  RequestForm form = RequestForm::kHandshake;
  // Set when the request must be refused: a JSON-RPC error object {code,
  // message[, data]}.
  std::optional<json> error;
};

// How to serve a request with this method and params (an object). Requests
// whose envelope names the stateless revision are served in its form; one
// naming any other version that is not a handshake revision is refused with
// UNSUPPORTED_PROTOCOL_VERSION (data: {supported, requested}); an envelope
// without the client's capabilities, or a version that is not a text, is
// refused as invalid params (-32602). "server/discover" is always answered
// in the stateless form. Everything else is a handshake-form request.
RequestRevision request_revision(std::string_view method, const json& params);

}  // namespace orvane
