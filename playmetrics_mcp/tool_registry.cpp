/*
 * Builds the catalogue entries for the tools and the JSON Schema fragments they are described
 * with. A tool file composes its property and answer schemas from the builders and hands them to
 * Registry::tool, which wraps the properties into an input schema, derives the hints from the
 * effect and files the entry under its name.
 */
#include "playmetrics_mcp/tool_registry.h"

#include "common/text.h"

namespace orvane {
namespace {

// A read carries no destructive or open-world hint. Both kinds of live write are marked
// destructive and differ only in idempotentHint.
json annotations(const char* title, Effect effect) {
  json hints = {{"title", title}, {"readOnlyHint", effect == Effect::kRead}};
  if (effect == Effect::kRead) {
    hints["idempotentHint"] = true;
  } else {
    hints["destructiveHint"] = true;
    hints["idempotentHint"] = effect == Effect::kLiveWriteIdempotent;
    hints["openWorldHint"] = true;
  }
  return hints;
}

constexpr const char* kPassThrough =
    "The service's answer unchanged (an answer that is not an object arrives as "
    "{\"result\": answer}).";

}  // namespace

void Registry::tool(const char* name, const char* title, Effect effect, const char* description,
                    Members properties, std::vector<const char*> required, json output, ToolFn fn,
                    ToolWriteFn write) {
  json props = json::object();
  for (auto& [key, value] : properties) props[key] = std::move(value);
  json req = json::array();
  for (const char* key : required) req.push_back(key);
  // Has to run before the push_back, while the size is still the new entry's position. Names must
  // be unique: emplace keeps the first mapping, here and in impls, whereas the catalogue would
  // grow anyway.
  index.emplace(name, catalogue.size());
  catalogue.push_back(ToolEntry{name, title, trimmed(description),
                                json{{"type", "object"},
                                     {"properties", std::move(props)},
                                     {"required", std::move(req)},
                                     {"additionalProperties", false}},
                                std::move(output), annotations(title, effect), std::move(write)});
  impls.emplace(name, std::move(fn));
}

ToolWriteFn write_shared(SharedAnswerFn answer) {
  return [answer](PlayMetricsClient& client, const json& args, JsonLineWriter& out) {
    // The temporary shared_ptr lives until the end of this statement, so the answer stays alive
    // while it is written. The pointer must not be null.
    out.value(*answer(client, args));
  };
}

namespace schema {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope is otherwise local to its file.
const char* const kRawNote =
    "The normalized answer; with raw=true the service's payload unchanged (a payload that is not "
    "an object arrives as {\"result\": payload}).";

json id_type() { return json::array({"integer", "string"}); }

json prop(json type, const char* description) {
  json out = json::object();
  if (!type.is_null()) out["type"] = std::move(type);
  if (description) out["description"] = description;
  return out;
}

json enum_prop(std::initializer_list<const char*> values, const char* description) {
  json out = {{"type", "string"}, {"enum", json::array()}};
  for (const char* v : values) out["enum"].push_back(v);
  if (description) out["description"] = description;
  return out;
}

json id_list_prop(const char* description) {
  json out = {{"type", "array"}, {"items", {{"type", id_type()}}}};
  if (description) out["description"] = description;
  return out;
}

// Without a description this is {}, a schema that accepts any value.
json any_value(const char* description) {
  json out = json::object();
  if (description) out["description"] = description;
  return out;
}

json typed(json type, const char* description) {
  json out = {{"type", std::move(type)}};
  if (description) out["description"] = description;
  return out;
}

// Sets neither required nor additionalProperties, so an answer may lack listed members or carry
// others.
json object_of(Members members, const char* description) {
  json props = json::object();
  for (auto& [key, value] : members) props[key] = std::move(value);
  json out = {{"type", "object"}, {"properties", std::move(props)}};
  if (description) out["description"] = description;
  return out;
}

json list_of(json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

json pass_through() { return {{"type", "object"}, {"description", kPassThrough}}; }

}  // namespace schema

}  // namespace orvane
