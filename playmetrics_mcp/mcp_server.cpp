// The tool server's message handling and its line loop. Methods are one
// table from name to handler; the loop reads raw bytes with read(2) so that
// any byte sequence, any line length and a closed input are handled without
// stream state, and writes each answer line with one write loop.
#include "playmetrics_mcp/mcp_server.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <vector>

#include "common/error_name.h"
#include "common/json_util.h"
#include "common/log.h"
#include "common/text.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/constants.h"
#include "playmetrics_mcp/credential_filter.h"
#include "playmetrics_mcp/protocol_revision.h"
#include "playmetrics_mcp/tools.h"

namespace orvane {

const char* const SERVER_INSTRUCTIONS =
    "PlayMetrics coach/team-manager data. Start with list_teams for team ids, then get_roster / "
    "list_events / get_attendance / list_messages (+ get_message_bodies). Any read tool accepts "
    "raw=true for the unmodified payload. Write tools (set_availability, send_message, "
    "update_event) only work when the server was started with PLAYMETRICS_ENABLE_WRITES=1; "
    "always confirm the change with the user before calling one.";

namespace {

volatile std::sig_atomic_t g_stop = 0;

// JSON-RPC error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

json answer(const json& id, const char* kind, json payload) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {kind, std::move(payload)}};
}

json error_answer(const json& id, int code, const std::string& message) {
  return answer(id, "error", {{"code", code}, {"message", message}});
}

json text_result(const std::string& text, bool is_error) {
  json result = {{"content", json::array({{{"type", "text"}, {"text", text}}})}};
  if (is_error) result["isError"] = true;
  return result;
}

std::string text_form(const json& value) {
  return value.is_string() ? value.get<std::string>() : dumps_line(value);
}

