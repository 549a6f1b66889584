// skelvarn-bench: the cost of the whole dedicated server process with its
// drive loop. Starts the real `Skelvarn --offline` with the 12-per-team soak
// (7200 observed ticks), reads the process's user + system CPU time from
// /proc/<pid>/stat at the armed line and at the completion line (or, when the
// soak ends without one, at the last checkpoint line), divides it by the
// simulated seconds between them, then runs offline-match on the same
// scenario for the tick percentiles. Run by `make bench`, never by the tests.
//   skelvarn-bench [--skelvarn FILE] [--offline-match FILE] [--root DIR]
// See docs/performance.md.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_tool/tool_io.h"

extern char** environ;

namespace {

constexpr std::string_view kTool = "skelvarn-bench";
constexpr std::string_view kSynopsis = "skelvarn-bench [--skelvarn FILE] [--offline-match FILE] [--root DIR]";
constexpr const char* kSoakTicks = "7200";

void set_soak_environment() {
  ::setenv("QORV_COMBAT_STRESS", "power-grid-ai-v2", 1);
  ::setenv("QORV_BOT_ONLY", "1", 1);
  ::setenv("QORV_PLAYERS_PER_TEAM", "12", 1);
  ::setenv("QORV_COMBAT_STRESS_SEED", "24024", 1);
  ::setenv("QORV_COMBAT_STRESS_TICKS", kSoakTicks, 1);
}

// utime + stime of `pid` in seconds, from /proc/<pid>/stat (fields 14 and
// 15, after the parenthesised command name).
std::optional<double> process_cpu_seconds(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return std::nullopt;
  char buffer[1024];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[n] = '\0';
  const std::string_view stat(buffer, n);
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // Fields from the state (field 3) on.
  std::vector<std::string> fields;
  std::string field;
  for (char c : stat.substr(close + 2)) {
    if (c == ' ' || c == '\n') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 13) return std::nullopt;
  const double ticks = static_cast<double>(std::strtoull(fields[11].c_str(), nullptr, 10) +
                                           std::strtoull(fields[12].c_str(), nullptr, 10));
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<std::uint64_t> field_value(const std::string& line, std::string_view key) {
  const auto at = line.find(" " + std::string(key) + "=");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(line.c_str() + at + key.size() + 2, nullptr, 10);
}

struct CpuReading {
  std::uint64_t tick = 0;
  double cpu = 0.0;
};

// The server's CPU per simulated second over the soak window, or the
// problem.
int measure_server(const std::string& skelvarn, double& per_second) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return qorv_tool::fail(kTool, "cannot create a pipe", 2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  const char* const arguments[] = {skelvarn.c_str(), "--offline", nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, skelvarn.c_str(), &actions, nullptr, const_cast<char* const*>(arguments),
                                    environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return qorv_tool::fail(kTool, skelvarn + ": cannot be started", 2);
  }
  std::FILE* out = ::fdopen(pipe_fds[0], "r");
  std::optional<CpuReading> armed;
  std::optional<CpuReading> last;
  bool complete = false;
  std::string line;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    const bool is_armed = line.starts_with("[power-grid-ai] armed ");
    const bool is_checkpoint = line.starts_with("[power-grid-ai] checkpoint ");
    const bool is_complete = line.starts_with("[power-grid-ai] complete ");
    if (is_armed || is_checkpoint || is_complete) {
      if (const auto cpu = process_cpu_seconds(pid)) {
        const CpuReading reading{is_armed ? 0 : field_value(line, "tick").value_or(0), *cpu};
        if (is_armed) {
          armed = reading;
        } else {
          last = reading;
        }
      }
    }
    line.clear();
    if (is_complete) {
      complete = true;
      ::kill(pid, SIGTERM);
    }
  }
  std::fclose(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!armed || !last || last->tick == 0) {
    return qorv_tool::fail(kTool, "the server printed no armed and checkpoint lines to measure between", 1);
  }
  std::fprintf(stderr, "%s: server measured from the armed line to %s tick %llu\n", kTool.data(),
               complete ? "the completion at" : "the last checkpoint at",
               static_cast<unsigned long long>(last->tick));
  per_second = (last->cpu - armed->cpu) / (static_cast<double>(last->tick) / 60.0);
  return 0;
}

struct Percentiles {
  std::uint64_t p50 = 0, p99 = 0, max = 0;
};

int measure_ticks(const std::string& offline_match, Percentiles& p) {
  const std::string command = "'" + offline_match + "' </dev/null";
  std::FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return qorv_tool::fail(kTool, offline_match + ": cannot be started", 2);
  std::string summary;
  std::string line;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (line.starts_with("offline-match ticks=")) summary = line;
    line.clear();
  }
  ::pclose(out);
  const auto p50 = field_value(summary, "p50TickNs");
  const auto p99 = field_value(summary, "p99TickNs");
  const auto max = field_value(summary, "maxTickNs");
  if (!p50 || !p99 || !max) return qorv_tool::fail(kTool, "offline-match printed no summary line", 1);
  p = {(*p50 + 500) / 1000, (*p99 + 500) / 1000, (*max + 500) / 1000};
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    std::string skelvarn = SKELVARN_PATH;
    std::string offline_match = OFFLINE_MATCH_PATH;
    std::string root = QORV_SOURCE_DIR;
    for (int i = 1; i < argc; ++i) {
      const std::string_view option = argv[i];
      if (i + 1 >= argc) return qorv_tool::usage(kSynopsis);
      if (option == "--skelvarn") {
        skelvarn = argv[++i];
      } else if (option == "--offline-match") {
        offline_match = argv[++i];
      } else if (option == "--root") {
        root = argv[++i];
      } else {
        return qorv_tool::usage(kSynopsis);
      }
    }
    // Both programs find the built-in arena and ship from the checkout root.
    if (::chdir(root.c_str()) != 0) return qorv_tool::fail(kTool, root + ": cannot change into it", 2);
    set_soak_environment();
    double per_second = 0.0;
    if (const int status = measure_server(skelvarn, per_second); status != 0) return status;
    Percentiles p;
    if (const int status = measure_ticks(offline_match, p); status != 0) return status;
    std::printf("skelvarn-bench cpuSecondsPerSimulatedSecond=%.4f p50TickUs=%llu p99TickUs=%llu maxTickUs=%llu "
                "goalCpu=0.056 goalP99Us=2000\n",
                per_second, static_cast<unsigned long long>(p.p50), static_cast<unsigned long long>(p.p99),
                static_cast<unsigned long long>(p.max));
    return 0;
  });
}
