// libFuzzer target: the tool server's message path, one input line in and
// the answer line out (MCPServer::handle_line), against the demo team. Every
// answer must be one line of JSON, a JSON-RPC object with "jsonrpc" "2.0", an
// "id" and either "result" or "error", and must never carry the demo
// session token. The demo file lives in a private folder under /dev/shm (or
// the temporary folder) and is re-seeded every few thousand inputs, so writes
// don't make the store grow without end. The folder goes when the run ends;
// folders left by runs that died (a crash ends libFuzzer without exit
// handlers) are removed by the next run.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/json_text.h"
#include "common/json_util.h"
#include "playmetrics_mcp/mcp_server.h"
#include "playmetrics_mcp/mock_seed.h"
#include "playmetrics_mcp/mock_store.h"

namespace {

constexpr int kInputsPerStore = 5000;

constexpr std::string_view kFolderPrefix = "orvane-mcp-fuzz-";

std::filesystem::path g_folder;
std::filesystem::path g_file;
std::unique_ptr<orvane::MCPServer> g_server;
int g_inputs = 0;

void fresh_server() {
  g_server.reset();
  std::error_code ec;
  std::filesystem::remove(g_file, ec);  // the next client seeds a new demo state
  g_server = std::make_unique<orvane::MCPServer>();
  g_inputs = 0;
}

// Whether the input itself spells the token (answers echo method and tool
// names), directly or through escapes that the parsed form writes out.
bool echoes_token(std::string_view line) {
  const std::string_view token = orvane::mock::kStatusToken;
  if (line.find(token) != std::string_view::npos) return true;
  if (orvane::json_text_deeper_than(line, orvane::MAX_NESTING)) return false;
  const orvane::json input = orvane::try_parse_json(line);
  return !input.is_discarded() && orvane::dumps_line(input).find(token) != std::string::npos;
}

void remove_folder() {
  g_server.reset();
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
}

// Removes the folders of earlier runs whose process ("<prefix><pid>-...")
// is gone.
void remove_stale_folders(const std::filesystem::path& base) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kFolderPrefix)) continue;
    const long pid = std::strtol(name.c_str() + kFolderPrefix.size(), nullptr, 10);
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
}

void check(bool ok, const char* what, const std::string& line) {
  if (ok) return;
  std::fprintf(stderr, "violated: %s\nanswer: %.2000s\n", what, line.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  remove_stale_folders(base);
  std::string dir =
      std::string(base) + "/" + std::string(kFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  g_folder = dir;
  std::atexit(remove_folder);
  g_file = g_folder / "mock.json";
  orvane::env::set("HOME", dir);
  orvane::env::set("PLAYMETRICS_ENV_FILE", dir + "/.env");
  orvane::env::set("PLAYMETRICS_MOCK", "1");
  orvane::register_mock_store(g_file);
  fresh_server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (++g_inputs > kInputsPerStore) fresh_server();
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto reply = g_server->handle_line(line);
  // An input that spells the token may have written it into the demo store,
  // where later answers would show it: start the next input on a fresh store.
  const bool echoed = echoes_token(line);
  if (echoed) g_inputs = kInputsPerStore;
  if (!reply) return 0;
  check(reply->find('\n') == std::string::npos, "one line", *reply);
  if (!echoed) {
    check(reply->find(orvane::mock::kStatusToken) == std::string::npos, "no session token", *reply);
  }
  const orvane::json answer = orvane::try_parse_json(*reply);
  // A batch (after "initialize" agreed on the revision with batches) is
  // answered by a non-empty array of answers.
  check(answer.is_object() || (answer.is_array() && !answer.empty()), "an answer or a batch",
        *reply);
  for (const orvane::json& one : answer.is_array() ? answer : orvane::json::array({answer})) {
    check(one.is_object(), "a JSON object", *reply);
    check(one.value("jsonrpc", "") == "2.0", "jsonrpc 2.0", *reply);
    check(one.contains("id"), "an id", *reply);
    check(one.contains("result") != one.contains("error"), "result or error", *reply);
  }
  return 0;
}