// Writes all of `parts`, in order, with as few writes as the output takes;
// false when the output is gone.
bool write_all(int fd, std::initializer_list<std::string_view> parts) {
  constexpr std::size_t kInPlace = 8;  // more parts than this go to the heap
  iovec in_place[kInPlace];
  std::vector<iovec> more;
  iovec* iov = in_place;
  if (parts.size() > kInPlace) {
    more.resize(parts.size());
    iov = more.data();
  }
  std::size_t count = 0;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    iov[count++] = iovec{const_cast<char*>(part.data()), part.size()};
  }
  iovec* next = iov;
  while (count > 0) {
    const ssize_t n = ::writev(fd, next, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return true;
}

// A pipe on the output is enlarged once, as far as the system allows, so a
// large answer line goes out in a few writes instead of one per 64 KiB the
// reader drains. Best effort: a refusal, or an output that is no pipe, keeps
// what there is.
void enlarge_pipe(int fd) {
  const int current = ::fcntl(fd, F_GETPIPE_SZ);
  if (current < 0) return;  // not a pipe
  long most = 0;
  if (FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
    if (std::fscanf(limit, "%ld", &most) != 1) most = 0;
    std::fclose(limit);
  }
  constexpr long kWanted = 4L << 20;  // room for the largest answers of a 10x store
  const long size = std::min(most, kWanted);
  if (size > current) (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
}

// Stand in the answer for the text item and the structured content of a
// read written ahead (handle_line).
const char* const kTextPlaceholder = "\x01text\x01";
const char* const kStructuredPlaceholder = "\x01structuredContent\x01";

struct Request {
  const json& id;
  const json& params;  // always an object
};

}  // namespace

MCPServer::MCPServer() = default;

MCPServer::MCPServer(std::unique_ptr<PlayMetricsClient> client) : client_(std::move(client)) {}

MCPServer::~MCPServer() = default;

void MCPServer::request_stop() { g_stop = 1; }

PlayMetricsClient& MCPServer::client() {
  if (!client_) client_ = std::make_unique<PlayMetricsClient>();
  return *client_;
}

json MCPServer::call_tool_result(const std::string& name, const json& args) {
  const ToolEntry* tool = find_tool(name);
  if (tool == nullptr) return text_result("Unknown tool: " + name, true);
  try {
    if (tool->output_schema.is_null()) {
      json value = call_tool(client(), name, args);
      hide_credentials(value);
      return text_result(dumps_tool(value), false);
    }
    if (written_ != nullptr) {
      // The answer is written once, as its one-line text: that text is the
      // structured content, and re-indented it is the text item.
      std::string& line = written_->structured;
      line.clear();
      try {
        write_tool_answer(client(), *tool, args, line);
      } catch (...) {
        line.clear();  // a partial text is no answer to splice
        throw;
      }
      if (written_->text.empty() || line != written_->literal_of) {
        written_->literal_of.clear();
        written_->text.clear();
        // The literal is the line indented, its quotes escaped: room for
        // twice the line saves the growth steps (untouched room costs no
        // pages).
        written_->text.reserve(2 * line.size() + 16);
        append_indented_literal(written_->text, line, 2);
        written_->literal_of.assign(line);
      }
      if (line.front() != '{') {
        line.insert(0, "{\"result\": ");
        line += '}';
      }
      json result = text_result(kTextPlaceholder, false);
      result["structuredContent"] = kStructuredPlaceholder;
      return result;
    }
    json value = call_tool(client(), name, args);
    hide_credentials(value);
    // Both forms of a read's answer come from one walk of the value: the
    // one-line form is the structured content, re-indented it is the text.
    json result = text_result(indent_line_form(dumps_line(value), 2), false);
    result["structuredContent"] = structured_answer(std::move(value));
    return result;
  } catch (const ApiError& e) {
    return text_result(std::string("PlayMetrics API error: ") + e.what(), true);
  } catch (const std::exception& e) {
    const std::string kind = error_type_name(e);
    debug("tool " + name + " crashed: " + kind + ": " + e.what());
    return text_result(kind + ": " + e.what(), true);
  } catch (...) {
    debug("tool " + name + " crashed: unknown error");
    return text_result("Exception: unknown error", true);
  }
}

namespace {

using Handler = std::function<json(MCPServer&, const Request&)>;

struct Method {
  Handler handler;
  bool stateless;  // served in the stateless form too
  bool cacheable;  // its stateless result carries the cache members
};

json empty_lists(MCPServer&, const Request&) {
  return json{{"resources", json::array()}, {"prompts", json::array()}};
}

json server_info() {
  return json{{"name", std::string(SERVER_NAME)}, {"version", std::string(SERVER_VERSION)}};
}

json capabilities() { return json{{"tools", {{"listChanged", false}}}}; }

// The method table: name -> handler and the forms that serve it.
const std::map<std::string, Method, std::less<>>& methods() {
  static const std::map<std::string, Method, std::less<>> table = {
      {"initialize",
       {[](MCPServer&, const Request& r) {
          const auto v = r.params.find("protocolVersion");
          return json{{"protocolVersion", negotiate_handshake(v == r.params.end() ? json() : *v)},
                      {"capabilities", capabilities()},
                      {"serverInfo", server_info()},
                      {"instructions", SERVER_INSTRUCTIONS}};
        },
        false, false}},
      {"server/discover",
       {[](MCPServer&, const Request&) {
          return json{{"supportedVersions", supported_versions()},
                      {"capabilities", capabilities()},
                      {"instructions", SERVER_INSTRUCTIONS}};
        },
        true, true}},
      {"ping", {[](MCPServer&, const Request&) { return json::object(); }, false, false}},
      {"tools/list",
       {[](MCPServer&, const Request&) {
          static const json list = {{"tools", tool_descriptors()}};
          return list;
        },
        true, true}},
      {"tools/call",
       {[](MCPServer& server, const Request& r) {
          const auto name_it = r.params.find("name");
          const std::string name = name_it == r.params.end() ? "" : text_form(*name_it);
          if (name_it == r.params.end() || !name_it->is_string()) {
            return text_result("Unknown tool: " + name, true);
          }
          static const json no_arguments = json::object();
          const json* args = &no_arguments;
          if (const auto a = r.params.find("arguments"); a != r.params.end() && !a->is_null()) {
            if (!a->is_object()) return text_result("Invalid arguments: expected an object", true);
            args = &*a;
          }
          return server.call_tool_result(name, *args);
        },
        true, false}},
      {"resources/list", {empty_lists, true, true}},
      {"prompts/list", {empty_lists, true, true}},
  };
  return table;
}

// A result in the stateless form: its kind, the cache members of a list
// (the lists may change between runs, so nothing is cached), the server's
// identity.
json stateless_result(json result, const Method& method) {
  result["resultType"] = "complete";
  if (method.cacheable) {
    result["ttlMs"] = 0;
    result["cacheScope"] = "private";
  }
  result["_meta"] = {{SERVER_INFO_META, server_info()}};
  return result;
}

bool has_member(const json& object, const char* key) { return object.find(key) != object.end(); }

}  // namespace

std::optional<json> MCPServer::handle_message(const json& message) {
  if (message.is_array()) return handle_batch(message);
  return handle_request(message, false);
}

std::optional<json> MCPServer::handle_batch(const json& batch) {
  if (session_revision_ != BATCH_REVISION || batch.empty()) {
    return error_answer(nullptr, kInvalidRequest, "Invalid Request");
  }
  // Each member's structured content goes inline: the splice of handle_line
  // is made for one answer.
  Written* const sink = written_;
  written_ = nullptr;
  json answers = json::array();
  for (const json& member : batch) {
    if (auto reply = handle_request(member, true)) answers.push_back(std::move(*reply));
  }
  written_ = sink;
  if (answers.empty()) return std::nullopt;  // notifications and responses only
  return answers;
}

std::optional<json> MCPServer::handle_request(const json& message, bool in_batch) {
  if (!message.is_object()) return error_answer(nullptr, kInvalidRequest, "Invalid Request");
  const auto method_it = message.find("method");
  if (method_it == message.end() &&
      (has_member(message, "result") || has_member(message, "error"))) {
    // The server sends no requests, so a response can only be a client's
    // mistake; answering it would start a loop between two peers.
    log("ignored a response from the client (the server sends no requests)");
    return std::nullopt;
  }
  const auto id_it = message.find("id");
  const bool has_id = id_it != message.end() && !id_it->is_null();
  const std::string_view method = method_it != message.end() && method_it->is_string()
                                      ? std::string_view(method_it->get_ref<const std::string&>())
                                      : std::string_view();
  if (method == "notifications/initialized" || method == "initialized") return std::nullopt;
  if (!has_id) return std::nullopt;  // notifications are never answered (nor run)
  const json& id = *id_it;
  if (method_it == message.end() || !method_it->is_string()) {
    return error_answer(id, kInvalidRequest, "Invalid Request: method must be a string");
  }
  if (in_batch && method == "initialize") {
    return error_answer(id, kInvalidRequest, "Invalid Request: initialize cannot be batched");
  }

  static const json no_params = json::object();
  const json* params = &no_params;
  if (const auto p = message.find("params"); p != message.end() && !p->is_null()) {
    if (!p->is_object()) {
      return error_answer(id, kInvalidParams, "Invalid params: params must be an object");
    }
    params = &*p;
  }

  RequestRevision revision = request_revision(method, *params);
  if (revision.error) return answer(id, "error", std::move(*revision.error));
  const bool stateless = revision.form == RequestForm::kStateless;

  const auto entry = methods().find(method);
  if (entry == methods().end() || (stateless && !entry->second.stateless)) {
    return error_answer(id, kMethodNotFound, "Method not found: " + std::string(method));
  }
  try {
    json result = entry->second.handler(*this, Request{id, *params});
    if (method == "initialize") session_revision_ = result["protocolVersion"].get<std::string>();
    if (stateless) result = stateless_result(std::move(result), entry->second);
    return answer(id, "result", std::move(result));
  } catch (const std::exception& e) {
    log("internal error in " + std::string(method) + ": " + describe_error(e));
    return error_answer(id, kInternalError, "Internal error");
  }
}

std::optional<MCPServer::Pieces> MCPServer::answer_pieces(std::string_view line) {
  const std::string_view text = trim(line);
  if (text.empty()) return std::nullopt;
  if (json_text_deeper_than(text, MAX_NESTING)) {
    log("refused a line nested deeper than " + std::to_string(MAX_NESTING) + " levels");
    return Pieces{dumps_line(error_answer(nullptr, kParseError, "Parse error"))};
  }
  const json message = try_parse_json(text);
  if (message.is_discarded()) {
    return Pieces{dumps_line(error_answer(nullptr, kParseError, "Parse error"))};
  }
  // A read's answer is written once, by call_tool_result, and its two forms
  // stand in the answer line where their placeholders are. Nothing the
  // client sends comes after them, so the last matches are the ones.
  // The buffers keep their room from call to call (up to a bound, see
  // release_buffers), so a large answer does not grow them again every time.
  Written& written = written_buffers_;
  written.structured.clear();
  written_ = &written;
  auto reply = handle_message(message);
  written_ = nullptr;
  if (!reply) return std::nullopt;
  Pieces pieces{dumps_line(*reply)};
  if (written.structured.empty()) return pieces;
  static const std::string text_placeholder = dumps_line(kTextPlaceholder);
  static const std::string structured_placeholder = dumps_line(kStructuredPlaceholder);
  const std::string& out = pieces.line;
  const std::size_t structured_at = out.rfind(structured_placeholder);
  if (structured_at == std::string::npos) return pieces;
  const std::size_t text_at = out.rfind(text_placeholder, structured_at);
  if (text_at == std::string::npos) return pieces;
  pieces.text_at = text_at;
  pieces.middle_at = text_at + text_placeholder.size();
  pieces.structured_at = structured_at;
  pieces.tail_at = structured_at + structured_placeholder.size();
  pieces.spliced = true;
  return pieces;
}

void MCPServer::release_buffers() {
  constexpr std::size_t kKeep = std::size_t{8} << 20;
  Written& buffers = written_buffers_;
  if (buffers.text.capacity() > kKeep || buffers.literal_of.capacity() > kKeep) {
    std::string().swap(buffers.text);
    std::string().swap(buffers.literal_of);
  }
  if (buffers.structured.capacity() > kKeep) std::string().swap(buffers.structured);
}

std::optional<std::string> MCPServer::handle_line(std::string_view line) {
  struct Release {
    MCPServer& server;
    ~Release() { server.release_buffers(); }
  } release{*this};
  auto pieces = answer_pieces(line);
  if (!pieces) return std::nullopt;
  if (!pieces->spliced) return std::move(pieces->line);
  const std::string& out = pieces->line;
  const Written& written = written_buffers_;
  std::string spliced;
  spliced.reserve(out.size() + written.text.size() + written.structured.size());
  spliced.append(out, 0, pieces->text_at);
  spliced += written.text;
  spliced.append(out, pieces->middle_at, pieces->structured_at - pieces->middle_at);
  spliced += written.structured;
  spliced.append(out, pieces->tail_at);
  return spliced;
}

void MCPServer::serve_forever(int in_fd, int out_fd) {
  log("ready (" + std::to_string(tools().size()) + " tools, writes " +
      ((client_ ? client_->enable_writes() : PlayMetricsClient::environment_allows_writes())
           ? "ENABLED"
           : "disabled") +
      ")");
  enlarge_pipe(out_fd);
  bool output_open = true;
  // An answer goes out from its pieces with one gathering write loop: a
  // large answer is not copied into one line first.
  const auto emit_pieces = [&](std::initializer_list<std::string_view> parts) {
    if (!output_open) return;
    if (!write_all(out_fd, parts)) {
      output_open = false;
      log("standard output closed; answers are dropped");
    }
  };
  const auto emit_line = [&](std::string_view line) {
    struct Release {
      MCPServer& server;
      ~Release() { server.release_buffers(); }
    } release{*this};
    const auto pieces = answer_pieces(line);
    if (!pieces) return;
    const std::string_view out = pieces->line;
    if (!pieces->spliced) return emit_pieces({out, "\n"});
    const Written& written = written_buffers_;
    emit_pieces({out.substr(0, pieces->text_at), written.text,
                 out.substr(pieces->middle_at, pieces->structured_at - pieces->middle_at),
                 written.structured, out.substr(pieces->tail_at), "\n"});
  };
  const std::string parse_error = dumps_line(error_answer(nullptr, kParseError, "Parse error"));

  std::string buffer;
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no line end
  bool discarding = false;  // inside an over-long line
  std::string chunk(1 << 16, '\0');
  while (!g_stop) {
    const ssize_t n = ::read(in_fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', std::max(scanned, start))) != std::string::npos;
         start = end + 1) {
      if (discarding) {
        discarding = false;
        emit_pieces({parse_error, "\n"});
      } else {
        emit_line(std::string_view(buffer).substr(start, end - start));
      }
    }
    buffer.erase(0, start);
    scanned = buffer.size();
    if (buffer.size() > MAX_LINE_BYTES) {
      if (!discarding)
        log("discarding an input line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
      discarding = true;
      buffer.clear();
      scanned = 0;
    }
  }
  if (!g_stop) {
    if (discarding) {
      emit_pieces({parse_error, "\n"});
    } else if (!buffer.empty()) {
      emit_line(buffer);  // a last line without its line end
    }
  }
}

}  // namespace orvane
