// The hostile-input soak: the real Skelvarn listening on loopback while a
// lan-probe session plays (ready, flying and firing) and five source ports
// flood the server with every hostile kind, one as fast as it can, four at a
// steady rate. The server must not fail, the session must keep receiving its
// world frames at the publication cadence with the ticks running at full
// speed, the server's resident memory must stop growing once it has settled,
// and SIGTERM must still end it cleanly.
//
// `make soak-net` runs it for 60 s with the full-speed source unthrottled and
// the others at 1,000 datagrams a second; the test suite runs it for 10 s at
// lower rates. The environment sets the figures:
//   SOAK_NET_SECONDS    flood duration (default 10)
//   SOAK_NET_FULL_RATE  datagrams/s of the first source, 0 unthrottled (default 20000)
//   SOAK_NET_RATE       datagrams/s of each of the four others (default 250)
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lan_probe_support.h"

namespace lan_probe_soak_test {
namespace {

using qorv_testing::ChildProcess;
using Clock = std::chrono::steady_clock;

std::uint32_t setting(const char* name, std::uint32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// The pid of this process's child running `program` (ChildProcess starts
// programs directly, so the server is a child of the test).
int child_running(const std::string& program) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    int pid = 0;
    while (children >> pid) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == program) return pid;
    }
  }
  return -1;
}

// VmRSS of a process in KiB, or -1 once it is gone.
long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

TEST(LanSoak, APlayingSessionOutlastsAHostileFlood) {
  const std::uint32_t seconds = setting("SOAK_NET_SECONDS", 10);
  const std::uint32_t full_rate = setting("SOAK_NET_FULL_RATE", 20000);
  const std::uint32_t rate = setting("SOAK_NET_RATE", 250);
  // Memory may grow while the server settles (sessions opened by hostile
  // handshakes, the admission limiter's sources); after that it must not.
  const auto settle = std::chrono::seconds(seconds >= 20 ? 10 : seconds / 2);
  constexpr long kResidentSlackKib = 1024;

  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = lan_probe_testing::free_port();
  auto server = qorv_headless_testing::start_server({.arguments = {"--listen", "127.0.0.1", std::to_string(port)}}, home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server->error();
  const int server_pid = child_running("Skelvarn");
  ASSERT_GT(server_pid, 0);

  const std::string& lan_probe = lan_probe_testing::kLanProbe;
  const std::string key = lan_probe_testing::profile_key();
  qorv_testing::ProcessOptions player;
  player.arguments = {lan_probe, "join", "127.0.0.1", std::to_string(port), "--map", lan_probe_testing::kMap,
                      "--profile-key", key, "--ready", "--inputs", "forward,fire", "--seconds", std::to_string(seconds + 1)};
  ChildProcess probe(player);
  ASSERT_TRUE(probe.wait_for_output(" mapAdmission=1 reason=0 ")) << probe.output() << probe.error();

  const auto flood = [&](std::uint32_t sources, std::uint32_t per_source, const char* seed) {
    qorv_testing::ProcessOptions options;
    options.arguments = {lan_probe, "flood", "127.0.0.1", std::to_string(port), "--seconds", std::to_string(seconds),
                         "--sources", std::to_string(sources), "--rate", std::to_string(per_source), "--seed", seed,
                         "--profile-key", key};
    return std::make_unique<ChildProcess>(options);
  };
  auto heavy = flood(1, full_rate, "1");
  auto steady = flood(4, rate, "2");

  // Sample the server's memory once a second while the flood runs, reading
  // everyone's output meanwhile so no pipe fills up.
  const auto start = Clock::now();
  long settled_kib = -1;
  long largest_after_kib = -1;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    server->wait_for_output("\x01", std::chrono::milliseconds(400));
    probe.wait_for_output("\x01", std::chrono::milliseconds(400));
    heavy->wait_for_output("\x01", std::chrono::milliseconds(100));
    steady->wait_for_output("\x01", std::chrono::milliseconds(100));
    const long kib = resident_kib(server_pid);
    ASSERT_GT(kib, 0) << "the server ended during the flood\n" << server->output() << server->error();
    if (Clock::now() - start < settle) continue;
    if (settled_kib < 0) {
      settled_kib = kib;
    } else {
      largest_after_kib = std::max(largest_after_kib, kib);
    }
  }
  for (auto* source : {heavy.get(), steady.get()}) {
    EXPECT_EQ(source->wait().status, 0) << source->error();
    EXPECT_TRUE(std::regex_search(source->output(), std::regex("flood sent=[1-9][0-9]* "))) << source->output();
  }
  EXPECT_EQ(probe.wait().status, 0) << probe.output();

  // The session played on: its world frames kept coming at the cadence and
  // their ticks ran at the fixed rate.
  const std::string out = probe.output();
  EXPECT_EQ(out.find("no-answer"), std::string::npos) << out;
  std::smatch ticks, received;
  ASSERT_TRUE(std::regex_search(out, ticks, std::regex("world-ticks first=(\\d+) last=(\\d+) span=([0-9.]+)\n"))) << out;
  ASSERT_TRUE(std::regex_search(out, received, std::regex("received world=(\\d+) .* seconds=([0-9.]+)\n"))) << out;
  const double worlds = std::stod(received[1]);
  const double played = std::stod(received[2]);
  EXPECT_GE(worlds / played, 15.0) << received[0];
  const double advanced = std::stod(ticks[2]) - std::stod(ticks[1]);
  EXPECT_GE(advanced / std::stod(ticks[3]), 59.0) << ticks[0];

  server->signal(SIGTERM);
  const auto ended = server->wait();
  EXPECT_EQ(ended.status, 0) << server->error();
  EXPECT_NE(server->output().find("[headless] shutdown complete"), std::string::npos) << server->output();
  for (const std::string* stream : {&server->output(), &server->error()}) {
    EXPECT_EQ(stream->find("[trusted-lan-error]"), std::string::npos) << *stream;
    EXPECT_EQ(stream->find("[network] session timed out client-1;"), std::string::npos);
  }
  std::printf("soak seconds=%u worldsPerSecond=%.2f ticksPerSecond=%.2f residentSettledKiB=%ld residentLargestKiB=%ld\n",
              seconds, worlds / played, advanced / std::stod(ticks[3]), settled_kib, largest_after_kib);
  for (auto* source : {heavy.get(), steady.get()}) {
    std::smatch sent;
    if (std::regex_search(source->output(), sent, std::regex("flood sent=[^\n]*"))) std::printf("%s\n", sent[0].str().c_str());
  }
  ASSERT_GT(settled_kib, 0);
  EXPECT_LE(largest_after_kib, settled_kib + kResidentSlackKib)
      << "resident memory grew from " << settled_kib << " KiB to " << largest_after_kib << " KiB";
}

}  // namespace

}  // namespace lan_probe_soak_test
