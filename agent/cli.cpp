#include "agent/cli.h"

#include <algorithm>
#include <ostream>

#include "agent/feed.h"
#include "agent/storage.h"
#include "common/env.h"
#include "common/json_text.h"
#include "common/settings.h"
#include "playmetrics_mcp/api_error.h"

namespace orvane::agent {
namespace {

bool has_flag(const std::vector<std::string>& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

std::string trimmed(const std::string& key) {
  std::string value = env::get_or(key);
  auto begin = value.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return "";
  return value.substr(begin, value.find_last_not_of(" \t\r\n\f\v") - begin + 1);
}

// A relay (address and token) or an Anthropic key is set.
bool ai_configured() {
  bool relay =
      !trimmed("PLAYMETRICS_RELAY_URL").empty() && !trimmed("PLAYMETRICS_RELAY_TOKEN").empty();
  return relay || !trimmed("ANTHROPIC_API_KEY").empty();
}

int print_paths(std::ostream& out) {
  load_dotenv();
  json paths = {{"account_scope", account_scope()},
                {"state_path", state_path().string()},
                {"data_path", data_path().string()},
                {"roster_path", roster_path().string()}};
  out << dumps_file(paths) << std::endl;
  return 0;
}

int refresh(bool reset, std::ostream& out) {
  try {
    json result = build_feed(reset);
    out << dumps_file(result) << std::endl;
    return 0;
  } catch (const ApiError& error) {
    out << "error: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace

int agent_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    load_dotenv();
    if (has_flag(args, "--paths")) return print_paths(out);
    if (has_flag(args, "--refresh")) return refresh(has_flag(args, "--reset"), out);
    if (!ai_configured()) {
      out << "No AI configured. Set ANTHROPIC_API_KEY, or PLAYMETRICS_RELAY_URL + "
             "PLAYMETRICS_RELAY_TOKEN, in ~/.env."
          << std::endl;
      return 2;
    }
    err << "The watch pass is not available in this build; nothing was checked." << std::endl;
    return 2;
  } catch (const std::exception& error) {
    err << "error: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace orvane::agent
