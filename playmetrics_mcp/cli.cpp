// The service command line: one table of command forms in precedence order,
// the probe, and the usage text.
#include "playmetrics_mcp/cli.h"

#include <signal.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>

#include "common/env.h"
#include "common/json_util.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/time_util.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/constants.h"
#include "playmetrics_mcp/mcp_server.h"
#include "playmetrics_mcp/mock_seed.h"
#include "playmetrics_mcp/mock_store.h"
#include "playmetrics_mcp/tool_args.h"
#include "playmetrics_mcp/tool_calendar.h"
#include "playmetrics_mcp/tools.h"

namespace orvane {
namespace {

// Runs the command line around one table of forms: run_cli() merges the settings file, turns demo
// mode on if asked, then runs the first form whose option appears among the arguments, or the tool
// server if none does. The probe builds a client and signs in through account(), stopping there on
// failure; otherwise it passes each endpoint call as a lambda to show(), which turns results and
// exceptions into check lines. The demo forms work on the store file or the store itself, without
// a client. The environment is the shared state, so demo mode has to be set before a client or
// store is built.
const std::string kRule(60, '-');
constexpr std::size_t kLabelWidth = 22;

// Pads but never cuts: "GET /auth/status" (16 characters) gets 6 blanks at width 22, while "GET
// /comm/recipient_lists" (25) comes back whole and pushes the rest of its line to the right.
std::string pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The separator goes in front of each kind except the first, so the result has none at either end
// and an empty list gives "".
std::string joined_kinds(const char* separator) {
  std::string out;
  for (const auto& kind : mock::inject_kinds()) out += (out.empty() ? "" : separator) + kind;
  return out;
}

// The first 12 member names of an object, joined by ", ".
std::string first_keys(const json& object) {
  std::string out;
  // Counts the members already seen; the thirteenth ends the loop before it is added. A value that
  // is not an object gives "".
  int n = 0;
  if (object.is_object()) {
    for (const auto& [key, value] : object.items()) {
      if (n++ == 12) break;
      out += (out.empty() ? "" : ", ") + key;
    }
  }
  return out;
}

// `show`: one check line (two for a list of objects).
void show(std::ostream& out, const std::string& label, const std::function<json()>& check) {
  try {
    // The check runs before anything is written, so a check that throws leaves a single FAIL line
    // and no half-written OK line.
    const json value = check();
    out << pad(label, kLabelWidth) << " OK    ";
    if (value.is_array()) {
      out << "list[" << value.size() << "]\n";
      if (!value.empty() && value[0].is_object()) {
        // The 22 blanks plus 7 more match the width of the padded label and " OK    ", which puts
        // this text under the result above it.
        out << std::string(kLabelWidth, ' ') << "       first item keys: " << first_keys(value[0])
            << "\n";
      }
    } else if (value.is_object()) {
      out << "dict keys: " << first_keys(value) << "\n";
    } else {
      out << value.type_name() << "\n";
    }
  } catch (const std::exception& e) {
    out << pad(label, kLabelWidth) << " FAIL  " << e.what() << "\n";
  }
  // Flushed after each check, so finished lines are visible while the next, possibly slow, request
  // is running.
  out.flush();
}

std::string firebase_key() {
  std::string key = setting("PLAYMETRICS_FIREBASE_API_KEY");
  if (key.empty()) key = std::string(DEFAULT_FIREBASE_API_KEY());
  return key;
}

// Runs in signal context, so whatever request_stop() does must stay async-signal-safe: no locks,
// allocation or stream output.
void on_interrupt(int) { MCPServer::request_stop(); }

// SIGINT/SIGTERM end the tool server's read at once (no SA_RESTART).
void stop_serving_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Building the server is the only step that turns an exception into exit code 1. The signal
// handlers are installed after it, so an interrupt during construction still has its earlier
// effect.
int serve() {
  std::unique_ptr<MCPServer> server;
  try {
    server = std::make_unique<MCPServer>();
  } catch (const std::exception& e) {
    log(std::string("could not start: ") + e.what());
    return 1;
  }
  stop_serving_on_interrupt();
  server->serve_forever(0, 1);
  return 0;
}

int list_tools(std::ostream& out) {
  for (const auto& tool : tools()) {
    // With no line break in the description, find() gives npos and substr() then takes the whole
    // text.
    out << pad(tool.name, kLabelWidth) << " "
        << tool.description.substr(0, tool.description.find('\n')) << "\n";
  }
  return 0;
}

int mock_reset(std::ostream& out) {
  const auto file = mock_file();
  std::error_code ec;
  // symlink_status() looks at the link itself, so a link whose target is gone still counts as
  // present, and remove() deletes the link rather than what it points to.
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec)) &&
      std::filesystem::remove(file, ec)) {
    out << "mock state reset (" << file.string() << " removed) - it will re-seed on next use\n";
  } else {
    out << "no mock state file at " << file.string() << " - nothing to reset\n";
  }
  return 0;
}

