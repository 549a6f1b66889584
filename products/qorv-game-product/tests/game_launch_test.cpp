// The launch-plan reader over a content source that offers a plan and a
// secret source with the official credentials.
#include "qorv_game_product/game_launch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qorv_testing/freed_memory_scan.h"
#include "support/launch_plan_text.h"
#include "support/launch_sources.h"

namespace game_launch_test {
namespace {

namespace gl = qorv_game_product::game_launch;
using qorv_game_product_testing::launch_plan;
using qorv_game_product_testing::LaunchSources;

const std::string kTicket = "eyJzZXJ2ZXIiOiJhcmVuYS0xIn0.c2lnbmF0dXJlLXRhZw";
const std::string kKeyHex = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

std::expected<gl::GameNetworkLaunch, std::uint32_t> load(const std::string& plan, LaunchSources& sources,
                                                         std::string_view fallback = "Pilot") {
  sources.plan = plan;
  return gl::load_network(sources, sources, fallback);
}

std::expected<gl::GameNetworkLaunch, std::uint32_t> load(const std::string& plan) {
  LaunchSources sources;
  sources.secrets = {{"env:QORV_NETWORK_JOIN_TICKET", kTicket}, {"env:QORV_NETWORK_PACKET_KEY", kKeyHex}};
  return load(plan, sources);
}

const gl::LocalLaunch& local(const std::expected<gl::GameNetworkLaunch, std::uint32_t>& r) {
  return std::get<gl::LocalLaunch>(*r);
}
const gl::NetworkLaunch& network(const std::expected<gl::GameNetworkLaunch, std::uint32_t>& r) {
  return std::get<gl::NetworkLaunch>(*r);
}

const std::map<int, std::string> kClient = {{11, "1"}, {12, "arena.example"}, {13, "47070"}, {14, "Pilot"}};
const std::map<int, std::string> kOfficial = {{11, "2"}, {12, "arena.example"}, {13, "47070"}, {14, "Pilot"}};

std::map<int, std::string> with(std::map<int, std::string> base, const std::map<int, std::string>& more) {
  for (const auto& [k, v] : more) base[k] = v;
  return base;
}

TEST(LoadNetwork, AbsentPlanIsAPlainLocalLaunch) {
  LaunchSources sources;
  const auto r = gl::load_network(sources, sources, "Pilot");
  ASSERT_TRUE(r);
  const auto& l = local(r);
  EXPECT_FALSE(l.setup);
  EXPECT_FALSE(l.scenario);
  EXPECT_FALSE(l.community);
  sources.content_fails = true;
  EXPECT_EQ(gl::load_network(sources, sources, "Pilot").error(), 81u);
}

// Why a plan was refused, for the start-up's refusal line: the reasons a
// player can cause from the command line or environment are named, every
// other refusal is a plan that breaks a rule.
TEST(LoadNetwork, ARefusalSaysWhy) {
  const struct {
    const char* name;
    std::string plan;
    bool secrets;
    std::string why;
  } rows[] = {
      {"a host with a space", launch_plan(6, with(kClient, {{12, "a b"}})), true,
       "the server \"a b\" port 47070 or the player name \"Pilot\" is not valid"},
      {"official play without its secrets", launch_plan(6, kOfficial), false,
       "the official join ticket or packet key could not be read or is not valid"},
      {"mode 4", launch_plan(6, {{11, "4"}}), true, "the launch plan breaks a rule of its network half"},
  };
  for (const auto& row : rows) {
    LaunchSources sources;
    if (row.secrets) {
      sources.secrets = {{"env:QORV_NETWORK_JOIN_TICKET", kTicket}, {"env:QORV_NETWORK_PACKET_KEY", kKeyHex}};
    }
    sources.plan = row.plan;
    std::string why;
    const auto r = gl::load_network(sources, sources, "Pilot", &why);
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error(), 81u) << row.name;
    EXPECT_EQ(why, row.why) << row.name;
  }
  LaunchSources unreadable;
  unreadable.content_fails = true;
  std::string why;
  EXPECT_FALSE(gl::load_network(unreadable, unreadable, "Pilot", &why));
  EXPECT_EQ(why, "the launch plan could not be read");
}

// Plans refused whole with 81.
TEST(LoadNetwork, RefusedPlans) {
  std::string final_line_feed = launch_plan(6) + "\n";
  std::string plan_24_as_5 = launch_plan(6);
  plan_24_as_5.replace(0, 4, "QRN5");
  std::string plan_23_as_6 = launch_plan(5);
  plan_23_as_6.replace(0, 4, "QRN6");
  std::string plan_21 = launch_plan(3) + "\n";
  std::string not_utf8 = launch_plan(6, {{14, "\xff"}});
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"final line feed", final_line_feed},
      {"24 lines tagged QRN5", plan_24_as_5},
      {"23 lines tagged QRN6", plan_23_as_6},
      {"21 lines", plan_21},
      {"not UTF-8", not_utf8},
      {"over 4096 bytes", launch_plan(6, {{5, std::string(4100, 'p')}})},
      {"QRN6 URL without source", launch_plan(6, {{15, "https://c.example"}, {16, "1"}})},
      {"URL with version 0", launch_plan(6, {{15, "https://c.example"}, {24, "packaged-production"}})},
      {"version 3 without URL", launch_plan(6, {{16, "3"}, {24, "packaged-production"}})},
      {"version 0 with a source", launch_plan(6, {{24, "packaged-production"}})},
      {"URL with a control character", launch_plan(6, {{15, "https://c\x01"}, {16, "1"}, {24, "packaged-production"}})},
      {"mode 4", launch_plan(6, {{11, "4"}})},
      {"mode text 00", launch_plan(6, {{11, "00"}})},
      {"client port 0", launch_plan(6, with(kClient, {{13, "0"}}))},
      {"client port 65536", launch_plan(6, with(kClient, {{13, "65536"}}))},
      {"client port -1", launch_plan(6, with(kClient, {{13, "-1"}}))},
      {"client port lone sign", launch_plan(6, with(kClient, {{13, "+"}}))},
      {"client player name of 129 bytes", launch_plan(6, with(kClient, {{14, std::string(129, 'p')}}))},
      {"client host with a space", launch_plan(6, with(kClient, {{12, "a b"}}))},
      {"client with an arena path", launch_plan(6, with(kClient, {{17, "/maps/a.json"}}))},
      {"teammate label wrong text", launch_plan(6, {{21, "teammate-label"}})},
      {"teammate label offline", launch_plan(6, {{21, "teammate-label-acceptance-v1"}})},
      {"teammate label client", launch_plan(6, with(kClient, {{21, "teammate-label-acceptance-v1"}}))},
      {"lobby delay 0", launch_plan(6, with(kOfficial, {{22, "ready-team-v1|0"}}))},
      {"lobby delay 20001", launch_plan(6, with(kOfficial, {{22, "ready-team-v1|20001"}}))},
      {"lobby empty delay", launch_plan(6, with(kOfficial, {{22, "ready-team-v1|"}}))},
      {"lobby signed delay", launch_plan(6, with(kOfficial, {{22, "ready-team-v1|+5"}}))},
      {"lobby delay after pf-v2-fleet", launch_plan(6, with(kOfficial, {{22, "pf-v2-fleet|5"}}))},
      {"lobby legacy text", launch_plan(6, with(kOfficial, {{22, "pf-v2-legacy-rejection"}}))},
      {"lobby delay with the client", launch_plan(6, with(kClient, {{22, "ready-team-v1|5"}}))},
      {"lobby with LAN discovery", launch_plan(6, {{11, "3"}, {22, "ready-team-v1"}})},
      {"lobby with a plain local launch", launch_plan(6, {{22, "pf-v2-fleet"}})},
      {"lobby with a staged local launch",
       launch_plan(6, {{17, "/maps/a.json"}, {18, "4"}, {19, "Local"}, {22, "pf-v2-fleet"}})},
      {"title cinematic scale 2 reduced", launch_plan(6, {{20, "title-cinematic-showcase-v1|2|1"}})},
      {"title cinematic scale 0.5", launch_plan(6, {{20, "title-cinematic-showcase-v1|0.5|0"}})},
      {"title cinematic infinite scale", launch_plan(6, {{20, "title-cinematic-showcase-v1|inf|0"}})},
      {"title cinematic bare", launch_plan(6, {{20, "title-cinematic-showcase-v1"}})},
      {"title cinematic reduced 2", launch_plan(6, {{20, "title-cinematic-showcase-v1|1|2"}})},
      {"endpoint beside community screen",
       launch_plan(6, {{20, "community-screen-v1"}, {23, "127.0.0.1:47070"}})},
      {"direct connect without endpoint", launch_plan(6, {{20, "direct-connect-v1"}})},
      {"direct endpoint port 0", launch_plan(6, {{20, "direct-screen-v1"}, {23, "host:0"}})},
      {"scenario with the client", launch_plan(6, with(kClient, {{20, "local-lobby-v1"}}))},
      {"scenario with official", launch_plan(6, with(kOfficial, {{20, "local-lobby-v1"}}))},
      {"scenario with LAN discovery", launch_plan(6, {{11, "3"}, {20, "local-lobby-v1"}})},
      {"unknown scenario", launch_plan(6, {{20, "community-screen-v2"}})},
      {"scenario with trailing space", launch_plan(6, {{20, "hover-glide-v1 "}})},
      {"local-gameplay-v1", launch_plan(6, {{20, "local-gameplay-v1"}})},
      {"archive subject outside", launch_plan(6, {{20, "systems-archive-subject-v1|ridge-short|||0"}})},
      {"archive clean 2", launch_plan(6, {{20, "systems-archive-subject-v1|ridge-tall|||2"}})},
      {"archive four pieces", launch_plan(6, {{20, "systems-archive-subject-v1|ridge-tall||"}})},
      {"archive six pieces", launch_plan(6, {{20, "systems-archive-subject-v1|ridge-tall|||0|"}})},
      {"archive unknown focus", launch_plan(6, {{20, "systems-archive-subject-v1|ridge-tall|hatch||0"}})},
      {"archive state without states", launch_plan(6, {{20, "systems-archive-subject-v1|ridge-tall||sealed|0"}})},
      {"archive focus of another subject",
       launch_plan(6, {{20, "systems-archive-subject-v1|power-core-tower|relay-shield||0"}})},
      {"archive state of another subject",
       launch_plan(6, {{20, "systems-archive-subject-v1|relay-tower|crown|sealed|0"}})},
      {"archive state beside a part without states",
       launch_plan(6, {{20, "systems-archive-subject-v1|power-core-tower|energy|deployed|0"}})},
      {"staged local 13 per team", launch_plan(6, {{17, "/maps/a.json"}, {18, "13"}, {19, "Local"}})},
      {"staged local without name", launch_plan(6, {{17, "/maps/a.json"}, {18, "4"}})},
      {"staged local per team empty", launch_plan(6, {{17, "/maps/a.json"}, {18, ""}, {19, "Local"}})},
      {"plain local with a player name", launch_plan(6, {{14, "Pilot"}})},
      {"plain local with a server name", launch_plan(6, {{19, "Local"}})},
      {"LAN discovery with a host", launch_plan(6, {{11, "3"}, {12, "h"}})},
      {"LAN discovery with a player", launch_plan(6, {{11, "3"}, {14, "p"}})},
      {"offline with a host", launch_plan(6, {{12, "h"}})},
      {"QRN3 teammate offline", launch_plan(3, {{20, "teammate-label-acceptance-v1"}})},
  };
  for (const auto& [what, plan] : rows) {
    const auto r = load(plan);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), 81u) << what;
  }
}

