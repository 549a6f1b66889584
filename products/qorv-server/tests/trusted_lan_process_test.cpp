// The real Skelvarn listening on loopback with lan-probe joining it for a
// few seconds: what the server's trusted-LAN publication writes about the
// streams it sends the probe's session.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "server_process.h"

namespace trusted_lan_process_test {
namespace {

std::size_t matches(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST(TrustedLanProcess, AJoinedProbesStreamsAreEachLoggedOnce) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port)}}, home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server->error();

  const std::string manifest =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
  std::smatch key;
  ASSERT_TRUE(std::regex_search(manifest, key, std::regex("\"artifactID\": \"([0-9a-f]{24})\"")));
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/lan-probe", "join", "127.0.0.1", std::to_string(port),
                       "--map", std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json",
                       "--profile-key", key[1], "--seconds", "3"};
  qorv_testing::ChildProcess client(options);
  EXPECT_TRUE(server->wait_for_output("[network] lobby snapshot sent client=client-1 ", std::chrono::seconds(30)))
      << server->output() << server->error();
  client.wait(std::chrono::seconds(30));
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();

  const std::string out = server->output();
  EXPECT_EQ(matches(out, std::regex("\\[network\\] strategic snapshot sent client=client-1 tick=[0-9]+ chunks=[0-9]+ "
                                    "hash=[0-9a-f]{64} maxDatagramBytes=[0-9]+ limit=1200\n")),
            1u)
      << out;
  EXPECT_EQ(matches(out, std::regex("\\[network\\] lobby snapshot sent client=client-1 tick=[0-9]+ slots=[0-9]+ "
                                    "chunks=[0-9]+ maxDatagramBytes=[0-9]+ limit=1200\n")),
            1u)
      << out;
  EXPECT_EQ(server->error().find("[trusted-lan-error]"), std::string::npos) << server->error();
}

}  // namespace

}  // namespace trusted_lan_process_test
