// The PlayMetrics tool registry: sixteen named operations over the service,
// each with a description and a JSON Schema of its arguments.
//
// `tools()` is the catalogue in registration order, which is also the order
// of the tool server's list; `tool_impls()` maps each name to its operation. Both are built once on first use (thread-safe static
// initialisation) and never change afterwards, so any thread may read them.
//
// An operation takes the service client and an argument object and returns a
// JSON value. Service failures and argument errors it detects are ApiError; an
// absent required argument is a MissingArgument (tool_args.h). The registry
// does not validate arguments against the schema.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "playmetrics_mcp/client.h"

namespace orvane {

using ToolFn = std::function<json(PlayMetricsClient&, const json& args)>;

struct ToolSpec {
  std::string name;
  std::string description;  // surrounding white space trimmed
  json input_schema;        // {type, properties, required, additionalProperties}
};

// The catalogue, in registration order.
const std::vector<ToolSpec>& tools();

// Tool name -> operation.
const std::map<std::string, ToolFn>& tool_impls();

// The descriptor the tool server lists: {name, description, inputSchema}.
json tool_descriptor(const ToolSpec& tool);

// Every descriptor, in catalogue order (the "tools" of a tools/list answer).
json tool_descriptors();

// Runs the named tool with `args` (null counts as {}). Throws ApiError for an
// unknown name ("Unknown tool: <name>") or arguments that are not an object,
// and whatever the operation throws (ApiError, MissingArgument).
json call_tool(PlayMetricsClient& client, const std::string& name, const json& args);

}  // namespace orvane