TEST(LoadNetwork, CommunityFields) {
  auto r = load(launch_plan(6, {{15, "https://c.example"}, {16, "1"}, {24, "packaged-production"}}));
  ASSERT_TRUE(r);
  ASSERT_TRUE(local(r).community);
  EXPECT_EQ(*local(r).community, (gl::CommunityLaunch{"https://c.example", 1, gl::CommunityLaunchSource::PackagedProduction}));
  r = load(launch_plan(6, {{15, "https://c.example"}, {16, "+7"}, {24, "explicit-current-launch"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*local(r).community,
            (gl::CommunityLaunch{"https://c.example", 7, gl::CommunityLaunchSource::ExplicitCurrentLaunch}));
  r = load(launch_plan(5, {{15, "https://c.example"}, {16, "1"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(local(r).community->source, gl::CommunityLaunchSource::PackagedProduction);
  // A network launch carries no community fields, but they are still checked.
  EXPECT_TRUE(load(launch_plan(6, with(kClient, {{15, "https://c.example"}, {16, "1"}, {24, "packaged-production"}}))));
  EXPECT_FALSE(load(launch_plan(6, with(kClient, {{15, "https://c.example"}, {16, "1"}}))));
}

TEST(LoadNetwork, NetworkModes) {
  auto r = load(launch_plan(6, with(kClient, {{13, "+47071"}})));
  ASSERT_TRUE(r);
  EXPECT_EQ(network(r).config->mode(), 2);
  EXPECT_EQ(network(r).config->address()->as_str(), "arena.example");
  EXPECT_EQ(network(r).config->port(), 47071);
  EXPECT_EQ(network(r).config->player_name().as_str(), "Pilot");
  EXPECT_EQ(network(r).flags.bits, 0u);

  r = load(launch_plan(6, {{11, "3"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(network(r).config->mode(), 1);

  r = load(launch_plan(6, with(kOfficial, {{21, "teammate-label-acceptance-v1"}, {22, "ready-team-v1|2500"}})));
  ASSERT_TRUE(r);
  const auto& official = network(r);
  EXPECT_EQ(official.config->mode(), 3);
  EXPECT_EQ(official.config->join_ticket(), kTicket);
  ASSERT_TRUE(official.config->packet_key());
  EXPECT_EQ((*official.config->packet_key())[0], 0x00);
  EXPECT_EQ((*official.config->packet_key())[5], 0x55);
  EXPECT_EQ((*official.config->packet_key())[31], 0x78);
  EXPECT_FALSE(official.config->no_lobby());
  EXPECT_EQ(official.flags.bits, 2500u | 2u << 16 | 1u << 24);
  EXPECT_EQ(official.flags.delay_ms(), 2500);
  EXPECT_EQ(official.flags.lobby_kind(), gl::LobbyAcceptanceKind::ReadyTeam);
  EXPECT_TRUE(official.flags.teammate_label());

  r = load(launch_plan(6, with(kOfficial, {{22, "ready-stay-v1|20000"}})));
  ASSERT_TRUE(r);
  EXPECT_EQ(network(r).flags.delay_ms(), 20000);
  r = load(launch_plan(6, with(kOfficial, {{22, "ready-team-v1|1"}})));
  ASSERT_TRUE(r);
  EXPECT_EQ(network(r).flags.delay_ms(), 1);
  r = load(launch_plan(6, kOfficial));
  ASSERT_TRUE(r);
  EXPECT_TRUE(network(r).config->no_lobby());
  // A lobby scenario without delay is allowed with the trusted client.
  r = load(launch_plan(6, with(kClient, {{22, "afk-reclaim-v1"}})));
  ASSERT_TRUE(r);
  EXPECT_EQ(network(r).flags.lobby_kind(), gl::LobbyAcceptanceKind::AfkReclaim);
}

TEST(LoadNetwork, StagedLocalLaunch) {
  const auto r = load(launch_plan(6, {{14, "Ace"}, {17, "/maps/ridge.json"}, {18, "+4"}, {19, "Local Arena"}}));
  ASSERT_TRUE(r);
  ASSERT_TRUE(local(r).setup);
  EXPECT_EQ(local(r).setup->player_name.as_str(), "Ace");
  EXPECT_EQ(local(r).setup->players_per_team, 4);
  EXPECT_EQ(local(r).setup->runtime_arena_path, "/maps/ridge.json");
  EXPECT_EQ(local(r).setup->server_name, "Local Arena");
}

TEST(LoadNetwork, DirectEndpointScenarios) {
  auto r = load(launch_plan(6, {{20, "direct-screen-v1"}, {23, "127.0.0.1:47070"}}));
  ASSERT_TRUE(r);
  ASSERT_TRUE(local(r).scenario);
  EXPECT_EQ(local(r).scenario->value, 6);
  EXPECT_EQ(local(r).scenario->endpoint->host.as_str(), "127.0.0.1");
  EXPECT_EQ(local(r).scenario->endpoint->port, 47070);

  r = load(launch_plan(6, {{20, "direct-screen-v1"}, {23, "[::1]:47070"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(local(r).scenario->endpoint->host.as_str(), "::1");

  // Direct connect: a trusted configuration to the endpoint, the plan's
  // player name or the fallback one.
  r = load(launch_plan(6, {{20, "direct-connect-v1"}, {23, "arena-host"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(network(r).config->mode(), 2);
  EXPECT_EQ(network(r).config->port(), 47070);
  EXPECT_EQ(network(r).config->player_name().as_str(), "Pilot");
  EXPECT_EQ(network(r).scenario->value, 7);
  r = load(launch_plan(6, {{14, "Ace"}, {20, "direct-connect-v1"}, {23, "arena-host:5000"},
                           {17, "/maps/a.json"}, {18, "2"}, {19, "Staged"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(network(r).config->player_name().as_str(), "Ace");
  EXPECT_EQ(network(r).config->port(), 5000);
  LaunchSources sources;
  EXPECT_FALSE(load(launch_plan(6, {{20, "direct-connect-v1"}, {23, "h"}}), sources, std::string(129, 'f')));
  EXPECT_FALSE(load(launch_plan(6, {{20, "direct-connect-v1"}, {23, "h"}, {17, "/maps/a.json"}, {18, "0"}, {19, "S"}})));
}

// Every scenario text once, with its value and payload.
TEST(LoadNetwork, ScenarioTexts) {
  struct Row {
    std::string text;
    std::uint8_t value;
    std::uint8_t choice;
  };
  const std::vector<Row> rows = {
      {"community-screen-v1", 0, 0}, {"community-quick-progress-v1", 1, 0}, {"community-quick-error-v1", 2, 0},
      {"community-team-party-v1", 3, 0}, {"community-device-code-v1", 4, 0}, {"community-party-code-v1", 5, 0},
      {"settings-hub-screen-v1", 10, 0}, {"settings-profile-screen-v1", 10, 1}, {"settings-audio-screen-v1", 10, 2},
      {"settings-music-screen-v1", 10, 3}, {"settings-recording-screen-v1", 10, 4},
      {"settings-clips-screen-v1", 10, 5}, {"settings-keyboard-screen-v1", 10, 6},
      {"settings-controller-screen-v1", 10, 7}, {"settings-graphics-screen-v1", 10, 8},
      {"graphics-screen-v1", 10, 8}, {"settings-audio-live-v1", 11, 2}, {"local-lobby-v1", 12, 0},
      {"local-deployment-v1", 13, 0}, {"local-deployment-round-reset-v1", 14, 0},
      {"post-round-lifecycle-v1", 15, 0}, {"local-gameplay-player-v1", 16, 0}, {"local-gameplay-close-v1", 16, 1},
      {"local-gameplay-target-v1", 16, 2}, {"local-gameplay-tactical-v1", 16, 3}, {"camera-rig-suite-v3", 17, 0},
      {"underpass-camera-view-suite-v2", 18, 0}, {"bot-parity-v1", 19, 0}, {"combat-feel-v1", 20, 0},
      {"cockpit-lifecycle-v1", 21, 0}, {"wall-impact-straight-boost-v1", 22, 0},
      {"wall-impact-rift-south-wall-slope-v1", 22, 1}, {"terrain-metal-seam-v1", 23, 0},
      {"hover-glide-v1", 24, 0}, {"ship-surface-attitude-ramp-traversal-v1", 25, 0},
      {"power-grid-live-combat-v1", 26, 0},
  };
  for (const auto& row : rows) {
    const auto r = load(launch_plan(6, {{20, row.text}}));
    ASSERT_TRUE(r) << row.text;
    ASSERT_TRUE(local(r).scenario) << row.text;
    EXPECT_EQ(local(r).scenario->value, row.value) << row.text;
    EXPECT_EQ(local(r).scenario->choice, row.choice) << row.text;
    if (row.text != "graphics-screen-v1") {
      EXPECT_EQ(gl::wire_value(*local(r).scenario), row.text);
    }
  }
  gl::FrontendScenario outside;
  outside.value = 16;
  outside.choice = 7;
  EXPECT_EQ(gl::wire_value(outside), "local-gameplay-v1");
}

TEST(LoadNetwork, TitleCinematicAndArchive) {
  auto r = load(launch_plan(6, {{20, "title-cinematic-showcase-v1|1|1"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(local(r).scenario->value, 9);
  EXPECT_EQ(local(r).scenario->cinematic, (gl::TitleCinematicScenario{1.0f, true}));
  r = load(launch_plan(6, {{20, "title-cinematic-showcase-v1|4|0"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(local(r).scenario->cinematic, (gl::TitleCinematicScenario{4.0f, false}));
  EXPECT_EQ(gl::wire_value(*local(r).scenario), "title-cinematic-showcase-v1");

  struct Row {
    std::string text;
    gl::ArchiveScenario archive;
  };
  const std::vector<Row> rows = {
      {"systems-archive-v1", {0, 0, 0, false}},
      {"systems-archive-fleet-v1", {0, 0, 0, false}},
      {"systems-archive-cannon-v1", {1, 0, 0, false}},
      {"systems-archive-hangar-v1", {10, 0, 0, false}},
      {"systems-archive-launcher-v1", {2, 0, 0, false}},
      {"systems-archive-junction-v1", {9, 0, 0, false}},
      {"systems-archive-platform-v1", {17, 0, 0, false}},
      {"systems-archive-conduit-v1", {8, 0, 0, false}},
      {"systems-archive-structures-v1", {11, 0, 0, false}},
      {"systems-archive-guided-round-v1", {3, 0, 0, false}},
      {"systems-archive-infrastructure-v1", {4, 1, 0, false}},
      {"systems-archive-deployment-open-v1", {4, 1, 1, false}},
      {"systems-archive-subject-v1|relay-deployment-system|hatch|sealed|1", {4, 1, 0, true}},
      // Defaults: the first focus part, its preferred state.
      {"systems-archive-subject-v1|relay-deployment-system|||0", {4, 0, 2, false}},
      {"systems-archive-subject-v1|relay-tower|relay-shield||0", {5, 4, 0, false}},
      {"systems-archive-subject-v1|relay-tower|crown|frontier-exposed|0", {5, 3, 2, false}},
      {"systems-archive-subject-v1|ridge-tall|||1", {19, 0, 0, true}},
      // Every focus part of the catalogue, with or without product states; a
      // part that brings no state takes the subject's first.
      {"systems-archive-subject-v1|power-core-tower|energy||0", {6, 2, 0, false}},
      {"systems-archive-subject-v1|relay-deployment-system|energy||0", {4, 5, 0, false}},
      {"systems-archive-subject-v1|relay-deployment-system|hatch|hatch-open|1", {4, 1, 1, true}},
      {"systems-archive-subject-v1|re-d2-erozivadev|ordnance||0", {0, 4, 0, false}},
      {"systems-archive-subject-v1|spawn-hangar-complex|interlocks||1", {10, 4, 0, true}},
      {"systems-archive-subject-v1|fab-barrier-short|load-path||0", {11, 1, 0, false}},
  };
  for (const auto& row : rows) {
    r = load(launch_plan(6, {{20, row.text}}));
    ASSERT_TRUE(r) << row.text;
    EXPECT_EQ(local(r).scenario->value, 8) << row.text;
    EXPECT_EQ(local(r).scenario->archive, row.archive) << row.text;
  }
}

TEST(LoadNetwork, OlderPlanVersions) {
  auto r = load(launch_plan(3, with(kOfficial, {{20, "teammate-label-acceptance-v1"}})));
  ASSERT_TRUE(r);
  EXPECT_TRUE(network(r).flags.teammate_label());
  EXPECT_FALSE(network(r).scenario);
  r = load(launch_plan(3, {{20, "hover-glide-v1"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(local(r).scenario->value, 24);
  r = load(launch_plan(4, with(kOfficial, {{22, "ready-team-v1|10"}})));
  ASSERT_TRUE(r);
  EXPECT_EQ(network(r).flags.delay_ms(), 10);
  EXPECT_FALSE(load(launch_plan(4, {{20, "direct-screen-v1"}})));
}

// Official credentials: every refusal is 81, and on every path no freed
// block still holds the ticket, the key text or the key bytes.
TEST(LoadNetwork, OfficialCredentialsAreWipedOnEveryPath) {
  std::vector<std::uint8_t> key_bytes;
  for (std::size_t i = 0; i < kKeyHex.size(); i += 2) {
    key_bytes.push_back(static_cast<std::uint8_t>(std::stoi(kKeyHex.substr(i, 2), nullptr, 16)));
  }
  std::string upper = kKeyHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    const char* what;
    std::string ticket;
    std::string key;
    std::string plan;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"accepted", kTicket, kKeyHex, launch_plan(6, kOfficial), true},
      {"no ticket", "", kKeyHex, launch_plan(6, kOfficial), false},
      {"no key", kTicket, "", launch_plan(6, kOfficial), false},
      {"upper-case key", kTicket, upper, launch_plan(6, kOfficial), false},
      {"63 digits", kTicket, kKeyHex.substr(0, 63), launch_plan(6, kOfficial), false},
      {"65 digits", kTicket, kKeyHex + "0", launch_plan(6, kOfficial), false},
      {"ticket with a space", kTicket + " x", kKeyHex, launch_plan(6, kOfficial), false},
      {"ticket of 769 bytes", std::string(769, 'T') + kTicket, kKeyHex, launch_plan(6, kOfficial), false},
      {"refused after the secrets", kTicket, kKeyHex, launch_plan(6, with(kOfficial, {{20, "hover-glide-v1"}})), false},
  };
  for (const auto& row : rows) {
    LaunchSources sources;
    sources.secrets = {{"env:QORV_NETWORK_JOIN_TICKET", row.ticket}, {"env:QORV_NETWORK_PACKET_KEY", row.key}};
    sources.plan = row.plan;
    const std::string ticket_probe = kTicket;
    const std::string key_probe = kKeyHex.substr(0, 48);
    qorv_testing::FreedMemoryScan ticket_scan(
        std::span(reinterpret_cast<const std::uint8_t*>(ticket_probe.data()), ticket_probe.size()));
    {
      const auto r = gl::load_network(sources, sources, "Pilot");
      ASSERT_EQ(r.has_value(), row.accepted) << row.what;
      if (!r) {
        EXPECT_EQ(r.error(), 81u) << row.what;
      }
    }
    EXPECT_EQ(ticket_scan.hits(), 0u) << row.what;
    EXPECT_GT(sources.secret_reads, 0) << row.what;
  }
  for (const auto& row : rows) {
    LaunchSources sources;
    sources.secrets = {{"env:QORV_NETWORK_JOIN_TICKET", row.ticket}, {"env:QORV_NETWORK_PACKET_KEY", row.key}};
    sources.plan = row.plan;
    const std::span<const std::uint8_t> key_span(key_bytes.data() + 4, 24);
    qorv_testing::FreedMemoryScan key_scan(key_span);
    { (void)gl::load_network(sources, sources, "Pilot"); }
    EXPECT_EQ(key_scan.hits(), 0u) << row.what;
  }
  for (const auto& row : rows) {
    if (row.key.size() < 40) continue;
    LaunchSources sources;
    sources.secrets = {{"env:QORV_NETWORK_JOIN_TICKET", row.ticket}, {"env:QORV_NETWORK_PACKET_KEY", row.key}};
    sources.plan = row.plan;
    const std::string probe = row.key.substr(0, 40);
    qorv_testing::FreedMemoryScan key_text_scan(std::span(reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size()));
    { (void)gl::load_network(sources, sources, "Pilot"); }
    EXPECT_EQ(key_text_scan.hits(), 0u) << row.what;
  }
}

}  // namespace

}  // namespace game_launch_test
