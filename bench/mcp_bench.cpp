// Tool server latency over pipes: playmetrics-mcp --mock against the reference
// MCP server (@modelcontextprotocol/server-everything on node), driven by one
// small JSON-RPC client in the same run, the two servers alternating round by
// round so both meet the same machine load.
//
//   start:  process start (fork) to the first answer, for the handshake path
//           ("initialize") and for a 2026-07-28 request without one
//           ("server/discover" with its _meta envelope), per start
//   call:   1,000 sequential tools/call round trips on each path after a
//           warm-up (list_teams in demo mode; the reference's echo tool)
//   tools:  every tool of the catalogue on the demo team, on a demo store
//           ten times larger whose extra events and messages lie outside the
//           asked windows (same answers), and on a real ten times (answers
//           ten times as long); with --before, an earlier playmetrics-mcp
//           too, alternating with this one tool by tool; the reference's
//           echo in every round, and each demo-team read also as a multiple
//           of that echo's median
// Prints medians, p99 and the spread of the per-round medians, and checks the
// targets (start < 5 ms, call median < 40 us) for playmetrics-mcp. Exit code
// 0 even when a target is missed; the report says which. What structured
// content costs per call is measured in-process by orvane_mcp_tools_bench.
//
// Usage: orvane_mcp_bench [--calls N] [--starts N] [--rounds N] [--server PATH]
//                          [--before PATH] [--everything PATH/TO/index.js] [--node PATH]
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
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/mcp_demo_store.h"
#include "common/atomic_file.h"
#include "common/json_text.h"
#include "playmetrics_mcp/tools.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  std::string pending;
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line end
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
// reference's notifications, are skipped); gives that reply line.
std::string await_reply(Child& child, long id) {
  // Reads as much as the pipe holds at once: a large reply takes a few reads.
  static std::vector<char> buf(std::size_t{1} << 20);
  for (;;) {
    // Each byte is looked at once for the line end: a reply of megabytes
    // arrives in many reads, and scanning it again from its start after each
    // would cost the client more than the server's answer.
    for (std::size_t nl; (nl = child.pending.find('\n', child.scanned)) != std::string::npos;) {
      std::string line;
      if (nl + 1 == child.pending.size()) {  // the usual case: the reply ends the input
        child.pending.pop_back();
        line.swap(child.pending);
      } else {
        line = child.pending.substr(0, nl);
        child.pending.erase(0, nl + 1);
      }
      child.scanned = 0;
      if (reply_id(line) == id) return line;
    }
    child.scanned = child.pending.size();
    pollfd p{child.out, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("no reply within 30 s");
    const ssize_t n = ::read(child.out, buf.data(), buf.size());
    if (n <= 0) throw std::runtime_error("server closed its output");
    child.pending.append(buf.data(), static_cast<std::size_t>(n));
  }
}

const std::string kEnvelope = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                              R"("io.modelcontextprotocol/clientCapabilities":{}})";
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"orvane-bench","version":"1"}}})"
    "\n";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                 "\n";
const std::string kDiscover =
    R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{)" + kEnvelope + "}}\n";

enum class Path { kHandshake, kStateless };
const char* path_name(Path p) { return p == Path::kHandshake ? "handshake" : "2026-07-28"; }

struct Server {
  std::string label;
  std::vector<std::string> argv;
  std::string call_params;  // "name":...,"arguments":...
};

struct Stats {
  double median_us = 0, p99_us = 0, round_min_us = 0, round_max_us = 0;
};

double quantile(std::vector<double> us, double q) {
  if (us.empty()) return 0;
  std::sort(us.begin(), us.end());
  return us[std::min(us.size() - 1, static_cast<std::size_t>(q * (us.size() - 1) + 0.5))];
}

// Samples kept per round, so the spread of the round medians can be shown.
struct Samples {
  std::vector<std::vector<double>> rounds;
  int errors = 0;  // answers that were JSON-RPC errors or error results

