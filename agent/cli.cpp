#include "agent/cli.h"

#include <algorithm>
#include <ostream>

#include "agent/ai_client.h"
#include "agent/feed.h"
#include "agent/watch.h"
#include "common/env.h"
#include "common/json_text.h"
#include "common/settings.h"
#include "playmetrics_mcp/api_error.h"
#include "storage/storage.h"

namespace orvane::agent {
namespace {

bool has_flag(const std::vector<std::string>& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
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

int watch(bool reset, std::ostream& out) {
  try {
    json result = run_watch(reset);
    out << dumps_file(result) << std::endl;
    return 0;
  } catch (const AgentError& error) {
    out << "error: " << error.what() << std::endl;
  } catch (const ApiError& error) {
    out << "error: " << error.what() << std::endl;
  }
  return 1;
}

}  // namespace

std::string agent_usage() {
  return "usage: orvane-agent [--reset] | --refresh [--reset] | --paths | --help\n"
         "  orvane-agent                    check PlayMetrics for what is new; the AI drafts\n"
         "  orvane-agent --reset            set a new baseline: what is there now counts as seen,\n"
         "                                  the draft queue is emptied, no AI call\n"
         "  orvane-agent --refresh          refresh the dashboard's schedule side (no AI)\n"
         "  orvane-agent --refresh --reset  the same, and set a baseline when there is none\n"
         "  orvane-agent --paths            where the assistant's files are\n"
         "  orvane-agent --help             this text\n"
         "A check needs ANTHROPIC_API_KEY, or PLAYMETRICS_RELAY_URL + PLAYMETRICS_RELAY_TOKEN,\n"
         "in ~/.env (exit 2 without). Results are printed as JSON; \"error: ...\" exits 1.\n";
}

int agent_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (has_flag(args, "--help") || has_flag(args, "-h")) {
      out << agent_usage();
      return out.good() ? 0 : 1;
    }
    load_dotenv();
    if (has_flag(args, "--paths")) return print_paths(out);
    if (has_flag(args, "--refresh")) return refresh(has_flag(args, "--reset"), out);
    if (!ai_configured()) {
      out << "No AI configured. Set ANTHROPIC_API_KEY, or PLAYMETRICS_RELAY_URL + "
             "PLAYMETRICS_RELAY_TOKEN, in ~/.env."
          << std::endl;
      return 2;
    }
    return watch(has_flag(args, "--reset"), out);
  } catch (const std::exception& error) {
    err << "error: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace orvane::agent
