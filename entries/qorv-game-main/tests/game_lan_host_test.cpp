// A LAN war hosted from Game's title: the real program on Mesa's software
// device, low tier, 320 x 180, frame-capped, in a network namespace of the
// case's own that has only loopback (the LAN directory broadcasts, and the
// host binds the LAN port 47070, which no other test on the machine may
// see; the virtual X server is still reached through its socket file). On
// the title the pointer picks LAN WAR, then the directory's HOST LAN WAR (a
// click is one event and can be tried again; two Down presses within one
// slow frame would read as one): the in-process authority listens on
// 0.0.0.0:47070 with the host's pilot seated. lan-probe's discovery then
// lists it (one human of twelve seats), client-probe joins it, is admitted
// on the preinstalled arena and receives world frames, and a second Game
// connecting by address admits the offered arena, readies with R, and its
// input reaches the host.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_lan_host_test {
namespace {

namespace fs = std::filesystem;
using game_tests::field;
using game_tests::lines_starting;
using qorv_testing::ChildProcess;

// Every wait takes what is left of the minute a GPU case is given.
constexpr std::chrono::seconds kBudget{48};
const std::string kHostTitle = "vortanis-lan-host-test";
const std::string kJoinerTitle = "vortanis-lan-joiner-test";
const std::string kPort = "47070";

// The window points of the two rows, at 320 x 180: the interface canvas
// (2048 x 1152) is fitted to the window, a scale of 0.15625. The title's
// options start at canvas y 184 in rows 52 apart and 44 high, between x 48
// and 576 (LAN WAR is the third); the LAN directory's at y 132, between x
// 680 and 1368 (HOST LAN WAR is the first).
constexpr int kLanWar[2] = {49, 48};
constexpr int kHostLanWar[2] = {160, 24};

// Moves this process into a network namespace of its own whose loopback is
// up: every program it starts from now on sees only that loopback. Empty
// when done, else why not; `refused` tells whether the namespace itself was
// refused (this process may not make one), so that nothing has changed.
std::string enter_loopback_only_network(bool& refused) {
  refused = false;
  if (::unshare(CLONE_NEWNET) != 0) {
    refused = true;
    return std::string("unshare(CLONE_NEWNET) refused: ") + std::strerror(errno);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failure;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failure = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) failure = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
  }
  ::close(fd);
  return failure;
}

// Sends an xdotool action to the window named `title`, focused first.
bool window_input(const std::string& title, const std::string& action) {
  return qorv_testing::run_command("xdotool search --sync --name '" + title + "' windowfocus --sync " + action)
             .status == 0;
}

// A click at `point` of the window named `title`. The two windows overlap
// on a screen without a window manager, and a button goes to the window
// under the pointer, not to the focused one: the window is raised first.
bool click(const std::string& title, const int (&point)[2]) {
  return window_input(title, "windowraise %1 mousemove --window %1 " + std::to_string(point[0]) + " " +
                                 std::to_string(point[1]) + " click 1");
}

// Waits for `text` from `child` for at most `deadline` (and what is left of
// `budget`), collecting what `others` (null ones skipped) write meanwhile: a
// chatty child blocks on a full pipe.
bool wait_reading(ChildProcess& child, const std::string& text, const game_tests::Budget& budget,
                  const std::vector<ChildProcess*>& others,
                  std::chrono::milliseconds deadline = std::chrono::milliseconds::max()) {
  const auto end = std::chrono::steady_clock::now() + std::min(deadline, budget.left());
  while (std::chrono::steady_clock::now() < end) {
    if (child.wait_for_output(text, std::chrono::milliseconds(50))) return true;
    for (ChildProcess* other : others) {
      if (other != nullptr) other->collect(std::chrono::milliseconds(10));
    }
  }
  return false;
}

// Does `act` until `watched` writes `line`, giving each try `each`; what
// `others` write is collected meanwhile. `act` false ends it.
bool until_written(bool (*act)(), ChildProcess& watched, const std::string& line, std::chrono::milliseconds each,
                   const game_tests::Budget& budget, const std::vector<ChildProcess*>& others) {
  while (budget.left() > std::chrono::milliseconds(0)) {
    if (!act()) return false;
    if (wait_reading(watched, line, budget, others, each)) return true;
  }
  return false;
}