int mock_inject(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Set here as well, so this form uses the demo store even without "--mock".
  env::set("PLAYMETRICS_MOCK", "1");
  const auto it = std::find(args.begin(), args.end(), "--mock-inject");
  // Relies on run_cli() having found the option: `it` is then a real position and it + 1 is at
  // most end(). The argument after the option is taken as the kind whatever it looks like, even if
  // it is another option.
  if (it + 1 == args.end()) {
    out << "usage: --mock-inject <" << joined_kinds("|") << ">\n";
    return 2;
  }
  json message;
  try {
    const std::string& kind = *(it + 1);
    const auto kinds = mock::inject_kinds();
    // Checked before the store opens, so an unknown kind never seeds the file.
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) throw UnknownInjectKind(kind);
    message = MockStore().inject(kind);
  } catch (const UnknownInjectKind& e) {
    err << e.what() << "\n";
    return 1;
  }
  const json& sender = message["sender"];
  out << "injected new message #" << id_text(message["id"]) << " into the demo inbox:\n"
      << "  from:    " << sender["name"].get<std::string>() << " <"
      << sender["email"].get<std::string>() << ">\n"
      << "  subject: " << message["title"].get<std::string>() << "\n"
      << "  reach:   " << message["recipient_list"].size() << " recipients\n"
      << "run /playmetrics-watch (against the demo server) to process it.\n";
  return 0;
}

}  // namespace

std::string usage_text() {
  std::string text =
      "playmetrics-mcp - PlayMetrics tools for AI clients (Model Context Protocol over stdio)\n"
      "\n"
      "Without options it serves the PlayMetrics tools (teams, roster, events, attendance,\n"
      "messages, recipients, notifications, and the write tools) to an MCP client that\n"
      "starts it as a child process. Standard output carries only protocol messages; log\n"
      "lines go to standard error.\n"
      "\n"
      "Usage:\n"
      "  playmetrics-mcp                      serve the tools over standard input/output\n"
      "  playmetrics-mcp --list-tools         list the tools and exit\n"
      "  playmetrics-mcp --probe              sign in once and check the endpoints\n"
      "  playmetrics-mcp --dashboard          serve the read-only dashboard viewer\n"
      "                                       on 127.0.0.1:PLAYMETRICS_DASHBOARD_PORT (8765)\n"
      "  playmetrics-mcp --mock ...           any form above against the offline demo team\n"
      "  playmetrics-mcp --mock-reset         delete the demo state (re-seeded on next use)\n"
      "  playmetrics-mcp --mock-inject KIND   add a new message to the demo inbox\n"
      "  playmetrics-mcp --help               this text\n"
      "\n"
      "Settings (environment, or the settings file ~/.env):\n"
      "  PLAYMETRICS_EMAIL             PlayMetrics sign-in e-mail\n"
      "  PLAYMETRICS_PASSWORD          PlayMetrics password\n"
      "  PLAYMETRICS_FIREBASE_API_KEY  Firebase web API key of the PlayMetrics web app;\n"
      "                                required for a live sign-in\n"
      "  PLAYMETRICS_ENABLE_WRITES     1 allows the write tools (set_availability,\n"
      "                                send_message, update_event, playmetrics_api writes)\n"
      "  PLAYMETRICS_COOKIE_FILE       file that keeps the PlayMetrics cookies across runs\n"
      "  PLAYMETRICS_DEBUG             1 writes debug lines to standard error\n"
      "\n"
      "Demo mode (--mock, or PLAYMETRICS_MOCK=1): a made-up youth soccer team kept in a\n"
      "local JSON file (PLAYMETRICS_MOCK_FILE, default ~/.playmetrics-mock.json); writes\n"
      "are always allowed and change only that file.\n"
      "Inject kinds: ";
  // Built from the same list that mock_inject() checks against, so the help text and the accepted
  // kinds cannot drift apart.
  text += joined_kinds(", ") + ".\n";
  return text;
}

