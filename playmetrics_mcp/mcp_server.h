// MCPServer: the Model Context Protocol tool server (JSON-RPC 2.0, one JSON
// message per line on standard input, one answer line per request on standard
// output, each flushed at once).
//
// Standard output carries protocol lines only; log lines go to the error
// stream. A message without an id (or with a null id) is a notification and
// never gets an answer, nor does a response sent by the client (logged).
// Answers with a null id: the parse error (-32700) for a line that is not
// JSON or nests deeper than MAX_NESTING, and -32600 "Invalid Request" for
// valid JSON that is neither an object nor an array. Nothing a line can hold
// stops the server: members of the wrong type get a JSON-RPC error when the
// message has an id, an over-long line is answered as a parse error. Tool
// failures are tool results with "isError".
//
// Batches (a JSON array of messages) exist only in BATCH_REVISION: once
// "initialize" agreed on it, a batch is answered by one array of the members'
// answers, in order (notifications and responses add none, a member that is
// not an object adds -32600 with a null id, "initialize" may not be batched);
// a batch of notifications only gets no line at all. An empty batch, or any
// batch under another revision or before "initialize", gets one -32600
// "Invalid Request" with a null id.
//
// Both protocol forms are served on one connection (protocol_revision.h):
// the handshake revisions after "initialize", and the stateless revision for
// any request whose params._meta names it. Read tools answer structured
// content beside the text item; no tool result carries a credential.
//
// The server makes one service client at its first tool call (so starting and
// the handshake read neither the demo file nor the network) and keeps it for
// its whole life, so one PlayMetrics session serves every call. A client that
// can't be made fails that call as a service error; the next call tries again.
// Single-threaded: one message at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "playmetrics_mcp/client.h"

namespace orvane {

extern const char* const SERVER_INSTRUCTIONS;

// The one protocol revision with JSON-RPC batches.
inline constexpr std::string_view BATCH_REVISION = "2025-03-26";

// Lines longer than this are discarded and answered as a parse error.
inline constexpr std::size_t MAX_LINE_BYTES = 32u << 20;
// Lines nesting lists and objects deeper than this are refused as a parse
// error before they are parsed.
inline constexpr std::size_t MAX_NESTING = 200;

class MCPServer {
 public:
  // The service client will be made from the environment (writes as
  // PLAYMETRICS_ENABLE_WRITES says; always allowed in demo mode).
  MCPServer();
  // Uses the given client (tests).
  explicit MCPServer(std::unique_ptr<PlayMetricsClient> client);
  ~MCPServer();

  // One input line (untrimmed, without its line end): the answer line without
  // its line end, or nullopt when none is due.
  std::optional<std::string> handle_line(std::string_view line);

  // One parsed line: the answer (an object, or an array for a batch), or
  // nullopt when none is due.
  std::optional<json> handle_message(const json& message);

  // Logs "ready (...)", then reads lines from `in_fd` and writes answers to
  // `out_fd` until end of input, a read error, or request_stop().
  void serve_forever(int in_fd = 0, int out_fd = 1);

  // The tools/call result for one tool (never throws).
  json call_tool_result(const std::string& name, const json& args);

  // Async-signal-safe: makes serve_forever return at its next read.
  static void request_stop();

 private:
  PlayMetricsClient& client();  // made on first use; throws ApiError
  std::optional<json> handle_batch(const json& batch);
  std::optional<json> handle_request(const json& message, bool in_batch);

  std::unique_ptr<PlayMetricsClient> client_;
  // A read's answer written ahead as text: the text item's string literal
  // and the structured content. The literal is kept with the one-line text it
  // was made from (`literal_of`, before any wrapping): a read answered again
  // with the same text reuses it instead of indenting and escaping it again.
  struct Written {
    std::string text;
    std::string structured;
    std::string literal_of;
  };
  // One answer line as the pieces it is written from, in order: `line` up to
  // the text item, the literal, `line`'s middle, the structured content, its
  // tail (the offsets below). Only `line` is set when nothing was written ahead.
  struct Pieces {
    std::string line;  // the answer with its placeholders (or the whole answer)
    std::size_t text_at = 0, middle_at = 0, structured_at = 0, tail_at = 0;
    bool spliced = false;
  };
  std::optional<Pieces> answer_pieces(std::string_view line);
  // Gives back the room of buffers grown past a bound by a large answer.
  void release_buffers();
  // While handle_line runs: where call_tool_result writes a read's answer
  // (the result then holds placeholders). Null otherwise.
  Written* written_ = nullptr;
  Written written_buffers_;  // what written_ points to while handle_line runs
  // The revision the last "initialize" agreed on; empty before it.
  std::string session_revision_;
};

}  // namespace orvane