  void add(std::size_t round, double us) {
    if (rounds.size() <= round) rounds.resize(round + 1);
    rounds[round].push_back(us);
  }
  Stats stats() const {
    std::vector<double> all, medians;
    for (const auto& r : rounds) {
      all.insert(all.end(), r.begin(), r.end());
      if (!r.empty()) medians.push_back(quantile(r, 0.5));
    }
    Stats s{quantile(all, 0.5), quantile(all, 0.99), 0, 0};
    if (!medians.empty()) {
      s.round_min_us = *std::min_element(medians.begin(), medians.end());
      s.round_max_us = *std::max_element(medians.begin(), medians.end());
    }
    return s;
  }
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Whether `line` holds `text` (memmem: std::string::find restarts at every
// '"' of a JSON line, which on a reply of a megabyte costs the client
// milliseconds).
bool holds(std::string_view line, std::string_view text) {
  return ::memmem(line.data(), line.size(), text.data(), text.size()) != nullptr;
}

bool is_error(const std::string& line) {
  return holds(line, "\"error\"") || holds(line, "\"isError\": true") ||
         holds(line, "\"isError\":true");
}

std::string call_line(long id, const std::string& call_params, Path path) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{)" +
         call_params + (path == Path::kStateless ? "," + kEnvelope : "") + "}}\n";
}

// A server process ready for calls on `path`.
struct Session {
  Child child;
  long id = 1;

  Session(const Server& server, const std::string& home, Path path)
      : child(spawn(server.argv, home)) {
    if (path == Path::kHandshake) {
      send_line(child, kInitialize);
      await_reply(child, 1);
      send_line(child, kInitialized);
    }
  }
  ~Session() { stop(child); }

