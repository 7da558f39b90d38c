// `extract_json`: the JSON value inside a model's reply text.
//
// The text is trimmed; the candidate is a fenced block (three backticks,
// optionally "json", optional white space, then directly "{", up to the last
// "}" that is followed by optional white space and three backticks), else the
// span from the first "{" to the last "}" after it, else the whole text.
// Values nested deeper than JSON_REPLY_MAX_DEPTH are refused (the JSON library
// copies and compares values recursively). Pure and thread-safe.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "common/json_text.h"

namespace orvane::agent {

inline constexpr std::size_t JSON_REPLY_MAX_DEPTH = 256;

// The candidate is not valid JSON (or nests too deeply). Not an AgentError:
// the local app reports it as an unexpected failure.
class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The candidate span of `text` (a view into it), before parsing.
std::string_view json_candidate(std::string_view text);

// The parsed candidate. Throws JsonSyntaxError.
json extract_json(std::string_view text);

}  // namespace orvane::agent
