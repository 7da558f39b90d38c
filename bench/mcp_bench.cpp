// Tool server latency: playmetrics-mcp --mock against the reference MCP
// server (@modelcontextprotocol/server-everything on node), driven by one
// small JSON-RPC client over pipes in the same run.
//
//   start:  process start (fork) to the answer of "initialize", per start
//   call:   1,000 sequential tools/call round trips after a warm-up
//           (list_teams in demo mode; the reference's echo tool)
// Prints medians and p99 and checks the targets (start < 5 ms, call median
// < 40 us) for playmetrics-mcp. Exit code 0 even when a target is missed; the
// report says which.
//
// Usage: orvane_mcp_bench [--calls N] [--starts N] [--server PATH]
//                          [--everything PATH/TO/index.js] [--node PATH]
// Defaults: playmetrics-mcp next to this program, the reference from
// tests/node_modules of the source tree, and the node installed there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  std::string pending;
};

Child spawn(std::vector<std::string> argv_text, const std::string& home) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env_text = {"HOME=" + home, "PATH=/usr/local/bin:/usr/bin:/bin"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    for (int fd : {in[0], in[1], out[0], out[1], null}) ::close(fd);
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    for (auto& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  return {pid, in[1], out[0], {}};
}

void stop(Child& child) {
  if (child.in >= 0) ::close(child.in);
  if (child.out >= 0) ::close(child.out);
  ::kill(child.pid, SIGTERM);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  child = {};
}

void send_line(Child& child, const std::string& line) {
  std::string_view data = line;
  while (!data.empty()) {
    const ssize_t n = ::write(child.in, data.data(), data.size());
    if (n <= 0) throw std::runtime_error("server closed its input");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The numeric top-level-looking "id" of a reply line, if any: an "id" key
// not inside a string (not preceded by a backslash).
std::optional<long> reply_id(const std::string& line) {
  if (line.find("\"result\"") == std::string::npos && line.find("\"error\"") == std::string::npos) {
    return std::nullopt;
  }
  for (std::size_t at = line.find("\"id\""); at != std::string::npos;
       at = line.find("\"id\"", at + 4)) {
    if (at > 0 && line[at - 1] == '\\') continue;
    std::size_t p = at + 4;
    while (p < line.size() && (line[p] == ' ' || line[p] == ':')) ++p;
    if (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) {
      return std::strtol(line.c_str() + p, nullptr, 10);
    }
  }
  return std::nullopt;
}

// Reads lines until the reply to `id` arrives (other lines, e.g. the
// reference's notifications, are skipped).
void await_reply(Child& child, long id) {
  char buf[65536];
  for (;;) {
    for (std::size_t nl; (nl = child.pending.find('\n')) != std::string::npos;) {
      const std::string line = child.pending.substr(0, nl);
      child.pending.erase(0, nl + 1);
      if (reply_id(line) == id) return;
    }
    pollfd p{child.out, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("no reply within 30 s");
    const ssize_t n = ::read(child.out, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("server closed its output");
    child.pending.append(buf, static_cast<std::size_t>(n));
  }
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"orvane-bench","version":"1"}}})"
    "\n";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                 "\n";

struct Server {
  std::string label;
  std::vector<std::string> argv;
  std::string call_params;  // {"name":..., "arguments":...}
};

struct Stats {
  double median_us = 0, p99_us = 0;
};

Stats stats(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * (us.size() - 1) + 0.5))];
  };
  return {at(0.5), at(0.99)};
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

Stats measure_start(const Server& server, const std::string& home, int starts) {
  std::vector<double> us;
  for (int i = 0; i < starts; ++i) {
    const auto t0 = Clock::now();
    Child child = spawn(server.argv, home);
    send_line(child, kInitialize);
    await_reply(child, 1);
    us.push_back(micros(Clock::now() - t0));
    stop(child);
  }
  return stats(us);
}

Stats measure_calls(const Server& server, const std::string& home, int calls) {
  Child child = spawn(server.argv, home);
  send_line(child, kInitialize);
  await_reply(child, 1);
  send_line(child, kInitialized);
  long id = 1;
  const auto call = [&] {
    ++id;
    send_line(child, R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                         R"(,"method":"tools/call","params":)" + server.call_params + "}\n");
    await_reply(child, id);
  };
  for (int i = 0; i < 100; ++i) call();  // warm-up
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    call();
    us.push_back(micros(Clock::now() - t0));
  }
  stop(child);
  return stats(us);
}

std::string arg_value(int argc, char** argv, const char* name, std::string fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == name) return argv[i + 1];
  }
  return fallback;
}

// The node the tests use (npm's node-linux-* package in tests/node_modules),
// else one in the usual folders.
std::string find_node() {
  for (const char* arch : {"x64", "arm64"}) {
    const auto path = std::filesystem::path(ORVANE_SOURCE_DIR "/tests/node_modules/node-linux-") +=
        std::string(arch) + "/bin/node";
    if (std::filesystem::exists(path)) return path.string();
  }
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const auto path = std::filesystem::path(dir) / "node";
    if (std::filesystem::exists(path)) return path.string();
  }
  return "node";
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const auto own_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const int calls = std::stoi(arg_value(argc, argv, "--calls", "1000"));
  const int starts = std::stoi(arg_value(argc, argv, "--starts", "20"));
  const std::string server =
      arg_value(argc, argv, "--server", (own_dir / "playmetrics-mcp").string());
  const std::string everything =
      arg_value(argc, argv, "--everything",
                ORVANE_SOURCE_DIR
                "/tests/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
  const std::string node = arg_value(argc, argv, "--node", find_node());

  char home_template[] = "/tmp/orvane-mcp-bench-XXXXXX";
  const std::string home = ::mkdtemp(home_template);

  const std::vector<Server> servers = {
      {"playmetrics-mcp --mock (list_teams)",
       {server, "--mock"},
       R"({"name":"list_teams","arguments":{}})"},
      {"server-everything (echo)",
       {node, everything, "stdio"},
       R"({"name":"echo","arguments":{"message":"hello"}})"},
  };
  std::printf("%-38s %14s %14s %12s %12s\n", "server", "start med ms", "start p99 ms",
              "call med us", "call p99 us");
  std::vector<std::pair<Stats, Stats>> results;
  for (const auto& s : servers) {
    try {
      const Stats start = measure_start(s, home, starts);
      const Stats call = measure_calls(s, home, calls);
      results.emplace_back(start, call);
      std::printf("%-38s %14.3f %14.3f %12.1f %12.1f\n", s.label.c_str(), start.median_us / 1000,
                  start.p99_us / 1000, call.median_us, call.p99_us);
    } catch (const std::exception& e) {
      std::printf("%-38s failed: %s\n", s.label.c_str(), e.what());
      results.emplace_back();
    }
    std::fflush(stdout);
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  const auto& [start, call] = results[0];
  std::printf(
      "\ntargets for playmetrics-mcp: start->initialize median < 5 ms: %s (%.3f ms); "
      "call median < 40 us: %s (%.1f us)\n",
      start.median_us < 5000 ? "met" : "MISSED", start.median_us / 1000,
      call.median_us < 40 ? "met" : "MISSED", call.median_us);
  return 0;
}
