/*
 * Sorts requests into the handshake or the stateless form and builds the error object for those
 * that must be refused. request_revision checks the envelope step by step and returns at the first
 * step that settles the answer, so later checks can rely on earlier ones. One table of handshake
 * revisions feeds the fallback of negotiate_handshake, the early exit of request_revision and the
 * list reported to clients.
 */
#include "playmetrics_mcp/protocol_revision.h"

#include <algorithm>
#include <array>

#include "playmetrics_mcp/constants.h"

namespace orvane {
namespace {

// Keep the newest first: negotiate_handshake falls back to the front entry, and supported_versions
// lists them in this order.
constexpr std::array<std::string_view, 4> kHandshakeRevisions = {"2025-11-25", "2025-06-18",
                                                                 "2025-03-26", "2024-11-05"};
constexpr int kInvalidParams = -32602;

bool is_handshake_revision(std::string_view version) {
  return std::find(kHandshakeRevisions.begin(), kHandshakeRevisions.end(), version) !=
         kHandshakeRevisions.end();
}

json invalid_envelope(const std::string& why) {
  return json{{"code", kInvalidParams}, {"message", "Invalid params: the _meta envelope " + why}};
}

}  // namespace

// Built on the first call and then shared, so the returned reference stays valid between calls.
const json& supported_versions() {
  static const json versions = [] {
    json list = json::array({std::string(STATELESS_REVISION)});
    for (std::string_view v : kHandshakeRevisions) list.push_back(std::string(v));
    return list;
  }();
  return versions;
}

std::string negotiate_handshake(const json& asked) {
  if (asked.is_null()) return std::string(PROTOCOL_VERSION);
  // The type test must come first, because get_ref throws on a value that is not a string.
  if (asked.is_string() && is_handshake_revision(asked.get_ref<const std::string&>())) {
    return asked.get<std::string>();
  }
  return std::string(kHandshakeRevisions.front());
}

RequestRevision request_revision(std::string_view method, const json& params) {
  RequestRevision revision;
  // Set before the envelope is read, so the early returns below keep the stateless form even
  // without an envelope.
  if (method == "server/discover") revision.form = RequestForm::kStateless;
  const auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return revision;
  const auto version = meta->find(PROTOCOL_VERSION_META);
  if (version == meta->end()) return revision;
  if (!version->is_string()) {
    revision.error =
        invalid_envelope(std::string("has a ") + PROTOCOL_VERSION_META + " that is not a text");
    return revision;
  }
  const std::string& asked = version->get_ref<const std::string&>();
  // A handshake revision named here returns before the capabilities check, so it needs none.
  if (is_handshake_revision(asked)) return revision;
  if (asked != STATELESS_REVISION) {
    revision.error = json{{"code", UNSUPPORTED_PROTOCOL_VERSION},
                          {"message", "Unsupported protocol version: " + asked},
                          {"data", {{"supported", supported_versions()}, {"requested", asked}}}};
    return revision;
  }
  const auto capabilities = meta->find(CLIENT_CAPABILITIES_META);
  if (capabilities == meta->end() || !capabilities->is_object()) {
    revision.error = invalid_envelope(std::string("lacks the object ") + CLIENT_CAPABILITIES_META);
    return revision;
  }
  revision.form = RequestForm::kStateless;
  return revision;
}

}  // namespace orvane
