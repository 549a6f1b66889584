// The real Skelvarn under the shipped private-LAN configuration (a copy that
// listens on a free port), with lan-probe as its clients: the report a
// configured server writes, where it binds and what it advertises, its
// session limit, the immutable console and environment, the sealed package,
// the lanes a configuration refuses, the validation of the shipped file, and
// the invited-alpha example's join-ticket key.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "community_server_process.h"
#include "veva_varu/sha256.h"

namespace community_server_process_test {
namespace {

using namespace qorv_community_testing;

TEST_F(CommunityServer, AShippedCopyReportsWhatItRunsBindsItsPortAndAnswersDiscovery) {
  const std::string config = shipped_copy({{"\"bindAddress\": \"0.0.0.0\"", "\"bindAddress\": \"127.0.0.1\""}});
  auto server = start({"--config", config});
  ASSERT_TRUE(server->wait_for_output(kReady)) << server->output() << server->error();
  const std::string out = server->output();
  EXPECT_TRUE(has_line(out, "[headless] immutable community configuration bound exactPackage=false")) << out;

  // The report, line by line in this order, before the server binds: every
  // configured map verified, in id order, and rift-crucible in play.
  const std::string fingerprint = configuration_fingerprint(config);
  std::vector<ConfiguredMap> maps = configured_maps(config);
  ASSERT_GT(maps.size(), 1u);
  std::ranges::sort(maps, {}, &ConfiguredMap::id);
  std::string verified;
  for (const ConfiguredMap& map : maps) {
    verified += std::string(verified.empty() ? "" : ",") + "{\"arenaId\":\"" + map.arena_id +
                "\",\"artifactSha256\":\"" + map.artifact + "\",\"gameplaySha256\":\"" + map.gameplay +
                "\",\"mapId\":\"" + map.id + "\",\"resolvedPath\":\"<logical-resource>\"}";
  }
  const std::vector<std::string> report = {
      "[community-config-activation] activated sequence=1 owner=application revisionId=private-lan-1 "
      "transition=initial-start exactPackage=false packageCatalogueSha256=none\n",
      "[community-config-resolved] {\"admissionFingerprint\":\"" + fingerprint + "\",\"config\":{",
      "\"exactPackage\":false,\"fingerprint\":\"" + fingerprint + "\",\"packageCatalogueSha256\":null,",
      "\"validationOnly\":false,\"verifiedMaps\":[" + verified + "]}\n",
      "[server-config] playersPerTeam=6 maxActiveSessions=12 lanMapTransfer=false\n",
      "[battle-roster] playersPerTeam=6 totalPlayers=12\n",
      "[rotation] configured arenas=" + std::to_string(maps.size()) + " current=rift-crucible\n",
      "[arena] loaded rift-crucible: gameplaySha256=" + kRiftGameplay + "\n",
      "[battle-result-outbox] configured owner=application\n",
      "[battle-result] configured season=private-lan owner=application\n",
      "[network] Bound UDP socket to 127.0.0.1:" + std::to_string(port_) + "\n",
      "[headless] immutable community configuration bound exactPackage=false\n",
  };
  std::size_t at = 0;
  for (const auto& part : report) {
    const std::size_t found = out.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << out.substr(at);
    at = found + part.size();
  }
  EXPECT_EQ(out.find("\"env:"), std::string::npos);

  // Discovery names the configured port as the join port.
  auto discover = probe("discover");
  ASSERT_EQ(discover->wait().status, 0) << discover->error();
  EXPECT_TRUE(std::regex_search(discover->output(),
                                std::regex("advertisement serverId=lan-[0-9a-f]{16} serverName=Vortanis LAN War joinPort=" +
                                           std::to_string(port_) + " phase=lobby arenaId=rift-crucible ")))
      << discover->output();

  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
}

TEST_F(CommunityServer, TheConfiguredSessionLimitTurnsTheThirdProbeAway) {
  auto server = start({"--config", shipped_copy({{"\"maxHumanSessions\": 12", "\"maxHumanSessions\": 2"},
                                                 {"\"maxActiveSessions\": 12", "\"maxActiveSessions\": 2"}})});
  ASSERT_TRUE(server->wait_for_output(kReady)) << server->output() << server->error();
  EXPECT_TRUE(has_line(server->output(), "[server-config] playersPerTeam=6 maxActiveSessions=2 lanMapTransfer=false"));
  std::vector<std::unique_ptr<qorv_testing::ChildProcess>> seated;
  for (int i = 1; i <= 2; ++i) {
    seated.push_back(probe("join", {"--name", "Pilot" + std::to_string(i), "--seconds", "8"}));
    ASSERT_TRUE(seated.back()->wait_for_output("mapAdmission=1 ")) << seated.back()->output();
  }
  auto third = probe("join", {"--name", "Pilot3", "--seconds", "2"});
  third->wait();
  EXPECT_TRUE(has_line(third->output(), "reset reason=SERVER_FULL")) << third->output();
  EXPECT_EQ(third->output().find("config "), std::string::npos) << third->output();
  for (auto& client : seated) client->wait();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
}

// Inherited controls would change the run (a lobby scenario is refused in
// listen mode); the configured server starts without them, its console
// refuses what would change the match, and a probe is admitted as usual.
TEST_F(CommunityServer, TheConsoleAndInheritedControlsCannotChangeAConfiguredServer) {
  auto server = start({"--config", shipped_copy()},
                      {{"QORV_LOBBY_SCENARIO", "ready-team-v1"}, {"QORV_ROCKET_SMOKE", "1"}});
  ASSERT_TRUE(server->wait_for_output(kReady)) << server->output() << server->error();
  server->write("pause\n");
  EXPECT_TRUE(server->wait_for_output("Command 'pause' is disabled by immutable community configuration.\n"))
      << server->output();
  auto client = probe("join", {"--seconds", "2"});
  EXPECT_TRUE(client->wait_for_output("player=0 mapAdmission=1 ")) << client->output() << client->error();
  client->wait();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
  EXPECT_EQ(server->error().find("lobby acceptance scenario"), std::string::npos) << server->error();
}

TEST_F(CommunityServer, ASealedPackageRunsUnderThePackageIdentity) {
  const std::string config = shipped_copy();
  const std::string catalogue = kSource + "/assets/community/MapCatalogue.json";
  auto server = start({"--package-config", config, catalogue, kSource + "/assets/maps"});
  ASSERT_TRUE(server->wait_for_output(kReady)) << server->output() << server->error();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();

  const std::string out = server->output();
  const std::string digest = veva_varu::sha256::to_hex(veva_varu::sha256::digest(qorv_testing::read_text(catalogue)));
  const std::string identity = veva_varu::sha256::to_hex(veva_varu::sha256::digest(
      "{\"configFingerprint\":\"" + configuration_fingerprint(config) + "\",\"packageCatalogueSha256\":\"" + digest +
      "\",\"schemaVersion\":1}"));
  EXPECT_TRUE(has_line(out, "[community-config-activation] activated sequence=1 owner=application "
                            "revisionId=private-lan-1 transition=initial-start exactPackage=true "
                            "packageCatalogueSha256=" + digest))
      << out;
  EXPECT_NE(out.find("[community-config-resolved] {\"admissionFingerprint\":\"" + identity + "\","), std::string::npos)
      << out;
  EXPECT_NE(out.find(",\"exactPackage\":true,"), std::string::npos);
  EXPECT_NE(out.find(",\"packageCatalogueSha256\":\"" + digest + "\","), std::string::npos);
  EXPECT_TRUE(has_line(out, "[headless] immutable community configuration bound exactPackage=true"));

  // A catalogue that does not hold a configured map refuses the start; the
  // file it names instead keeps the catalogue's lexical order.
  std::string other = qorv_testing::read_text(catalogue);
  other = replace_all(other, "rift-crucible.runtime-arena.json", "rift-elsewhere.runtime-arena.json");
  qorv_testing::write_text(home_ / "OtherCatalogue.json", other);
  auto refused = start({"--package-config", config, home_ / "OtherCatalogue.json", kSource + "/assets/maps"});
  EXPECT_EQ(refused->wait().status, 1);
  EXPECT_TRUE(has_line(refused->error(), "[headless-init-error] code=33")) << refused->error();
  EXPECT_EQ(refused->output().find("[community-config-activation]"), std::string::npos);
}

// What a configured start refuses, each before any report line.
TEST_F(CommunityServer, LanesAConfigurationCannotStart) {
  const std::string alpha = shipped_copy({{"\"environment\": \"private-lan\"", "\"environment\": \"invited-alpha\""}},
                                         "invited-alpha.json");
  const std::string config = shipped_copy();
  const struct {
    std::vector<std::string> arguments;
    std::string lines;
  } rows[] = {
      {{"--config", config, "--teammate-label-acceptance"}, "[headless-init-error] code=77\n"},
      {{"--config", config, "--network-pilot-metrics"}, "[headless-init-error] code=77\n"},
      // A weapon rotation without its event lines is an inconsistent launch.
      {{"--config", config, "--weapon-rotation-acceptance"}, "[headless-init-error] code=13\n"},
      // An invited alpha asks for official security, which needs its key.
      {{"--config", alpha},
       "[headless-init-error] reason=join-ticket-key-reference-is-missing\n[headless-init-error] code=31\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.back());
    auto server = start(row.arguments);
    EXPECT_EQ(server->wait().status, 1);
    EXPECT_NE(server->error().find(row.lines), std::string::npos) << server->error();
    EXPECT_EQ(server->output().find("[community-config-activation]"), std::string::npos) << server->output();
    EXPECT_EQ(server->output().find("[headless] immutable community configuration bound"), std::string::npos);
  }

  // Validation alone accepts the invited alpha.
  auto validated = start({"--validate-config", alpha});
  EXPECT_EQ(validated->wait().status, 0) << validated->error();
  EXPECT_TRUE(validated->output().find("[community-config] valid validationOnly=true schemaVersion=1 "
                                       "revisionId=private-lan-1 fingerprint=" +
                                       configuration_fingerprint(alpha) + "\n[community-config-resolved] {") !=
              std::string::npos)
      << validated->output();
}

// The invited-alpha example: its security is admitted with the join-ticket
// key from the variable or from an owner-only file, and start-up then stops
// at its outbox, whose parent directory is missing (45), instead of playing
// rounds whose results it could not keep. Each refusal of the key is one
// reason line and its code.
TEST_F(CommunityServer, TheInvitedAlphaExampleAdmitsItsKeyAndEachRefusalHasOneReason) {
  constexpr std::string_view kVariable = "VORTANIS_JOIN_TICKET_KEY";
  const std::string file_variable = std::string(kVariable) + "_FILE";
  // 48 random printable characters, none of them white space.
  std::random_device random;
  std::string key;
  for (int i = 0; i < 48; ++i) key += static_cast<char>('!' + random() % 94);
  const std::string key_file = home_ / "join-ticket.key";
  qorv_testing::write_text(key_file, key + "\n");
  std::filesystem::permissions(key_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string shared_file = home_ / "shared.key";
  qorv_testing::write_text(shared_file, key);
  std::filesystem::permissions(shared_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                std::filesystem::perms::group_read);

  const std::string outbox = home_ / "missing/battle-results";
  const std::string example = shipped_copy({{"/var/lib/vortanis/battle-results", outbox}}, "invited-alpha.json",
                                           kInvitedConfiguration);
  const std::string unusable = "battle-result-outbox-" + outbox + "-is-unusable:-No-such-file-or-directory";
  const std::string long_reference =
      shipped_copy({{"\"env:VORTANIS_JOIN_TICKET_KEY\"", "\"env:" + std::string(124, 'K') + "\""}}, "long.json",
                   kInvitedConfiguration);
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
  const auto with = [&](std::optional<std::string> direct, std::optional<std::string> file) {
    return Environment{{std::string(kVariable), std::move(direct)}, {file_variable, std::move(file)}};
  };
  const struct {
    const char* name;
    std::string config;
    Environment environment;
    std::string reason;
    int code;
  } rows[] = {
      {"the key in the variable", example, with(key, std::nullopt), unusable, 45},
      {"the key in an owner-only file", example, with(std::nullopt, key_file), unusable, 45},
      {"no key", example, with(std::nullopt, std::nullopt),
       "join-ticket-key-could-not-be-read:-it-is-not-set", 33},
      {"a key of 31 bytes", example, with(key.substr(0, 31), std::nullopt), "join-ticket-key-is-shorter-than-32-bytes",
       34},
      {"a group-readable file", example, with(std::nullopt, shared_file),
       "join-ticket-key-could-not-be-read:-network-host-rejected-status-3", 33},
      {"a reference of 128 bytes", long_reference, with(key, std::nullopt), "join-ticket-key-reference-is-invalid", 32},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto server = start({"--config", row.config}, row.environment);
    EXPECT_EQ(server->wait().status, 1);
    const std::string err = server->error();
    EXPECT_NE(err.find("[headless-init-error] reason=" + row.reason + "\n[headless-init-error] code=" +
                       std::to_string(row.code) + "\n"),
              std::string::npos)
        << err;
    std::size_t reasons = 0;
    for (std::size_t at = 0; (at = err.find("reason=", at)) != std::string::npos; ++at) ++reasons;
    EXPECT_EQ(reasons, 1u) << err;
    EXPECT_EQ(err.find(key.substr(0, 31)), std::string::npos) << "the key is never printed";
    EXPECT_EQ(server->output().find(key.substr(0, 31)), std::string::npos);
    EXPECT_EQ(server->output().find("[community-config-activation]"), std::string::npos) << server->output();
  }
}

// Validation alone refuses a reference that start-up would refuse, with
// start-up's reason: one the lane's form refuses (32), and one of 127 bytes
// that the host's secret service cannot take (33). It reads no key.
TEST_F(CommunityServer, ValidationRefusesAKeyReferenceStartUpWouldRefuse) {
  const struct {
    const char* name;
    std::string reference;
    std::string reason;
    int code;
  } rows[] = {
      {"128 bytes", "env:" + std::string(124, 'K'), "join-ticket-key-reference-is-invalid", 32},
      {"127 bytes", "env:" + std::string(123, 'K'),
       "join-ticket-key-could-not-be-read:-network-host-rejected-status-4", 33},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string config = shipped_copy({{"\"env:VORTANIS_JOIN_TICKET_KEY\"", "\"" + row.reference + "\""}},
                                            "reference.json", kInvitedConfiguration);
    auto validated = start({"--validate-config", config});
    EXPECT_EQ(validated->wait().status, 1);
    EXPECT_NE(validated->error().find("[community-config] invalid reason=" + row.reason +
                                      "\n[headless-init-error] code=" + std::to_string(row.code) + "\n"),
              std::string::npos)
        << validated->error();
    EXPECT_EQ(validated->output().find("[community-config] valid"), std::string::npos);

    // Start-up refuses it the same way, with the key at hand.
    auto started = start({"--config", config}, {{"VORTANIS_JOIN_TICKET_KEY", std::string(40, 'k')},
                                                {"VORTANIS_JOIN_TICKET_KEY_FILE", std::nullopt}});
    EXPECT_EQ(started->wait().status, 1);
    EXPECT_NE(started->error().find("[headless-init-error] reason=" + row.reason + "\n[headless-init-error] code=" +
                                    std::to_string(row.code) + "\n"),
              std::string::npos)
        << started->error();
  }

  // The example itself validates, and so does a reference of 126 bytes.
  for (const std::string& reference : {std::string("env:VORTANIS_JOIN_TICKET_KEY"), "env:" + std::string(122, 'K')}) {
    const std::string config = shipped_copy({{"\"env:VORTANIS_JOIN_TICKET_KEY\"", "\"" + reference + "\""}},
                                            "reference.json", kInvitedConfiguration);
    auto validated = start({"--validate-config", config});
    EXPECT_EQ(validated->wait().status, 0) << validated->error();
  }
}

// A configured map the rotation would reach but that cannot host a match
// (one hangar) refuses the start with the map admission's error and code,
// before any report line, instead of stopping the lane at its turn.
// Validation alone, which checks the document and its files, still accepts
// the configuration.
TEST_F(CommunityServer, AConfiguredMapThatCannotHostAMatchRefusesTheStart) {
  const std::string config =
      shipped_copy_with_second_map("minimal", "78db4874b6791db3bf76ca38fe9ec650ef160cad464c02727c4623a5579395e6",
                                   "26fe0621bd9d0a5b4e128be95ecccb56d54811745a53a6074a118cd8102b1ae7");
  auto server = start({"--config", config});
  EXPECT_EQ(server->wait().status, 1);
  EXPECT_NE(server->error().find("[headless-init-error] reason=Community-arena-is-invalid:-minimal-cannot-host-a-"
                                 "match:-power-grid-topology-requires-two-hangars--found-1\n"
                                 "[headless-init-error] code=27\n"),
            std::string::npos)
      << server->error();
  EXPECT_EQ(server->output().find("[community-config-activation]"), std::string::npos) << server->output();

  auto validated = start({"--validate-config", config});
  EXPECT_EQ(validated->wait().status, 0) << validated->error();
}

TEST_F(CommunityServer, ValidationOfTheShippedFileAndItsMutations) {
  // The shipped file itself, from where it ships.
  auto shipped = start({"--validate-config", "assets/community/private-lan.community-server.json"});
  EXPECT_EQ(shipped->wait().status, 0) << shipped->error();
  EXPECT_NE(shipped->output().find("[community-config] valid validationOnly=true schemaVersion=1 "
                                   "revisionId=private-lan-1 fingerprint="),
            std::string::npos)
      << shipped->output() << shipped->error();

  // The shipped maps, one of them the shipped arena re-indented: same arena,
  // other bytes.
  copy_shipped_maps();
  const std::string arena = qorv_testing::read_text(kSource + "/assets/maps/rift-crucible.runtime-arena.json");
  ASSERT_TRUE(arena.starts_with("{"));
  qorv_testing::write_text(home_ / "maps/rift-crucible.runtime-arena.json", "{\n  " + arena.substr(1));

  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    std::string reason;
    int code;
  } rows[] = {
      {"udp port 1023",
       {{"\"udpPort\": 47070", "\"udpPort\": 1023"}},
       "Community-configuration-field-network.udpPort-is-invalid",
       22},
      {"another build",
       {{"qorv-alpha-0.1.7-p18", "qorv-alpha-0.1.8"}},
       "community-server-field-is-not-shipped:-network.buildId",
       23},
      {"a re-indented map", {{"\"contentRoot\": \"../maps\"", "\"contentRoot\": \"maps\""}},
       "Community-arena-mismatch:-canonicalBytes", 28},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = qorv_testing::read_text(kSource + "/assets/community/private-lan.community-server.json");
    for (const auto& [from, to] : row.edits) text = replace_all(text, from, to);
    qorv_testing::write_text(home_ / "mutated.json", text);
    auto server = start({"--validate-config", home_ / "mutated.json"});
    EXPECT_EQ(server->wait().status, 1);
    EXPECT_NE(server->error().find("[community-config] invalid reason=" + row.reason + "\n"), std::string::npos)
        << server->error();
    EXPECT_NE(server->error().find("[headless-init-error] code=" + std::to_string(row.code) + "\n"),
              std::string::npos)
        << server->error();
  }
}

}  // namespace

}  // namespace community_server_process_test
