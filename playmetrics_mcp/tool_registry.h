// The catalogue that the tool files fill in: each tool file registers its
// tools with their schemas beside their implementation
// (`register_team_tools(Registry&)` ...), and tools.cpp calls the tool files
// in catalogue order. The schema builders below give every property schema
// its members in the same order: `type`, then `enum` or `items`, then
// `description`.
//
// A Registry is filled once, before any reader sees it (tools.cpp keeps it
// in a function-local static), and is read-only afterwards.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "playmetrics_mcp/client.h"

namespace orvane {

using ToolFn = std::function<json(PlayMetricsClient&, const json& args)>;
// Writes the same answer as the tool's ToolFn straight into its one-line text
// form (the bytes dumps_line gives for the ToolFn's value), without a tree of
// it. Throws what the ToolFn throws, before or while writing.
using ToolWriteFn = std::function<void(PlayMetricsClient&, const json& args, JsonLineWriter& out)>;

struct ToolEntry {
  std::string name;
  std::string title;        // a short human-readable name
  std::string description;  // surrounding white space trimmed
  json input_schema;        // {type, properties, required, additionalProperties}
  // Reads: the schema of the structured answer (root type "object"); null for
  // the tools that can change live data.
  json output_schema;
  json annotations;  // {title, readOnlyHint, destructiveHint, idempotentHint, openWorldHint}
  // The answer written as text; empty for the tools written from the
  // ToolFn's value.
  ToolWriteFn write;
};

// A read whose answer is the service's own, shared and read-only
// (PlayMetricsClient::get_shared).
using SharedAnswerFn = std::shared_ptr<const json> (*)(PlayMetricsClient&, const json& args);

// The ToolWriteFn of such a read: the service's answer written as it is,
// without a copy of it.
ToolWriteFn write_shared(SharedAnswerFn answer);

// What a client may assume about a tool's effect.
enum class Effect {
  kRead,                 // reads only, same answer for the same state
  kLiveWrite,            // changes live data; repeating it repeats the change
  kLiveWriteIdempotent,  // changes live data; repeating it changes nothing more
};

// [name, schema] pairs, kept in their order.
using Members = std::vector<std::pair<const char*, json>>;

struct Registry {
  std::vector<ToolEntry> catalogue;
  std::map<std::string, ToolFn> impls;
  std::map<std::string, std::size_t, std::less<>> index;

  // Appends the entry and maps the name. The input schema is
  // {type "object", properties, required, additionalProperties false};
  // `output` is null for the tools that can change live data.
  void tool(const char* name, const char* title, Effect effect, const char* description,
            Members properties, std::vector<const char*> required, json output, ToolFn fn,
            ToolWriteFn write = nullptr);
};

// Schema builders shared by the tool files.
namespace schema {

// ["integer", "string"]: identifiers arrive as numbers or texts.
json id_type();
// {type?, description?}; a null `type` leaves the type out.
json prop(json type, const char* description = nullptr);
// {type "string", enum, description?}.
json enum_prop(std::initializer_list<const char*> values, const char* description = nullptr);
// {type "array", items {type id_type()}, description?}.
json id_list_prop(const char* description = nullptr);

// Output schemas. Members the tool copies from the service carry no type (the
// service decides it); members the tool computes are typed.
json any_value(const char* description = nullptr);
json typed(json type, const char* description = nullptr);
json object_of(Members members, const char* description = nullptr);
json list_of(json items);

// The answer schema of a read that returns the service's answer unchanged.
json pass_through();

// The description of a read's answer that raw=true can replace.
extern const char* const kRawNote;

}  // namespace schema

}  // namespace orvane
