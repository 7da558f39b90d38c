/*
 * Runs whole reply texts through extract_json and compares the value as one-line JSON, so the
 * reply's own spacing does not matter. Replies without a usable fence fall back to the span
 * between braces, then to the whole text. Text that does not parse and nesting past the limit must
 * both end in JsonSyntaxError.
 */
#include "agent/extract_json.h"

#include <gtest/gtest.h>

namespace orvane::agent {
namespace {

TEST(ExtractJson, FindsTheObjectInsideFencesProseAndPlainText) {
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;  // one-line JSON of the value
  };
  const std::vector<Case> cases = {
      {"fence marked json with prose around it",
       "Here you go:\n```json\n{\"actions\": [{\"id\": \"a\"}]}\n```\nAnything else {?}",
       "{\"actions\": [{\"id\": \"a\"}]}"},
      {"bare fence, blank before the brace", "```  \n {\"a\": 1}```", "{\"a\": 1}"},
      {"fence reaches the last closing fence",
       "```json\n{\"a\": 1}\n```\nand\n```json\n{\"b\": 2}\n```", ""},
      {"bare object with prose before and after", "Sure! {\"a\": {\"b\": [1]}} Hope it helps.",
       "{\"a\": {\"b\": [1]}}"},
      {"whole text when there are no braces", "  [1, 2]  ", "[1, 2]"},
      {"fence whose word is not json falls back to the braces", "```python\n{\"a\": 1}\n```",
       "{\"a\": 1}"},
      {"opening fence without a closing one", "```json\n{\"a\": 1}", "{\"a\": 1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expected text marks the reply that must throw.
    if (c.expected.empty()) {
      // Two fenced objects: the candidate runs from the first "{" to the
      // last fenced "}", which is not one JSON value.
      EXPECT_EQ(json_candidate(c.reply), "{\"a\": 1}\n```\nand\n```json\n{\"b\": 2}");
      EXPECT_THROW(extract_json(c.reply), JsonSyntaxError);
      continue;
    }
    EXPECT_EQ(dumps_line(extract_json(c.reply)), c.expected);
  }
}

TEST(ExtractJson, FailuresAreJsonSyntaxErrors) {
  // The 300 brackets are well formed, so only the depth limit of 256 refuses them.
  for (const std::string& reply :
       {std::string("I could not find anything new."), std::string(""), std::string("{\"a\": }"),
        std::string(300, '[') + std::string(300, ']')}) {
    SCOPED_TRACE(reply.substr(0, 40));
    EXPECT_THROW(extract_json(reply), JsonSyntaxError);
  }
  // 200 levels stay under the limit; the outermost array holds one element, hence size 1.
  const std::string nested = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(extract_json(nested).size(), 1u);
}

}  // namespace
}  // namespace orvane::agent
