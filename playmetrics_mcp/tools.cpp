// The tool catalogue: each tool file registers its tools, with their
// schemas, in catalogue order (team, calendar, messages, writes).
#include "playmetrics_mcp/tools.h"

#include <utility>

#include "playmetrics_mcp/credential_filter.h"
#include "playmetrics_mcp/tool_calendar.h"
#include "playmetrics_mcp/tool_messages.h"
#include "playmetrics_mcp/tool_registry.h"
#include "playmetrics_mcp/tool_team.h"
#include "playmetrics_mcp/tool_writes.h"

namespace orvane {
namespace {

// The order of these calls fixes the positions in the catalogue, and with them the listed order
// that the tests compare. A tool file that is not called here has no tools in the catalogue.
Registry build_registry() {
  Registry registry;
  register_team_tools(registry);
  register_calendar_tools(registry);
  register_message_tools(registry);
  register_write_tools(registry);
  return registry;
}

const Registry& registry() {
  // Built on the first call and const from then on, so the references and entry pointers handed
  // out below stay valid until the program ends.
  static const Registry kRegistry = build_registry();
  return kRegistry;
}

}  // namespace

const std::vector<ToolEntry>& tools() { return registry().catalogue; }

const ToolEntry* find_tool(std::string_view name) {
  const Registry& r = registry();
  const auto it = r.index.find(name);
  // The index maps a name to a position in the catalogue, so the pointer refers to the stored
  // entry and not to a copy.
  return it == r.index.end() ? nullptr : &r.catalogue[it->second];
}

const std::map<std::string, ToolFn>& tool_impls() { return registry().impls; }

json tool_descriptor(const ToolEntry& tool) {
  json descriptor = {{"name", tool.name},
                     {"title", tool.title},
                     {"description", tool.description},
                     {"inputSchema", tool.input_schema}};
  // Added between inputSchema and annotations, because the order of the keys is part of the listed
  // text. Writes have a null schema here and get no such key.
  if (!tool.output_schema.is_null()) descriptor["outputSchema"] = tool.output_schema;
  descriptor["annotations"] = tool.annotations;
  return descriptor;
}

json structured_answer(json answer) {
  if (answer.is_object()) return answer;
  return json{{"result", std::move(answer)}};
}

json tool_descriptors() {
  json list = json::array();
  for (const ToolEntry& tool : tools()) list.push_back(tool_descriptor(tool));
  return list;
}

namespace {

// A tool's arguments: an object, {} for none; anything else is refused.
const json& checked_args(const json& args) {
  // Static because a reference to it is returned; an ordinary local would be gone by the time the
  // tool reads it.
  static const json none = json::object();
  if (!args.is_null() && !args.is_object()) throw ApiError("Tool arguments must be an object.");
  return args.is_null() ? none : args;
}

}  // namespace

json call_tool(PlayMetricsClient& client, const std::string& name, const json& args) {
  auto it = tool_impls().find(name);
  if (it == tool_impls().end()) throw ApiError("Unknown tool: " + name);
  return it->second(client, checked_args(args));
}

void write_tool_answer(PlayMetricsClient& client, const ToolEntry& tool, const json& args,
                       std::string& out) {
  JsonLineWriter writer(out, is_credential_name, HIDDEN_VALUE);
  // A tool with its own write function puts its answer straight into the writer. The others build
  // the whole value first, and call_tool then checks the arguments itself.
  if (tool.write) {
    tool.write(client, checked_args(args), writer);
  } else {
    writer.value(call_tool(client, tool.name, args));
  }
}

}  // namespace orvane
