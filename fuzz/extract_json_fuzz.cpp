// libFuzzer target for finding the JSON in a model's reply: any bytes as the
// reply text. Checks, beside "no crash": the only failure is JsonSyntaxError,
// the candidate is a piece of the trimmed input, and every value found writes
// out and reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/extract_json.h"
#include "common/json_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);

  const std::string_view candidate = agent::json_candidate(reply);
  check(candidate.data() >= reply.data() &&
        candidate.data() + candidate.size() <= reply.data() + reply.size());
  check(agent::json_candidate(candidate) == candidate ||
        candidate.find("```") != std::string_view::npos);

  try {
    const json value = agent::extract_json(reply);
    check(parse_json(dumps_line(value)) == value);
  } catch (const agent::JsonSyntaxError&) {
  }
  return 0;
}
