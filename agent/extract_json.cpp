// The candidate search works on bytes; white space between a fence and its
// brace is the Unicode white space of trim(). The depth check runs over the
// candidate text before parsing, so a deeply nested reply is refused before
// any value is built from it.
#include "agent/extract_json.h"

#include "common/json_util.h"
#include "common/text.h"

namespace orvane::agent {
namespace {

constexpr std::string_view kFence = "```";

// Position of the "{" that directly follows the first opening fence
// ("```", optional "json", optional white space), or npos.
std::size_t fenced_open(std::string_view text) {
  for (std::size_t fence = text.find(kFence); fence != std::string_view::npos;
       fence = text.find(kFence, fence + 1)) {
    std::size_t pos = fence + kFence.size();
    // "json" is optional; a regex would also try the shorter form, so both
    // are tried here.
    for (const bool with_word : {true, false}) {
      std::size_t at = pos;
      if (with_word) {
        if (text.substr(at, 4) != "json") continue;
        at += 4;
      }
      at = text.size() - trim_start(text.substr(at)).size();
      if (at < text.size() && text[at] == '{') return at;
    }
  }
  return std::string_view::npos;
}

// Position of the last "}" after `from` that is followed by optional white
// space and a fence, or npos.
std::size_t fenced_close(std::string_view text, std::size_t from) {
  for (std::size_t brace = text.rfind('}'); brace != std::string_view::npos && brace > from;
       brace = brace == 0 ? std::string_view::npos : text.rfind('}', brace - 1)) {
    const std::size_t after = brace + 1;
    const std::size_t at = text.size() - trim_start(text.substr(after)).size();
    if (text.substr(at, kFence.size()) == kFence) return brace;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view json_candidate(std::string_view text) {
  const std::string_view trimmed_text = trim(text);
  if (const std::size_t open = fenced_open(trimmed_text); open != std::string_view::npos) {
    if (const std::size_t close = fenced_close(trimmed_text, open);
        close != std::string_view::npos) {
      return trimmed_text.substr(open, close - open + 1);
    }
  }
  const std::size_t first = trimmed_text.find('{');
  const std::size_t last = trimmed_text.rfind('}');
  if (first != std::string_view::npos && last != std::string_view::npos && last > first) {
    return trimmed_text.substr(first, last - first + 1);
  }
  return trimmed_text;
}

json extract_json(std::string_view text) {
  const std::string_view candidate = json_candidate(text);
  if (json_text_deeper_than(candidate, JSON_REPLY_MAX_DEPTH)) {
    throw JsonSyntaxError("The model's reply nests JSON more than " +
                          std::to_string(JSON_REPLY_MAX_DEPTH) + " levels deep.");
  }
  try {
    return parse_json(candidate);
  } catch (const json::exception& error) {
    throw JsonSyntaxError(std::string("The model's reply is not valid JSON: ") + error.what());
  }
}

}  // namespace orvane::agent