  // One round trip; true when the answer was an error.
  bool call(const std::string& call_params, Path path) {
    ++id;
    send_line(child, call_line(id, call_params, path));
    return is_error(await_reply(child, id));
  }
};

void print_row(const std::string& label, const Stats& s, int errors, double scale,
               const char* unit) {
  std::printf("%-52s %10.3f %10.3f %10.3f..%-10.3f %s%s\n", label.c_str(), s.median_us / scale,
              s.p99_us / scale, s.round_min_us / scale, s.round_max_us / scale, unit,
              errors ? ("  (" + std::to_string(errors) + " error answers)").c_str() : "");
}

struct ToolCall {
  const char* name;
  const char* arguments;
  // When set, every second call passes these instead: no call repeats the one
  // before it, so a read that keeps its last answer builds each one anew (what
  // the first call after a change of the store costs, less the reload).
  const char* alternate = nullptr;
};

// Every tool of the catalogue, with arguments that work on the demo team.
const std::vector<ToolCall>& catalogue_calls() {
  static const std::vector<ToolCall> calls = {
      {"list_teams", "{}"},
      {"get_current_user", "{}"},
      {"get_roster", R"({"team_id":999001})"},
      {"list_events", "{}"},
      {"get_event", R"({"event_type":"game","event_id":8001,"team_id":999001})"},
      {"get_attendance", "{}"},
      {"list_messages", "{}"},
      {"get_message", R"({"message_id":60001})"},
      {"get_message_bodies", R"({"message_ids":[60001,60002]})"},
      {"list_recipients", "{}"},
      {"list_recipient_lists", "{}"},
      {"list_notifications", "{}"},
      {"set_availability",
       R"({"event_type":"practice","event_id":7001,"player_id":1,"status":"late"})"},
      {"send_message", R"({"subject":"Bench","body":"Bench","recipient_ids":[1]})"},
      {"update_event",
       R"({"event_type":"practice","event_id":7001,"team_id":999001,"event":{"notes":"bench"}})"},
      {"playmetrics_api", R"({"method":"GET","path":"/comm/recipients"})"},
      {"get_roster", R"({"team_id":999001})", R"({"team_id":"999001"})"},
      {"get_attendance", "{}", R"({"team_id":999001})"},
  };
  return calls;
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

std::string make_home(const char* name, orvane::bench::DemoSize size) {
  std::string dir = std::string("/tmp/orvane-mcp-bench-") + name + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
  orvane::atomic_write_json(std::filesystem::path(dir) / ".playmetrics-mock.json",
                            orvane::bench::demo_store(size));
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const auto own_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const int calls = std::stoi(arg_value(argc, argv, "--calls", "1000"));
  const int starts = std::stoi(arg_value(argc, argv, "--starts", "20"));
  const int rounds = std::max(1, std::stoi(arg_value(argc, argv, "--rounds", "10")));
  const std::string server =
      arg_value(argc, argv, "--server", (own_dir / "playmetrics-mcp").string());
  const std::string everything =
      arg_value(argc, argv, "--everything",
                ORVANE_SOURCE_DIR
                "/tests/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
  const std::string node = arg_value(argc, argv, "--node", find_node());

  const std::string before = arg_value(argc, argv, "--before", "");
  const std::string home = make_home("demo", orvane::bench::DemoSize::kDemo);
  const std::string home_x10 = make_home("x10", orvane::bench::DemoSize::kPastCopies);
  const std::vector<Server> servers = {
      {"playmetrics-mcp --mock", {server, "--mock"}, R"("name":"list_teams","arguments":{})"},
      {"server-everything",
       {node, everything, "stdio"},
       R"("name":"echo","arguments":{"message":"hello"})"},
  };
  const Path paths[] = {Path::kHandshake, Path::kStateless};
  std::printf("%-52s %10s %10s %22s\n", "", "median", "p99", "round medians");

  // Start to first answer, the servers and paths alternating start by start.
  std::vector<Samples> start_samples(servers.size() * 2);
  for (int i = 0; i < starts; ++i) {
    for (std::size_t s = 0; s < servers.size(); ++s) {
      for (Path path : paths) {
        Samples& samples = start_samples[s * 2 + (path == Path::kStateless)];
        try {
          const auto t0 = Clock::now();
          Child child = spawn(servers[s].argv, home);
          send_line(child, path == Path::kHandshake ? kInitialize : kDiscover);
          const std::string reply = await_reply(child, 1);
          samples.add(static_cast<std::size_t>(i * rounds / starts), micros(Clock::now() - t0));
          if (is_error(reply)) ++samples.errors;
          stop(child);
        } catch (const std::exception& e) {
          ++samples.errors;
        }
      }
    }
  }
  for (std::size_t s = 0; s < servers.size(); ++s) {
    for (Path path : paths) {
      const Samples& samples = start_samples[s * 2 + (path == Path::kStateless)];
      print_row("start " + servers[s].label + " (" + path_name(path) + ")", samples.stats(),
                samples.errors, 1000, "ms");
    }
  }

  // Calls: one session per server and path, `rounds` rounds of calls/rounds
  // each, alternating.
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<Samples> call_samples(servers.size() * 2);
  for (const auto& s : servers) {
    for (Path path : paths) {
      try {
        sessions.push_back(std::make_unique<Session>(s, home, path));
        for (int i = 0; i < 100; ++i) sessions.back()->call(s.call_params, path);  // warm-up
      } catch (const std::exception& e) {
        std::printf("%s (%s) failed to start: %s\n", s.label.c_str(), path_name(path), e.what());
        sessions.push_back(nullptr);
      }
    }
  }
  const int per_round = std::max(1, calls / rounds);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < sessions.size(); ++k) {
      if (!sessions[k]) continue;
      const Server& s = servers[k / 2];
      const Path path = paths[k % 2];
      for (int i = 0; i < per_round; ++i) {
        const auto t0 = Clock::now();
        const bool error = sessions[k]->call(s.call_params, path);
        call_samples[k].add(static_cast<std::size_t>(r), micros(Clock::now() - t0));
        if (error) ++call_samples[k].errors;
      }
    }
  }
  sessions.clear();
  for (std::size_t k = 0; k < call_samples.size(); ++k) {
    print_row("call " + servers[k / 2].label + " (" + path_name(paths[k % 2]) + ")",
              call_samples[k].stats(), call_samples[k].errors, 1, "us");
  }

  // Every tool on the three stores, for this build and (with --before) an
  // earlier one, the servers alternating tool by tool within each round so
  // both meet the same load. Reads of one store share its file; writes go to
  // a copy per server and store, so the reads keep their answers from round
  // to round.
  using orvane::bench::DemoSize;
  const DemoSize sizes[] = {DemoSize::kDemo, DemoSize::kPastCopies, DemoSize::kGrown};
  const std::string read_homes[] = {home, home_x10, make_home("grown", DemoSize::kGrown)};
  std::vector<Server> tool_servers = {servers[0]};
  if (!before.empty()) {
    tool_servers.push_back({"before", {before, "--mock"}, ""});
    tool_servers[0].label = "after";
  }
  const auto& tool_calls = catalogue_calls();
  const std::size_t n_sizes = std::size(sizes), n_servers = tool_servers.size();
  const auto slot = [&](std::size_t t, std::size_t z, std::size_t v) {
    return (t * n_sizes + z) * n_servers + v;
  };
  std::vector<Samples> tool_samples(tool_calls.size() * n_sizes * n_servers);
  std::vector<std::string> write_homes;
  Samples echo_samples;  // the reference's echo, once per round among the tools
  {
    std::vector<std::unique_ptr<Session>> reads, writes;  // by slot(0, z, v)
    std::unique_ptr<Session> echo;
    try {
      echo = std::make_unique<Session>(servers[1], home, Path::kHandshake);
      for (int i = 0; i < 100; ++i) echo->call(servers[1].call_params, Path::kHandshake);
    } catch (const std::exception& e) {
      std::printf("%s failed to start: %s\n", servers[1].label.c_str(), e.what());
      echo = nullptr;
    }
    for (std::size_t z = 0; z < n_sizes; ++z) {
      for (std::size_t v = 0; v < n_servers; ++v) {
        write_homes.push_back(make_home("writes", sizes[z]));
        reads.push_back(
            std::make_unique<Session>(tool_servers[v], read_homes[z], Path::kHandshake));
        writes.push_back(
            std::make_unique<Session>(tool_servers[v], write_homes.back(), Path::kHandshake));
      }
    }
    const int per_tool = 20;
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t t = 0; t < tool_calls.size(); ++t) {
        const std::string params = std::string(R"("name":")") + tool_calls[t].name +
                                   R"(","arguments":)" + tool_calls[t].arguments;
        const std::string alternate = tool_calls[t].alternate == nullptr
                                          ? params
                                          : std::string(R"("name":")") + tool_calls[t].name +
                                                R"(","arguments":)" + tool_calls[t].alternate;
        const bool write = orvane::find_tool(tool_calls[t].name)->output_schema.is_null();
        for (std::size_t z = 0; z < n_sizes; ++z) {
          for (std::size_t v = 0; v < n_servers; ++v) {
            Session& session = *(write ? writes : reads)[slot(0, z, v)];
            Samples& samples = tool_samples[slot(t, z, v)];
            if (r == 0) session.call(params, Path::kHandshake);  // warm-up
            for (int i = 0; i < per_tool; ++i) {
              const auto t0 = Clock::now();
              const bool error = session.call(i % 2 == 0 ? params : alternate, Path::kHandshake);
              samples.add(static_cast<std::size_t>(r), micros(Clock::now() - t0));
              if (error) ++samples.errors;
            }
          }
        }
      }
      for (int i = 0; echo && i < per_tool; ++i) {
        const auto t0 = Clock::now();
        const bool error = echo->call(servers[1].call_params, Path::kHandshake);
        echo_samples.add(static_cast<std::size_t>(r), micros(Clock::now() - t0));
        if (error) ++echo_samples.errors;
      }
    }
  }
  for (const auto& dir : write_homes) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Each read against the echo measured in the same rounds (the call rows'
  // echo when the reference did not start for them).
  const Stats echo_stats = echo_samples.stats();
  if (!echo_samples.rounds.empty()) {
    print_row("echo server-everything (in the tool rounds)", echo_stats, echo_samples.errors, 1,
              "us");
  }
  const double echo_us =
      !echo_samples.rounds.empty() ? echo_stats.median_us : call_samples[2].stats().median_us;
  for (std::size_t t = 0; t < tool_calls.size(); ++t) {
    for (std::size_t z = 0; z < n_sizes; ++z) {
      for (std::size_t v = 0; v < n_servers; ++v) {
        const Samples& samples = tool_samples[slot(t, z, v)];
        const std::string label = std::string("tool ") + tool_calls[t].name +
                                  (tool_calls[t].alternate != nullptr ? " alternating" : "") +
                                  " (" + orvane::bench::demo_size_name(sizes[z]) +
                                  (n_servers > 1 ? ", " + tool_servers[v].label : "") + ")";
        print_row(label, samples.stats(), samples.errors, 1, "us");
        if (z == 0 && echo_us > 0) {
          std::printf("%-52s %10.2f x echo\n", "", samples.stats().median_us / echo_us);
        }
      }
    }
  }

  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::filesystem::remove_all(home_x10, ec);
  std::filesystem::remove_all(read_homes[2], ec);
  const Stats start = start_samples[0].stats();
  const Stats start_stateless = start_samples[1].stats();
  const Stats call = call_samples[0].stats();
  std::printf(
      "\ntargets for playmetrics-mcp: start->first answer median < 5 ms: %s (handshake %.3f ms, "
      "2026-07-28 %.3f ms); call median < 40 us: %s (%.1f us)\n",
      std::max(start.median_us, start_stateless.median_us) < 5000 ? "met" : "MISSED",
      start.median_us / 1000, start_stateless.median_us / 1000,
      call.median_us < 40 ? "met" : "MISSED", call.median_us);
  return 0;
}
