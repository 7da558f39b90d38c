// libFuzzer target for the ledger's rules: any candidate state against one
// fixed saved state (two players, a book with an entry of every kind). The
// input is JSON: an object is the whole candidate; a list is entries added
// after the saved ones (the usual save). Checks, beside "no crash": the only
// failure is FinanceError (any other exception ends the run), and the fixed
// state is itself valid (checked once, when it is built).
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "finance/errors.h"
#include "finance/ledger.h"
#include "finance/line_form.h"

namespace {

using orvane::json;

json entry(json fields) { return fields; }

const json& saved_state() {
  static const json state = [] {
    const json context = {
        {"players", {{{"id", "p1"}, {"name", "Ann"}}, {{"id", "p2"}, {"name", "B\u00e9"}}}}};
    const json empty = orvane::finance::initial(context);
    json s = empty;
    s["book"]["entries"] = json::array({
        entry({{"id", "o1"},
               {"type", "opening"},
               {"amount", 50000},
               {"date", "2025-01-01"},
               {"account", "Bank"}}),
        entry({{"id", "pay1"},
               {"type", "payment"},
               {"amount", 9000},
               {"date", "2025-01-02"},
               {"account", "Bank"},
               {"playerId", "p1"}}),
        entry({{"id", "f1"},
               {"type", "fundraising"},
               {"amount", 4000},
               {"date", "2025-01-02"},
               {"account", "Bank"},
               {"source", "Bake sale"}}),
        entry({{"id", "al1"},
               {"type", "allocation"},
               {"amount", 1000},
               {"date", "2025-01-02"},
               {"playerId", "p2"},
               {"source", "Bake sale"}}),
        entry({{"id", "e1"},
               {"type", "expense"},
               {"amount", 3000},
               {"date", "2025-01-03"},
               {"account", "Payable"},
               {"category", "Team Meals"},
               {"payee", "Pizza Place"},
               {"allocations",
                {{{"playerId", "p1"}, {"amount", 1500}}, {{"playerId", "p2"}, {"amount", 1500}}}},
               {"receiptRequired", true},
               {"receipt", "R-1"}}),
        entry({{"id", "s1"},
               {"type", "settlement"},
               {"amount", 3000},
               {"date", "2025-01-03"},
               {"account", "Bank"},
               {"claimId", "e1"}}),
        entry({{"id", "t1"},
               {"type", "transfer"},
               {"amount", 2000},
               {"date", "2025-01-04"},
               {"account", "Venmo"},
               {"from", "Bank"}}),
        entry({{"id", "r1"},
               {"type", "reversal"},
               {"amount", 9000},
               {"date", "2025-01-05"},
               {"reversalOf", "pay1"},
               {"note", "typo"}}),
    });
    s["budget"]["Team Meals"] = 20000;
    orvane::finance::validate(s, empty);  // throws, and so stops the run, if the fixture is wrong
    return s;
  }();
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json& saved = saved_state();
  const json input =
      orvane::try_parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (input.is_discarded()) return 0;

  json candidate;
  if (input.is_object()) {
    candidate = input;
  } else if (input.is_array()) {
    candidate = saved;
    for (const json& added : input) candidate["book"]["entries"].push_back(added);
  } else {
    return 0;
  }
  // The rules on the parsed states, and on their stored forms as a save runs
  // them: the same outcome, sentence for sentence.
  auto outcome = [](const auto& run) -> std::string {
    try {
      return run() ? "ok" : "not judged";
    } catch (const orvane::finance::FinanceError& e) {
      return std::string("refused: ") + e.what();
    } catch (const std::exception& e) {
      return std::string("malformed: ") + e.what();
    }
  };
  const std::string parsed = outcome([&] {
    orvane::finance::validate(candidate, saved);
    return true;
  });
  static constexpr std::string_view kPath[] = {"book", "entries"};
  auto lines_of = [](const json& state) {
    return orvane::finance::line_form(orvane::dumps(state, {.ensure_ascii = false}), kPath);
  };
  static const auto saved_lines = lines_of(saved);
  const auto lines = lines_of(candidate);
  if (!lines || lines->found < 2 || lines->text[lines->path[1].begin] != '[') return 0;
  json frame = candidate;
  frame["book"]["entries"] = json::array();
  json saved_frame = saved;
  saved_frame["book"]["entries"] = json::array();
  const std::string by_lines = outcome([&] {
    return orvane::finance::validate_lines({frame, lines->text, lines->items},
                                           {saved_frame, saved_lines->text, saved_lines->items});
  });
  if (by_lines != "not judged" && by_lines != parsed) std::abort();
  return 0;
}