int run_probe(std::ostream& out) {
  std::unique_ptr<PlayMetricsClient> client;
  std::string failure;
  try {
    client = std::make_unique<PlayMetricsClient>();
  } catch (const std::exception& e) {
    // Kept rather than reported at once, so the settings banner is printed first and shows which
    // value is missing.
    failure = e.what();
  }
  const std::string key = firebase_key();
  const std::string email = setting("PLAYMETRICS_EMAIL");
  out << "Firebase API key : " << key.substr(0, 8) << "..."
      << key.substr(key.size() > 4 ? key.size() - 4 : 0) << "\n"
      << "Email            : " << (email.empty() ? "(missing!)" : email) << "\n"
      << "Writes enabled   : " << (client && client->enable_writes() ? "True" : "False") << "\n"
      << kRule << "\n";
  out.flush();

  json account;
  if (client) {
    try {
      // The first call that needs a session, so the whole sign-in happens here and a failure is
      // caught once, before any endpoint is tried.
      account = client->account();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!client || !failure.empty()) {
    out << "auth (POST /auth/login) FAIL  " << failure << "\n"
        << kRule << "\n"
        << "Stopped after the first failure - not retrying, to avoid a\n"
        << "Firebase rate-limit lockout. Fix the credentials and re-run.\n";
    out.flush();
    return 1;
  }
  out << "auth (POST /auth/login) OK    account keys: " << first_keys(account) << "\n";

  PlayMetricsClient& c = *client;
  // show() catches what each check throws, so one failing endpoint does not stop the later ones
  // and the probe still returns 0.
  show(out, "GET /auth/status", [&] { return c.get("/auth/status"); });
  show(out, "GET /user/calendars", [&] { return calendar_feed(c, today(), date_plus(30), 20); });
  show(out, "GET /comm/messages/all", [&] {
    return c.get("/comm/messages/all", {{"start", date_plus(-30)}, {"end", today()}});
  });
  show(out, "GET /comm/recipients", [&] { return c.get("/comm/recipients"); });
  show(out, "GET /comm/recipient_lists", [&] { return c.get("/comm/recipient_lists"); });
  const json teams = as_list(arg(account, "teams"));
  if (!teams.empty() && teams[0].is_object()) {
    // The roster check needs a team from the account just loaded; with no teams, or a first team
    // without an id, it is left out without a FAIL line.
    const json id = first(teams[0], {"id", "team_id"});
    if (!id.is_null()) {
      const std::string label = "GET /teams/" + id_text(id);
      show(out, label, [&] {
        return c.get("/teams/" + path_id(id, "team_id"),
                     {{"populate", std::string(ROSTER_POPULATE)}});
      });
    }
  }
  out << kRule << "\n"
      << "Probe complete. FAIL lines mean an endpoint guess needs adjusting -\n"
      << "re-run with PLAYMETRICS_DEBUG=1 and share the output.\n";
  out.flush();
  return 0;
}

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const CliHooks& hooks) {
  // Comes before the options are examined, so "--mock" is applied on top of whatever the settings
  // file brought in.
  load_dotenv();
  const auto has = [&](const char* option) {
    return std::find(args.begin(), args.end(), option) != args.end();
  };
  if (has("--mock")) env::set("PLAYMETRICS_MOCK", "1");

  struct Form {
    std::vector<const char*> options;
    std::function<int()> run;
  };
  // Order is precedence, not the order typed: "--probe --help" prints the help. The lambdas
  // capture locals by reference, which holds because they run before this function returns.
  const Form forms[] = {
      {{"--help", "-h"}, [&] { return (out << usage_text()).good() ? 0 : 1; }},
      {{"--list-tools"}, [&] { return list_tools(out); }},
      {{"--mock-reset"}, [&] { return mock_reset(out); }},
      {{"--mock-inject"}, [&] { return mock_inject(args, out, err); }},
      {{"--dashboard"},
       [&] {
         if (!hooks.dashboard) {
           err << "the dashboard viewer is not part of this build\n";
           return 1;
         }
         return hooks.dashboard();
       }},
      {{"--probe"}, [&] { return run_probe(out); }},
  };
  for (const auto& form : forms) {
    if (std::any_of(form.options.begin(), form.options.end(), has)) {
      const int code = form.run();
      out.flush();
      return code;
    }
  }
  // Also reached with "--mock" alone or with an option no form knows, since neither matches the
  // table.
  return serve();
}

}  // namespace orvane