// Game in build/ with the packaged launch at 320 x 180, low tier, 15 frames
// a second, its window named `title`, plus `arguments`.
ChildProcess game(const qorv_testing::ScratchDirectory& home, const std::string& title,
                  std::initializer_list<std::string> arguments = {}) {
  std::vector<std::string> command = {(fs::canonical(QORV_BIN_DIR) / "Game").string()};
  command.insert(command.end(), arguments);
  command.insert(command.end(), {"--window-width", "320", "--window-height", "180", "--windowed"});
  return ChildProcess(game_tests::game_process(command, QORV_BUILD_DIR,
                                               {{"HOME", home.path().string()},
                                                {"QORV_RENDER_QUALITY", "low"},
                                                {"QORV_TARGET_FRAME_HZ", "15"},
                                                {"QORV_MAX_FRAMES", "36000"},
                                                {"QORV_WINDOW_TITLE", title}}));
}

// A probe from build/bin run from the checkout, where client-probe finds the
// default ship.
std::unique_ptr<ChildProcess> probe(std::initializer_list<std::string> arguments) {
  qorv_testing::ProcessOptions options;
  options.arguments = arguments;
  options.directory = QORV_SOURCE_DIR;
  return std::make_unique<ChildProcess>(options);
}

TEST(GameLanHost, HostLanWarFromTheTitleIsFoundAndJoinedByProbesAndAnotherGame) {
  bool refused = false;
  const std::string network = enter_loopback_only_network(refused);
  if (refused) GTEST_SKIP() << "no network namespace of its own (needs CAP_SYS_ADMIN): " << network;
  ASSERT_EQ(network, "");

  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory host_home;
  qorv_testing::ScratchDirectory joiner_home;
  // The joiner starts with the host: it keeps trying the address until the
  // host answers, and the two load side by side.
  ChildProcess host = game(host_home, kHostTitle);
  ChildProcess joiner = game(joiner_home, kJoinerTitle, {"--connect", "127.0.0.1", kPort});
  ASSERT_TRUE(wait_reading(host, "[title-residency] state=ready\n", budget, {&joiner}))
      << host.output() << host.error();

  // LAN WAR opens the directory, whose search binds a socket of its own;
  // HOST LAN WAR then starts the authority on the LAN port.
  const auto seconds = [](int n) { return std::chrono::milliseconds(n * 1000); };
  const bool directory =
      until_written([] { return click(kHostTitle, kLanWar); }, host, "[network] Bound UDP socket to 0.0.0.0:",
                    seconds(4), budget, {&joiner});
  const bool hosting =
      directory && until_written([] { return click(kHostTitle, kHostLanWar); }, host,
                                 "[network] client connected id=rendered-local player=0 tickRate=30 snapshotRate=20 "
                                 "playersPerTeam=6 phase=lobby protocol=19\n",
                                 seconds(6), budget, {&joiner});

  // A trusted join on the preinstalled arena, beside the rest: on a loaded
  // machine the host's authority, which runs on its frames, may take
  // seconds to seat it.
  std::unique_ptr<ChildProcess> join;
  if (hosting) {
    join = probe({std::string(QORV_BIN_DIR) + "/client-probe", "join", "127.0.0.1", kPort, "--map",
                  std::string(QORV_SOURCE_DIR) + "/assets/maps/" + game_tests::kArenaFile, "--seconds", "10",
                  "--print-world"});
  }
  // Discovery asked of the host's address: one query, answered within two
  // seconds or not at all, so asked again while the host is slow.
  std::string discovered;
  while (hosting && budget.left() > std::chrono::milliseconds(0)) {
    std::unique_ptr<ChildProcess> discover =
        probe({std::string(QORV_BIN_DIR) + "/lan-probe", "discover", "127.0.0.1", kPort});
    (void)discover->wait(std::chrono::seconds(10));
    discovered = discover->output();
    if (discovered.find("advertisement ") != std::string::npos) break;
  }
  // The second Game: the offered arena admitted, seated, then ready.
  const bool admitted = hosting && wait_reading(joiner, "[arena] admission-ready geometry=complete world=withheld\n",
                                                budget, {&host, join.get()});
  const std::string seated_prefix = "[network] client connected id=client-";
  const bool seated = admitted && wait_reading(joiner, seated_prefix, budget, {&host, join.get()});
  std::string client;
  if (seated) {
    (void)wait_reading(joiner, "\n", budget, {&host, join.get()});
    client = field(lines_starting(joiner.output(), seated_prefix).front(), "id");
  }
  // R is held over a few slow frames each try, let go and held again: a
  // press the lobby was not ready for is not repeated while it is held.
  const bool ready =
      seated && until_written([] { return window_input(kJoinerTitle, "keyup r sleep 0.6 keydown r"); }, host,
                              "[lobby] " + client + " ready=true\n", seconds(2), budget, {&joiner, join.get()});
  (void)window_input(kJoinerTitle, "keyup r");
  const std::string steering = "[network] authoritative input stream active client=" + client + " ";
  const bool steered = ready && (host.output().find(steering) != std::string::npos ||
                                 wait_reading(host, steering, budget, {&joiner, join.get()}));

  // client-probe ends by itself; then the two Games are stopped.
  std::string joined;
  if (join) {
    EXPECT_EQ(join->wait(std::chrono::seconds(20)).status, 0) << join->error();
    joined = join->output();
  }
  joiner.signal(SIGINT);
  host.signal(SIGINT);
  const qorv_testing::ExitStatus joiner_exit = joiner.wait(std::chrono::seconds(20));
  const qorv_testing::ExitStatus host_exit = host.wait(std::chrono::seconds(20));
  const std::string& out = host.output();
  ASSERT_TRUE(directory) << out << host.error();
  ASSERT_TRUE(hosting) << out << host.error();
  EXPECT_NE(out.find("[network] Bound UDP socket to 0.0.0.0:" + kPort + "\n"), std::string::npos) << out;

  // The host's pilot is its one human, of twelve seats at six a team.
  EXPECT_TRUE(std::regex_search(discovered, std::regex("advertisement serverId=lan-[0-9a-f]{16} serverName=[^\n]+ "
                                                       "joinPort=47070 phase=lobby arenaId=rift-crucible "
                                                       "humanPlayers=1 maxPlayers=12\n")))
      << discovered;

  // Admitted (map admission 1) with a seat, and the world replicated.
  bool admitted_probe = false;
  for (const std::string& line : lines_starting(joined, "config ")) {
    admitted_probe = admitted_probe || (field(line, "mapAdmission") == "1" && field(line, "player") != "none");
  }
  EXPECT_TRUE(admitted_probe) << joined;
  const auto summary = lines_starting(joined, "summary ");
  ASSERT_EQ(summary.size(), 1u) << joined;
  EXPECT_GE(std::stoi(field(summary[0], "worldFrames")), 1) << joined;
  EXPECT_FALSE(lines_starting(joined, "world tick=").empty()) << joined;

  EXPECT_TRUE(admitted) << joiner.output() << joiner.error();
  EXPECT_TRUE(seated) << joiner.output();
  EXPECT_TRUE(ready) << out;
  EXPECT_TRUE(steered) << out;
  // The host names no package: the joiner plays its preinstalled arena.
  EXPECT_EQ(lines_starting(joiner.output(), "[arena] admission-ready ").size(), 1u) << joiner.output();
  EXPECT_TRUE(lines_starting(joiner.output(), "[arena] activated downloaded ").empty()) << joiner.output();

  EXPECT_EQ(host_exit.status, 0) << host.error();
  EXPECT_EQ(joiner_exit.status, 0) << joiner.error();
  for (const ChildProcess* run : {&host, &joiner}) {
    EXPECT_TRUE(lines_starting(run->error(), "[application-error] ").empty()) << run->error();
    EXPECT_EQ(run->error().find("Validation"), std::string::npos) << run->error();
  }
}

}  // namespace
}  // namespace game_lan_host_test
