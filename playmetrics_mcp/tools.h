// The PlayMetrics tool registry: sixteen named operations over the service,
// each with a title, a description, a JSON Schema of its arguments, the hints
// a client shows (read or live write) and, for the reads, a JSON Schema of
// the structured answer.
//
// `tools()` is the catalogue in registration order, which is also the order
// of the tool server's list; `tool_impls()` maps each name to its operation.
// Both are built once on first use (thread-safe static
// initialisation) and never change afterwards, so any thread may read them.
//
// An operation takes the service client and an argument object and returns a
// JSON value. Service failures and argument errors it detects are ApiError; an
// absent required argument is a MissingArgument (tool_args.h). The registry
// does not validate arguments against the schema.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tool_registry.h"

namespace orvane {

// The catalogue, in registration order.
const std::vector<ToolEntry>& tools();

// The catalogue entry of `name`, or nullptr when no tool has that name.
const ToolEntry* find_tool(std::string_view name);

// Tool name -> operation.
const std::map<std::string, ToolFn>& tool_impls();

// The descriptor the tool server lists: {name, title, description,
// inputSchema, outputSchema (reads only), annotations}.
json tool_descriptor(const ToolEntry& tool);

// The structured form of a read's answer: the answer itself when it is an
// object, else {"result": answer} (a structured answer is always an object).
json structured_answer(json answer);

// Every descriptor, in catalogue order (the "tools" of a tools/list answer).
json tool_descriptors();

// Runs the named tool with `args` (null counts as {}). Throws ApiError for an
// unknown name ("Unknown tool: <name>") or arguments that are not an object,
// and whatever the operation throws (ApiError, MissingArgument).
json call_tool(PlayMetricsClient& client, const std::string& name, const json& args);

// Writes the answer of the tool `tool` to `args` (null counts as {}) in its one-line
// text form, with every credential hidden (credential_filter.h): the bytes of
// dumps_line of call_tool's value after hide_credentials. Throws what
// call_tool throws; `out` then holds a partial text.
void write_tool_answer(PlayMetricsClient& client, const ToolEntry& tool, const json& args,
                       std::string& out);

}  // namespace orvane
