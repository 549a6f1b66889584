// The client's in-process authority on the default arena and the shipped
// ship, over a host with a real Bullet world: preparation and its
// environment switches, reconfiguration and shutdown, the runtime it builds,
// the local packet queue and what each update publishes into it, and the map
// acquisition update that reaches the LAN peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "rendered_authority_fixture.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_protocol/shipping_build.h"
#include "qorv_protocol/trusted_handshake_packet.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/power_grid_ai_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace rendered_authority_test {
namespace {

namespace ra = qorv_server::rendered_authority;
namespace proto = qorv_protocol;
using Kind = ra::RenderedServerAuthorityErrorKind;

// An update of this length advances the runtime by one fixed tick, which the 24-ship test asserts
// on each pass. Counting frames is therefore counting ticks, and the publication tests rely on it:
// three such updates reach the first world publication, twelve the first lobby.
constexpr float kTick = server_test::kAuthorityTick;

using Environment = server_test::RecordedEnvironment;
using RenderedAuthority = server_test::RenderedAuthorityTest;

// Six a team is the default because most cases need no particular size, and it is also the one
// size full-match mode accepts. Soak cases must pass 12.
ra::RenderedServerSetup local_setup(std::uint8_t per_team = 6) { return server_test::local_authority_setup(per_team); }
ra::RenderedServerSetup lan_setup(std::uint16_t port = 47111) { return server_test::lan_authority_setup(port); }
std::string type_of(const ra::RenderedServerEvent& event) { return server_test::event_type(event); }
// Empties the queue and returns the packets' type names in order. Tests also call it just to
// discard earlier packets, such as the configuration queued by preparation, so that what they find
// next was published after that point.
std::vector<std::string> drain(ra::RenderedServerAuthority& authority) { return server_test::drain_events(authority); }

// Each case starts from a setup that prepares and spoils one field, so a refusal can have only
// that cause.
TEST_F(RenderedAuthority, InvalidRequestsAreRefusedBeforeAnyVariableIsRead) {
  std::vector<ra::RenderedServerSetup> cases;
  // The nearest values on either side of the valid range of 1 to 12.
  for (const std::uint8_t n : {0, 13}) {
    auto s = local_setup();
    s.players_per_team = n;
    cases.push_back(s);
  }
  // Pointers to members let one loop blank each of the three required texts in turn.
  for (auto text : {&ra::RenderedServerSetup::player_name, &ra::RenderedServerSetup::server_name,
                    &ra::RenderedServerSetup::arena_locator}) {
    auto s = local_setup();
    s.*text = "";
    cases.push_back(s);
  }
  // A LAN host needs both a port other than zero and a bind address with text in it. Local play
  // must have neither: even 47070, the join port a local lane reports, is refused when the setup
  // names it.
  auto no_port = lan_setup(0);
  auto no_bind = lan_setup();
  no_bind.bind_address.reset();
  auto empty_bind = lan_setup();
  empty_bind.bind_address = "";
  auto local_port = local_setup();
  local_port.udp_port = 47070;
  auto local_bind = local_setup();
  local_bind.bind_address = "127.0.0.1";
  cases.insert(cases.end(), {no_port, no_bind, empty_bind, local_port, local_bind});
  for (const auto& setup : cases) {
    const auto prepared = try_prepare(setup);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().kind, Kind::Configuration);
    EXPECT_EQ(prepared.error().text, "rendered server configuration is invalid");
  }
  // Both logs stay empty, which proves the order: the setup is validated before the environment is
  // consulted and before the arena is fetched from the host.
  EXPECT_TRUE(environment.reads.empty());
  EXPECT_TRUE(host.arena_reads.empty());
}

TEST_F(RenderedAuthority, FullMatchModeNeedsEveryConditionAndOnlyZeroOrOneAsItsValue) {
  const std::map<std::string, std::string> harness = {
      {"QORV_FULL_MATCH_PERFORMANCE", "1"}, {"QORV_BOT_ONLY", "1"}, {"TESSIVAR_CANDIDATE", "1"}};
  // One run of the switch: its text and the team size, then whether preparation succeeds and
  // whether the authority ends up in full-match mode.
  struct Case {
    std::string value;
    std::uint8_t per_team;
    bool prepares;
    bool full_match;
  };
  // The switch is compared as a whole text, so "10" fails although it begins with a valid digit.
  // "0" is a valid answer that prepares an ordinary authority, even with the other two variables
  // still set. "1" with five a team is an error, not a quiet fall back to normal play.
  for (const auto& c : std::vector<Case>{{"1", 5, false, false},
                                         {"yes", 6, false, false},
                                         {"10", 6, false, false},
                                         {"0", 6, true, false},
                                         {"1", 6, true, true}}) {
    // The full set is restored on each pass, so only the switch and the team size vary between
    // cases.
    environment.values = harness;
    environment.values["QORV_FULL_MATCH_PERFORMANCE"] = c.value;
    const auto prepared = try_prepare(local_setup(c.per_team));
    ASSERT_EQ(prepared.has_value(), c.prepares) << c.value << " " << int{c.per_team};
    if (!prepared) {
      EXPECT_EQ(prepared.error().kind, Kind::Configuration);
      continue;
    }
    auto& authority = **prepared;
    EXPECT_EQ(authority.full_match(), c.full_match) << c.value;
    // Full-match mode records its performance from zero, and every seat is
    // flown by bots, the local one ready.
    EXPECT_EQ(authority.rendered_runtime().full_match_performance.has_value(), c.full_match);
    // The optional must hold a value before it is dereferenced; the check just above has
    // established that for this branch.
    if (c.full_match) {
      EXPECT_EQ(*authority.rendered_runtime().full_match_performance, qorv_server::server_runtime::FullMatchPerformanceRecord{});
      EXPECT_TRUE(authority.lane().local_peer->ready);
    }
    authority.shutdown(host);
  }
  // A LAN host, a frontend scenario or a soak request never joins it.
  environment.values = harness;
  // The other conditions are still met here, so hosting on the LAN is enough to refuse the mode.
  EXPECT_EQ(try_prepare(lan_setup()).error().kind, Kind::Configuration);
  // The setup goes back to the local one that prepared above, leaving the scenario variable as the
  // sole cause of this refusal.
  environment.values["QORV_FRONTEND_SCENARIO"] = "title";
  EXPECT_EQ(try_prepare(local_setup()).error().kind, Kind::Configuration);
}

TEST_F(RenderedAuthority, TheSoakSwitchIsReadExactlyAndItsNumbersChecked) {
  // Any other stress text is no soak at all.
  environment.values = {{"QORV_COMBAT_STRESS", "power-grid-ai-v1"}};
  {
    auto authority = prepare(local_setup());
    ASSERT_TRUE(authority);
    EXPECT_FALSE(authority->power_grid_ai());
    EXPECT_FALSE(authority->rendered_runtime().soak_seed);
    authority->shutdown(host);
  }
  const std::map<std::string, std::string> soak = {
      {"QORV_COMBAT_STRESS", "power-grid-ai-v2"}, {"QORV_BOT_ONLY", "1"}, {"QORV_PLAYERS_PER_TEAM", "12"}};
  // Each row overrides one variable of a valid soak. A roster of 6 contradicts the setup's 12. Of
  // the tick counts, 1500 is not a multiple of 600, while 600 and 7800 lie one step of 600 outside
  // 1200 and 7200, both of which are accepted below. A negative seed and a soak without bot-only
  // play are refused too.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"QORV_PLAYERS_PER_TEAM", "6"},
           {"QORV_COMBAT_STRESS_TICKS", "1500"},
           {"QORV_COMBAT_STRESS_TICKS", "600"},
           {"QORV_COMBAT_STRESS_TICKS", "7800"},
           {"QORV_COMBAT_STRESS_SEED", "-1"},
           {"QORV_BOT_ONLY", "0"}}) {
    environment.values = soak;
    environment.values[name] = value;
    const auto prepared = try_prepare(local_setup(12));
    ASSERT_FALSE(prepared) << name << "=" << value;
    EXPECT_EQ(prepared.error().kind, Kind::PowerGridAiConfiguration);
    EXPECT_EQ(prepared.error().text, "rendered power-grid AI configuration is invalid");
  }
  environment.values = soak;
  // The same disagreement from the other side: the variable says 12 and the setup says 6. The two
  // must match, and the environment does not override the setup.
  EXPECT_EQ(try_prepare(local_setup(6)).error().kind, Kind::PowerGridAiConfiguration);
  // The roster is right this time, so the refusal comes from the LAN host alone.
  EXPECT_EQ(try_prepare([] {
              auto s = lan_setup();
              s.players_per_team = 12;
              return s;
            }())
                .error()
                .kind,
            Kind::PowerGridAiConfiguration);

  // A leading plus sign is accepted by the number parser, and the value is read as 1200.
  environment.values["QORV_COMBAT_STRESS_TICKS"] = "+1200";
  auto authority = prepare(local_setup(12));
  ASSERT_TRUE(authority);
  ASSERT_TRUE(authority->power_grid_ai());
  EXPECT_EQ(authority->power_grid_ai()->ticks(), 1200u);
  // With no seed variable the seed is 24024. The same number must reach the publisher, the
  // rendered runtime and the battle seed override, or the rows would describe a different battle
  // from the one being run.
  EXPECT_EQ(authority->power_grid_ai()->seed(), 24024u);
  EXPECT_EQ(authority->rendered_runtime().soak_seed, 24024u);
  EXPECT_EQ(authority->runtime().battle_seed_override(), 24024u);
  EXPECT_NE(authority->runtime().power_grid_ai_acceptance(), nullptr);
  // The soak logs no bot liveness unless asked.
  EXPECT_FALSE(authority->liveness().enabled);
  authority->shutdown(host);
  // With the variable gone the soak takes its default length, which is also the largest count
  // accepted here.
  environment.values.erase("QORV_COMBAT_STRESS_TICKS");
  auto defaults = prepare(local_setup(12));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->power_grid_ai()->ticks(), 7200u);
  defaults->shutdown(host);
}

// The soak's client ledgers reach its publisher; its rows are written,
// oldest first, when the authority shuts down.
TEST_F(RenderedAuthority, TheSoakTakesTheClientsLedgersAndWritesItsRowsAtShutdown) {
  environment.values = {
      {"QORV_COMBAT_STRESS", "power-grid-ai-v2"}, {"QORV_BOT_ONLY", "1"}, {"QORV_PLAYERS_PER_TEAM", "12"}};
  auto authority = prepare(local_setup(12));
  ASSERT_TRUE(authority);
  // A reference into the authority, so it must not be used after the authority is destroyed. It
  // sees each later delivery without being fetched again.
  auto& publisher = *authority->power_grid_ai();
  qorv_server::power_grid_ai_acceptance::PowerGridAiAudioLedger audio;
  audio.observed_frames = 3;
  // Both ledgers are passed on each delivery, and an empty one is stored as empty: it clears the
  // earlier value. The second call below shows this by removing the audio ledger while setting the
  // presentation ledger.
  authority->deliver_power_grid_ai_ledgers(audio, std::nullopt);
  ASSERT_TRUE(publisher.audio_ledger());
  EXPECT_EQ(publisher.audio_ledger()->observed_frames, 3u);
  EXPECT_FALSE(publisher.presentation_ledger());
  authority->deliver_power_grid_ai_ledgers(std::nullopt, qorv_server::power_grid_ai_acceptance::PowerGridAiPresentationLedger{});
  EXPECT_FALSE(publisher.audio_ledger()) << "each frame's ledgers replace the last";
  EXPECT_TRUE(publisher.presentation_ledger());

  // The rows are placed straight into the publisher's list, so that the writing at shutdown can be
  // tested without playing the soak as far as tick 600.
  publisher.published_rows() = {"[power-grid-ai] checkpoint tick=600", "[power-grid-ai] sample tick=600"};
  authority->shutdown(host);
  EXPECT_EQ(host.messages("power-grid-ai"),
            (std::vector<std::string>{"[power-grid-ai] checkpoint tick=600", "[power-grid-ai] sample tick=600"}));
}

TEST_F(RenderedAuthority, LivenessLoggingFollowsItsSwitchThenTheSoak) {
  // Either variable may be absent, which is different from being present with another value, hence
  // the optionals.
  struct Case {
    std::optional<std::string> logs;
    std::optional<std::string> stress;
    bool enabled;
  };
  // The explicit switch wins over the soak: "1" logs even during a soak, and any other text given
  // here turns logging off. Only when it is absent does the stress variable decide, and then just
  // the exact soak name silences the log; "other" leaves it on.
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, true},
                                         {"1", "power-grid-ai-v2", true},
                                         {"0", std::nullopt, false},
                                         {"yes", "power-grid-ai-v2", false},
                                         {std::nullopt, "power-grid-ai-v2", false},
                                         {std::nullopt, "other", true}}) {
    // A fresh recorder for each case, so its reads belong to this one call. Both variables are
    // read even when the switch alone settles the answer.
    Environment e;
    if (c.logs) e.values["QORV_POWER_GRID_EVENT_LOGS"] = *c.logs;
    if (c.stress) e.values["QORV_COMBAT_STRESS"] = *c.stress;
    EXPECT_EQ(ra::BotLivenessTelemetry::from_environment(e.lookup()).enabled, c.enabled);
    EXPECT_EQ(e.reads, (std::vector<std::string>{"QORV_COMBAT_STRESS", "QORV_POWER_GRID_EVENT_LOGS"}));
  }
}

TEST_F(RenderedAuthority, LocalPlayNeverOpensTheTransport) {
  // With no variable set, the three passes still run to their end: five names for full-match mode,
  // five for the soak and two for the liveness log. QORV_COMBAT_STRESS is thus read three times
  // and QORV_BOT_ONLY twice. Returning early from a pass, or sharing a value between passes, would
  // change the list expected below.
  auto authority = prepare(local_setup());
  ASSERT_TRUE(authority);
  // The lane reports this port although nothing listens on it; the suspended network and the
  // unopened transport are what mark local play.
  EXPECT_EQ(authority->lane().join_port, 47070);
  EXPECT_TRUE(authority->lane().network_suspended);
  EXPECT_FALSE(authority->transport_initialized());
  // The variables are read in their documented order, each pass whole.
  EXPECT_EQ(environment.reads,
            (std::vector<std::string>{"QORV_FULL_MATCH_PERFORMANCE", "QORV_BOT_ONLY", "TESSIVAR_CANDIDATE",
                                      "QORV_COMBAT_STRESS", "QORV_FRONTEND_SCENARIO", "QORV_COMBAT_STRESS",
                                      "QORV_BOT_ONLY", "QORV_PLAYERS_PER_TEAM", "QORV_COMBAT_STRESS_SEED",
                                      "QORV_COMBAT_STRESS_TICKS", "QORV_COMBAT_STRESS",
                                      "QORV_POWER_GRID_EVENT_LOGS"}));
  // The first configuration is queued by the preparation itself.
  ASSERT_EQ(authority->events().size(), 1u);
  const auto config = proto::ServerConfigPacketCodec::decode(authority->events().at(0).bytes());
  ASSERT_TRUE(config);
  EXPECT_EQ(authority->events().at(0).kind, ra::event_kind::kConfiguration);
  // Sequence numbers of the local peer start at 1, so this packet uses up the first one and the
  // next packet gets 2.
  EXPECT_EQ(config->fields().sequence, 1u);
  EXPECT_EQ(config->fields().client_id.as_str(), "rendered-local");
  EXPECT_EQ(config->fields().assigned_player_id, 0);
  EXPECT_EQ(config->fields().map_admission, proto::MapAdmission::Admitted);
  EXPECT_EQ(config->fields().players_per_team, 6);
  EXPECT_EQ(config->fields().server_name.as_str(), "Local War");
  // Shutdown also discards packets nobody has taken, so events must be drained before it if they
  // are still wanted.
  authority->shutdown(host);
  EXPECT_TRUE(host.transports.empty());
  EXPECT_EQ(host.transport_shutdowns, 0);
  EXPECT_TRUE(authority->events().empty());
  EXPECT_EQ(authority->runtime().phase(), qorv_runtime::RuntimePhase::Stopped);
}

TEST_F(RenderedAuthority, ARefusedTransportShutsTheHalfBuiltAuthorityDownFirst) {
  // The host's own error is carried through: the kind becomes Network, and the text is the one the
  // host interface gives for this error, status included.
  host.refuse_transport = qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::HostRejected, -3};
  const auto prepared = try_prepare(lan_setup(47123));
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().kind, Kind::Network);
  EXPECT_EQ(prepared.error().text,
            qorv_host_api::error_text(qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::HostRejected, -3}));
  // One entry means one attempt: a refused transport is not tried again.
  ASSERT_EQ(host.transports.size(), 1u);
  EXPECT_EQ(host.transports[0], (std::pair<std::string, std::uint16_t>{"127.0.0.1", 47123}));
  // The digest line of the retired match came first; no transport was ever
  // open, so none is shut.
  EXPECT_FALSE(host.messages("rendered-authority").empty());
  EXPECT_TRUE(host.messages("rendered-authority").front().starts_with(
      "[rendered-authority] checkpoint schema=strategic-state-v1 tick=0 playersPerTeam=6 stateSha256="));
  EXPECT_EQ(host.transport_shutdowns, 0);
  // The physics world exists before the transport is opened, so the failure path has to destroy
  // it. Returning the error without the shutdown would leave it behind in the host.
  EXPECT_GE(host.world_destructions, 1);
}

TEST_F(RenderedAuthority, ALanHostOpensItsTransportAndShutsItOnce) {
  auto authority = prepare(lan_setup(47124));
  ASSERT_TRUE(authority);
  EXPECT_EQ(authority->lane().join_port, 47124);
  EXPECT_FALSE(authority->lane().network_suspended);
  EXPECT_TRUE(authority->transport_initialized());
  authority->shutdown(host);
  // Shutdown may be called again. The second call finds the transport already closed and must not
  // close it in the host once more.
  authority->shutdown(host);
  EXPECT_EQ(host.transport_shutdowns, 1);
}

// The causes are told apart by how far the read gets: no locator, a status from the host, an
// answer with no bytes, then bytes that are no arena.
TEST_F(RenderedAuthority, ArenaReadFailuresNameTheirCause) {
  EXPECT_EQ(ra::read_rendered_arena(host, "").error().kind, Kind::ResourceLocator);
  host.arena_error = qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::HostRejected, 0, 0, 7};
  const auto rejected = ra::read_rendered_arena(host, "/maps/a.json");
  EXPECT_EQ(rejected.error().kind, Kind::Resource);
  EXPECT_EQ(rejected.error().text, "rendered Arena host read failed: HostRejected { status: 7 }");
  host.arena_error.reset();
  // Kept so that the last case can put a readable arena back; otherwise preparation would fail on
  // the arena before it reached the ship.
  const auto good = host.arena;
  host.arena.clear();
  EXPECT_EQ(ra::read_rendered_arena(host, "/maps/a.json").error().kind, Kind::ArenaUnavailable);
  // Well-formed JSON, yet without an arena in it, so this fails in the arena's own decoding and
  // not in the read.
  host.arena = {'{', '}'};
  EXPECT_EQ(ra::read_rendered_arena(host, "/maps/a.json").error().kind, Kind::Arena);
  host.arena = good;
  // The ship is looked up by preparation and not by the arena read, which is why this case goes
  // through try_prepare.
  host.ship_manifest = false;
  EXPECT_EQ(try_prepare(local_setup()).error().kind, Kind::MissingShip);
}

TEST_F(RenderedAuthority, TransferTermsKeepTheMapOfferRules) {
  const auto& arena = qorv_runtime::testing::rift_crucible();
  const std::string digest(64, 'a');
  // The terms are listed as package size, content port, digest and transfer policy.
  struct Case {
    ra::MapTransferTerms terms;
    bool admitted;
  };
  // Policy 0 takes no size and no port. Policy 1 needs size, port and digest together. Policy 2
  // takes a size with its digest and no port, or nothing at all, but refuses a size without a
  // digest and a port without a package. Policy 3 is unknown. A package of 16,777,217 bytes is one
  // byte over 16 MiB, and a digest in capital letters is refused.
  for (const auto& c : std::vector<Case>{{{0, 0, std::nullopt, 0}, true},
                                         {{10, 0, std::nullopt, 0}, false},
                                         {{0, 4000, std::nullopt, 0}, false},
                                         {{100, 4000, digest, 1}, true},
                                         {{100, 0, digest, 1}, false},
                                         {{100, 4000, std::nullopt, 1}, false},
                                         {{0, 4000, digest, 1}, false},
                                         {{0, 0, std::nullopt, 2}, true},
                                         {{100, 0, digest, 2}, true},
                                         {{100, 0, std::nullopt, 2}, false},
                                         {{0, 4000, std::nullopt, 2}, false},
                                         {{16'777'217, 4000, digest, 1}, false},
                                         {{0, 0, std::nullopt, 3}, false},
                                         {{100, 4000, std::string(64, 'A'), 1}, false}}) {
    const auto offer = ra::rendered_map_offer(arena, c.terms);
    EXPECT_EQ(offer.has_value(), c.admitted) << c.terms.package_bytes << " " << c.terms.content_port << " "
                                             << int{c.terms.transfer_policy};
    if (!offer) {
      EXPECT_EQ(offer.error().text, "rendered server map admission failed");
    }
  }
}

TEST_F(RenderedAuthority, TheRuntimeRunsFromTheStartWithEveryShipParkedAndNoCatchUpClamp) {
  // The largest and the smallest roster, giving 24 ships and 2.
  for (const std::uint8_t per_team : {12, 1}) {
    auto authority = prepare(local_setup(per_team));
    ASSERT_TRUE(authority);
    auto& runtime = authority->runtime();
    EXPECT_EQ(runtime.phase(), qorv_runtime::RuntimePhase::Running);
    EXPECT_EQ(runtime.tick(), 0u);
    EXPECT_EQ(runtime.accumulator(), 0.0);
    ASSERT_TRUE(runtime.retained_match());
    EXPECT_EQ(runtime.retained_match()->ship_count, 2u * per_team);
    EXPECT_EQ(runtime.retained_match()->sides_swapped, 0);
    // No seed is forced in ordinary play; the soak is the mode that sets this override.
    EXPECT_FALSE(runtime.battle_seed_override());
    ASSERT_NE(runtime.physical_world(), nullptr);
    std::size_t ships = 0;
    // The world keeps a slot for ships that are not in the match, so empty entries are skipped and
    // the occupied ones counted.
    for (const auto& ship : runtime.physical_world()->ships) {
      if (!ship) continue;
      ++ships;
      // Parked means three things at once: the ship is inactive, its shield body is inactive and
      // it has no velocity. The clock may therefore run from the start without a ship drifting in
      // the lobby.
      EXPECT_FALSE(ship->active);
      EXPECT_TRUE(ship->shield_body_inactive);
      EXPECT_EQ(ship->transform.linear_velocity, (qorv_host_api::PhysicsVector3{}));
    }
    EXPECT_EQ(ships, 2u * per_team);
    // A long frame leaves its rest in the accumulator, never cut to 1/30 s.
    ASSERT_TRUE(authority->update(host, 0.1f));
    EXPECT_GT(runtime.accumulator(), 1.0 / 30.0);
    authority->shutdown(host);
  }
}

TEST_F(RenderedAuthority, TheRuntimeRefusesARosterOutsideOneToTwelve) {
  for (const std::uint8_t per_team : {0, 13}) {
    // The builder is called directly because preparation refuses these team sizes earlier, as a
    // configuration error, and would hide the builder's own check.
    const auto built = qorv_server::server_runtime::prepare_rendered_server_runtime(
        qorv_runtime::testing::rift_crucible(), per_team, qorv_runtime::testing::default_ship(), std::nullopt);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().code, 26u);
  }
}

// Reconfiguration returns what it did: 0 when nothing differs, 1 when only the transfer terms were
// replaced, 2 when the arena was switched. Other differences are errors and leave the authority
// running.
TEST_F(RenderedAuthority, ReconfigurationKeepsChangesItCanApplyAndRefusesTheRest) {
  auto authority = prepare(lan_setup());
  ASSERT_TRUE(authority);
  // The configuration queued by preparation is taken out first, so an empty queue below really
  // means that nothing was republished.
  drain(*authority);
  auto setup = lan_setup();
  EXPECT_EQ(authority->reconfigure(host, setup), 0);
  EXPECT_TRUE(authority->events().empty());

  // Only the transfer terms: stored and republished to the local player.
  setup.map_transfer = {1000, 47200, std::string(64, 'b'), 1};
  EXPECT_EQ(authority->reconfigure(host, setup), 1);
  EXPECT_EQ(authority->setup().map_transfer, setup.map_transfer);
  EXPECT_EQ(authority->lane().configuration.map_offer.fields().content_port, 47200);
  EXPECT_EQ(drain(*authority), std::vector<std::string>{"server-config"});
  // The new terms have become the stored ones, so the same setup now counts as unchanged and sends
  // nothing.
  EXPECT_EQ(authority->reconfigure(host, setup), 0);
  EXPECT_TRUE(authority->events().empty());
  // The content port alone.
  setup.map_transfer.content_port = 47201;
  EXPECT_EQ(authority->reconfigure(host, setup), 1);
  EXPECT_EQ(authority->setup().map_transfer.content_port, 47201);
  EXPECT_EQ(authority->reconfigure(host, setup), 0);
  drain(*authority);

  // Each change is made to a copy of the setup in force, so one difference causes each refusal.
  // The last one clears the port and the bind address together with the LAN flag: it is then a
  // valid local setup, refused as a change of mode and not as a broken configuration.
  for (auto change : std::vector<std::function<void(ra::RenderedServerSetup&)>>{
           [](auto& s) { s.server_name = "Other"; },
           [](auto& s) { s.player_name = "Other"; },
           [](auto& s) { s.players_per_team = 5; },
           [](auto& s) { s.udp_port = 47112; },
           [](auto& s) { s.bind_address = "0.0.0.0"; },
           [](auto& s) {
             s.lan_host = false;
             s.udp_port = 0;
             s.bind_address.reset();
           }}) {
    auto other = setup;
    change(other);
    const auto refused = authority->reconfigure(host, other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Reconfiguration);
  }
  // The setup is validated before it is compared, so an impossible roster gives the configuration
  // error although it is also a change of roster.
  auto invalid = setup;
  invalid.players_per_team = 0;
  EXPECT_EQ(authority->reconfigure(host, invalid).error().kind, Kind::Configuration);
  authority->shutdown(host);
}

TEST_F(RenderedAuthority, AnotherArenaInTheLobbyEmptiesTheQueueBeforeTheNewConfiguration) {
  auto authority = prepare(local_setup());
  ASSERT_TRUE(authority);
  // Six ticks pass two world publications, at 3 and at 6, so the queue holds packets of the old
  // arena when the switch comes.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(authority->update(host, kTick));
  ASSERT_GT(authority->events().size(), 1u);
  const std::uint64_t generation = authority->runtime().arena_epoch();
  auto setup = local_setup();
  // A different locator alone makes this another arena, whatever the file behind it contains.
  setup.arena_locator = "/maps/copy/rift-crucible.runtime-arena.json";
  EXPECT_EQ(authority->reconfigure(host, setup), 2);
  EXPECT_EQ(authority->runtime().arena_epoch(), generation + 1);
  EXPECT_EQ(authority->setup().arena_locator, setup.arena_locator);
  // One packet is left. Old world frames still queued would otherwise reach the client mixed with
  // the new arena's configuration.
  ASSERT_EQ(authority->events().size(), 1u);
  EXPECT_EQ(type_of(authority->events().at(0)), "server-config");
  EXPECT_TRUE(authority->runtime().match() != nullptr);
  EXPECT_FALSE(authority->stopped());
  authority->shutdown(host);
}

TEST_F(RenderedAuthority, AnArenaSwitchOutsideTheLobbyKeepsTheRunningMatch) {
  for (const auto phase : {qorv_server::lobby_lifecycle::phase::kCountdown, qorv_server::lobby_lifecycle::phase::kRunning}) {
    auto authority = prepare(local_setup());
    ASSERT_TRUE(authority);
    // The phase is set by hand, so neither a countdown nor a match has to be played first.
    authority->lane().lobby_lifecycle.phase = phase;
    // Taken before the attempt and compared after it: a refused switch must leave the very same
    // arena and match in place, not equal replacements.
    const auto arena = authority->runtime().active_arena();
    const auto match = authority->runtime().retained_match();
    auto setup = local_setup();
    setup.arena_locator = "/maps/copy/rift-crucible.runtime-arena.json";
    const auto refused = authority->reconfigure(host, setup);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Trusted);
    EXPECT_EQ(authority->runtime().active_arena(), arena);
    EXPECT_EQ(authority->runtime().retained_match(), match);
    EXPECT_EQ(authority->setup().arena_locator, local_setup().arena_locator);
    // The error kind is the same as for a switch that loses the match, so stopped() is what tells
    // a caller whether the authority can still be used.
    EXPECT_FALSE(authority->stopped());
    authority->shutdown(host);
  }
}

TEST_F(RenderedAuthority, AnArenaSwitchThatLosesTheMatchStopsTheAuthority) {
  auto authority = prepare(local_setup());
  ASSERT_TRUE(authority);
  // The new round's physics world is refused after the old match retired.
  host.refuse_world_creations = 1;
  auto setup = local_setup();
  setup.arena_locator = "/maps/copy/rift-crucible.runtime-arena.json";
  const auto refused = authority->reconfigure(host, setup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Trusted);
  // The old match is already gone and no new one could be built, so there is nothing to return to.
  // The authority shuts its runtime down and clears the queue as part of the failure.
  EXPECT_TRUE(authority->stopped());
  EXPECT_EQ(authority->runtime().phase(), qorv_runtime::RuntimePhase::Stopped);
  EXPECT_TRUE(authority->events().empty());
  // An update of a stopped authority is refused instead of failing each
  // frame deeper in.
  EXPECT_FALSE(authority->update(host, kTick));
}

TEST_F(RenderedAuthority, TheQueueHoldsTwoHundredFiftySixPacketsOfOneToTwelveHundredBytes) {
  auto authority = prepare(local_setup());
  ASSERT_TRUE(authority);
  auto& events = authority->events();
  // Exactly the largest packet the queue takes, so the loop below fills it in number and size
  // alike.
  const std::vector<std::uint8_t> packet(1200, 7);
  while (events.size() < ra::kEventCapacity) ASSERT_TRUE(authority->push(ra::event_kind::kReplication, packet));
  // The 257th packet. It is refused and the older ones stay: the queue does not drop its oldest
  // packet to make room.
  const auto full = authority->push(ra::event_kind::kReplication, packet);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, Kind::EventCapacity);
  EXPECT_EQ(full.error().text, "rendered server event queue is full");
  EXPECT_EQ(events.size(), ra::kEventCapacity);
  // One slot is freed, so the next two refusals come from the sizes, 0 and 1201 bytes, and not
  // from a full queue.
  events.pop_front();
  EXPECT_FALSE(authority->push(ra::event_kind::kReplication, {}));
  EXPECT_FALSE(authority->push(ra::event_kind::kReplication, std::vector<std::uint8_t>(1201, 1)));
  EXPECT_EQ(events.size(), ra::kEventCapacity - 1);
  // One byte is the smallest packet accepted. It lands at the last index, 255, which shows that
  // the removed front entry moved the others forward.
  ASSERT_TRUE(authority->push(ra::event_kind::kReplication, std::vector<std::uint8_t>{9}));
  EXPECT_EQ(events.at(ra::kEventCapacity - 1).bytes().size(), 1u);
  EXPECT_EQ(events.at(ra::kEventCapacity - 1).bytes()[0], 9);
  authority->shutdown(host);
}

TEST_F(RenderedAuthority, TwentyFourShipsPublishTheWorldEveryThirdTickAndTheLobbyAfterItAtTwelve) {
  auto authority = prepare(local_setup(12));
  ASSERT_TRUE(authority);
  drain(*authority);
  // The configuration just drained carried number 1, so counting continues from there.
  std::uint32_t last_sequence = 1;
  for (std::uint64_t tick = 1; tick <= 12; ++tick) {
    ASSERT_TRUE(authority->update(host, kTick));
    ASSERT_EQ(authority->runtime().tick(), tick);
    std::vector<std::string> types;
    std::vector<std::uint32_t> ships;
    std::uint32_t skipped = 0;
    auto& events = authority->events();
    while (!events.empty()) {
      const auto& event = events.at(0);
      const std::string type = type_of(event);
      types.push_back(type);
      // Zero stands for a packet whose number is not decoded here. It cannot clash with a real
      // one, since the local sequence leaves zero out.
      std::uint32_t sequence = 0;
      if (type == "world-frame-chunk") {
        const auto chunk = proto::WorldFrameChunkPacketCodec::decode(event.bytes());
        ASSERT_TRUE(chunk);
        sequence = chunk->header.sequence;
        ships.push_back(static_cast<std::uint32_t>(chunk->chunk.ships().size()));
      } else if (type == "lobby-state-chunk") {
        const auto chunk = proto::LobbySnapshotChunkPacketCodec::decode(event.bytes());
        ASSERT_TRUE(chunk);
        sequence = chunk->sequence;
        EXPECT_EQ(chunk->chunk.timeline(), 1);
      }
      if (sequence != 0) {
        // Counts the numbers missing before this packet. At tick 3 the last number is 1, the
        // refused whole frame took 2 and the first chunk carries 3, so 3 - 1 - 1 adds one; the
        // chunks that follow on directly add nothing.
        skipped += sequence - last_sequence - 1;
        last_sequence = sequence;
      } else {
        ++last_sequence;  // the other kinds each take the next number
      }
      events.pop_front();
    }
    if (tick % 3 != 0) {
      EXPECT_TRUE(types.empty()) << tick;
      continue;
    }
    // 24 ships do not fit one packet: chunks carry them all, and the number
    // the refused whole frame took stays used.
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "world-frame-chunk");
    std::uint32_t total = 0;
    for (const auto n : ships) {
      // With at most seven ships a chunk, three chunks carry 21, so 24 ships need at least four.
      EXPECT_LE(n, 7u);
      total += n;
    }
    EXPECT_EQ(total, 24u);
    EXPECT_EQ(skipped, 1u) << tick;
    const bool lobby = std::ranges::find(types, "lobby-state-chunk") != types.end();
    // Twelve is a multiple of three as well, so both groups are due in the same update and the
    // world must come first.
    EXPECT_EQ(lobby, tick == 12);
    if (lobby) {
      EXPECT_EQ(types.back(), "lobby-state-chunk");
    }
  }
  // Each lobby publication takes one revision, and the twelve ticks contained one.
  EXPECT_EQ(authority->lobby_revision(), 1u);
  // The same tick again publishes neither group, yet still checks the
  // eliminations (without a local peer that check fails).
  ASSERT_TRUE(authority->publish_due(host));
  EXPECT_TRUE(authority->events().empty());
  // The peer is held here while the lane is without it, then put back so that the authority shuts
  // down in its normal state.
  auto peer = authority->lane().local_peer;
  authority->lane().local_peer.reset();
  EXPECT_EQ(authority->publish_due(host).error().kind, Kind::Trusted);
  authority->lane().local_peer = peer;
  authority->shutdown(host);
}

TEST_F(RenderedAuthority, APublicationOverMultiplesItSkippedStillGoesOut) {
  // One ship a side fits in a single packet, so the world arrives here as a whole world-frame and
  // not as chunks.
  auto authority = prepare(local_setup(1));
  ASSERT_TRUE(authority);
  drain(*authority);
  // 1, 3, 5, ...: two ticks a frame from an odd tick never stop on a
  // multiple of 12 and on only every third multiple of 3.
  ASSERT_TRUE(authority->update(host, kTick));
  std::uint64_t previous = authority->runtime().tick();
  std::size_t lobbies = 0;
  for (int frame = 0; frame < 20; ++frame) {
    drain(*authority);
    ASSERT_TRUE(authority->update(host, 2 * kTick));
    const std::uint64_t tick = authority->runtime().tick();
    ASSERT_EQ(tick, previous + 2);
    const auto types = drain(*authority);
    const bool world = std::ranges::find(types, "world-frame") != types.end();
    const bool lobby = std::ranges::find(types, "lobby-state-chunk") != types.end();
    // A publication is due when the whole quotient grows, not when the remainder is zero. Going
    // from tick 5 to 7 raises tick / 3 from 1 to 2, because 6 was passed; going from 11 to 13
    // raises tick / 12 from 0 to 1. A test for an exact multiple would miss both.
    EXPECT_EQ(world, tick / 3 > previous / 3) << tick;
    EXPECT_EQ(lobby, tick / 12 > previous / 12) << tick;
    lobbies += lobby ? 1 : 0;
    previous = tick;
  }
  EXPECT_EQ(lobbies, 3u);  // 12, 24 and 36 crossed between ticks 1 and 41
  authority->shutdown(host);
}

TEST_F(RenderedAuthority, LobbyPiecesAreCutAtSevenHundredSixtyEightBytesAndZeroPadded) {
  auto setup = local_setup(12);
  setup.player_name = "Abcdefghijklmnopqrstuvwxyz012345";
  auto authority = prepare(setup);
  ASSERT_TRUE(authority);
  // Twelve ticks bring the first lobby publication. The queue is not drained on the way, so world
  // packets lie in front of it and are skipped below.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(authority->update(host, kTick));
  std::vector<proto::LobbySnapshotChunkPacket> pieces;
  auto& events = authority->events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (type_of(events.at(i)) != "lobby-state-chunk") continue;
    pieces.push_back(*proto::LobbySnapshotChunkPacketCodec::decode(events.at(i).bytes()));
  }
  ASSERT_GE(pieces.size(), 2u) << "a 24-slot lobby needs more than one piece";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& chunk = pieces[i].chunk;
    EXPECT_EQ(chunk.index(), i);
    EXPECT_EQ(chunk.count(), pieces.size());
    EXPECT_GT(chunk.payload().size(), 0u);
    // Every piece but the last must be full. The last holds the remainder: a lobby of 1000 bytes,
    // for example, would give 768 and 232.
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(chunk.payload().size(), 768u);
    }
  }
  authority->shutdown(host);
}

TEST_F(RenderedAuthority, TheLocalSequenceSkipsZeroWhenItWraps) {
  auto authority = prepare(local_setup());
  ASSERT_TRUE(authority);
  drain(*authority);
  // The largest 32-bit value. The first publication still uses it; adding one would give 0, so the
  // second must go on to 1.
  authority->lane().local_peer->outbound_sequence = 4294967295u;
  ASSERT_TRUE(authority->publish_configuration());
  ASSERT_TRUE(authority->publish_configuration());
  EXPECT_EQ(proto::ServerConfigPacketCodec::decode(authority->events().at(0).bytes())->fields().sequence, 4294967295u);
  EXPECT_EQ(proto::ServerConfigPacketCodec::decode(authority->events().at(1).bytes())->fields().sequence, 1u);
  authority->shutdown(host);
}

TEST_F(RenderedAuthority, ALobbyRevisionAtItsLimitEndsLobbyPublication) {
  auto authority = prepare(local_setup(1));
  ASSERT_TRUE(authority);
  // The largest 64-bit value, after which no higher revision exists.
  authority->set_lobby_revision(UINT64_MAX);
  // The first eleven updates succeed, world publications included, because no lobby is due yet.
  // The twelfth needs a new revision and fails instead of wrapping round to a number that clients
  // have already passed.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(authority->update(host, kTick));
  const auto exhausted = authority->update(host, kTick);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().kind, Kind::Timeline);
  EXPECT_EQ(exhausted.error().text, "rendered server timeline is exhausted");
  authority->shutdown(host);
}

TEST_F(RenderedAuthority, BotLivenessIsLoggedInPlayOnlyAndFollowsEachPilotsMarker) {
  auto authority = prepare(local_setup(1));
  ASSERT_TRUE(authority);
  // Outside play every mark is reset.
  authority->liveness().marks.fill(5);
  ASSERT_TRUE(authority->update(host, kTick));
  EXPECT_EQ(authority->liveness().marks, (std::array<std::uint64_t, 24>{}));
  EXPECT_TRUE(host.messages("power-grid-bot-liveness").empty());

  // The local pilot's readiness lets the lobby leave for its countdown. Without it the loop below
  // would run to its limit of 2000 frames and fail the phase check.
  authority->lane().local_peer->ready = true;
  for (int frame = 0; frame < 2000 && authority->lane().lobby_lifecycle.phase !=
                                          qorv_server::lobby_lifecycle::phase::kRunning;
       ++frame) {
    const auto updated = authority->update(host, kTick);
    ASSERT_TRUE(updated) << updated.error().text << " frame " << frame;
    // Nobody else takes packets here, and a full queue of 256 would make the update fail long
    // before the match starts.
    drain(*authority);
  }
  ASSERT_EQ(authority->lane().lobby_lifecycle.phase, qorv_server::lobby_lifecycle::phase::kRunning);
  for (int frame = 0; frame < 30; ++frame) {
    ASSERT_TRUE(authority->update(host, kTick));
    drain(*authority);
  }
  const auto lines = host.messages("power-grid-bot-liveness");
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("[power-grid-bot-liveness] player=")) << line;
    EXPECT_NE(line.find(" phase=playing tick="), std::string::npos) << line;
  }
  // A frame without ticks moves no marker: nothing is written.
  ASSERT_TRUE(authority->update(host, 0.0f));
  EXPECT_EQ(host.messages("power-grid-bot-liveness").size(), lines.size());
  // A marker below the mark (a new pilot) only takes the mark back.
  authority->liveness().marks.fill(UINT64_MAX);
  ASSERT_TRUE(authority->update(host, 0.0f));
  EXPECT_EQ(host.messages("power-grid-bot-liveness").size(), lines.size());
  for (std::size_t slot = 0; slot < 2; ++slot) EXPECT_LT(authority->liveness().marks[slot], UINT64_MAX);
  authority->shutdown(host);
}

TEST_F(RenderedAuthority, TheFullMatchObserverIsReadyAgainOncePerNewRound) {
  environment.values = {{"QORV_FULL_MATCH_PERFORMANCE", "1"}, {"QORV_BOT_ONLY", "1"}, {"TESSIVAR_CANDIDATE", "1"}};
  auto authority = prepare(local_setup(6));
  ASSERT_TRUE(authority);
  const std::string ready = "[power-grid-ai] rendered observer ready controllerMode=production preserveBotAuthority=1";
  // Counts over the whole message log, so the totals below grow from one step to the next.
  const auto readies = [&] { return std::ranges::count(host.messages("network"), ready); };
  // Preparation already announces the observer for the first round, and an ordinary update does
  // not repeat it.
  EXPECT_EQ(readies(), 1);
  ASSERT_TRUE(authority->update(host, kTick));
  EXPECT_EQ(readies(), 1);
  drain(*authority);
  // The lane replaces its round: the observer is ready again, once, and the
  // configuration goes out again.
  authority->lane().local_peer->ready = false;
  // Moving this counter on is how the lane shows that its round was replaced. The authority
  // compares it with the round it last observed.
  ++authority->lane().maintenance_sequence;
  ASSERT_TRUE(authority->update(host, kTick));
  EXPECT_EQ(readies(), 2);
  EXPECT_TRUE(authority->lane().local_peer->ready);
  // The new round is remembered, which is why the following update announces nothing more.
  EXPECT_EQ(authority->observed_round(), authority->lane().maintenance_sequence);
  const auto types = drain(*authority);
  EXPECT_EQ(std::ranges::count(types, "server-config"), 1);
  ASSERT_TRUE(authority->update(host, kTick));
  EXPECT_EQ(readies(), 2);
  // Full-match mode takes no reconfiguration.
  auto setup = local_setup(6);
  // Policy 2 without a package is valid by the transfer rules, so the refusal comes from
  // full-match mode and not from the terms.
  setup.map_transfer.transfer_policy = 2;
  EXPECT_EQ(authority->reconfigure(host, setup).error().kind, Kind::Reconfiguration);
  authority->shutdown(host);
}

TEST_F(RenderedAuthority, TheFullMatchRecordFollowsTheRuntimesMatchAfterEachUpdate) {
  environment.values = {{"QORV_FULL_MATCH_PERFORMANCE", "1"}, {"QORV_BOT_ONLY", "1"}, {"TESSIVAR_CANDIDATE", "1"}};
  auto authority = prepare(local_setup(6));
  ASSERT_TRUE(authority);
  // The record is updated in place, so this one reference shows the new values after each update.
  const auto& record = *authority->rendered_runtime().full_match_performance;
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(authority->update(host, kTick));
  const auto& runtime = authority->runtime();
  // Complete for the runtime's match: it names the arena under the current
  // epoch, at the runtime's fixed tick.
  EXPECT_EQ(record.match_epoch, runtime.match_epoch());
  EXPECT_EQ(record.arena, runtime.active_arena()->arena_id);
  EXPECT_FALSE(record.arena.empty());
  EXPECT_EQ(record.tick, runtime.tick());
  EXPECT_GT(record.tick, 0u);
  EXPECT_EQ(record.tick_rate, 60u);
  // A running match: not over, no winner, no reason.
  EXPECT_FALSE(record.terminal);
  EXPECT_EQ(record.winner, 2u);
  EXPECT_EQ(record.victory_reason, 2u);
  const std::uint64_t before = record.tick;
  ASSERT_TRUE(authority->update(host, kTick));
  EXPECT_GT(record.tick, before);
  authority->shutdown(host);

  // Outside full-match mode there is no record to follow.
  environment.values.clear();
  auto plain = prepare(local_setup(6));
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->update(host, kTick));
  EXPECT_FALSE(plain->rendered_runtime().full_match_performance);
  plain->shutdown(host);
}

// A bots-only full match of six a team, played until its bots have fired,
// hit shields and hulls, flown rockets and lost a ship that came back: the
// record's counters move, and agree with the runtime's own records walked
// after every update (every plasma launch and impact of the plasma world's
// rings, each impact by its layer; every rocket launch event; the match's
// respawn events; the combat record's deaths) and with each other.
TEST_F(RenderedAuthority, TheFullMatchRecordCountsTheBotsCombatAsItsEventsTellIt) {
  environment.values = {{"QORV_FULL_MATCH_PERFORMANCE", "1"}, {"QORV_BOT_ONLY", "1"}, {"TESSIVAR_CANDIDATE", "1"}};
  auto authority = prepare(local_setup(6));
  ASSERT_TRUE(authority);
  ASSERT_TRUE(run_until_playing(*authority));
  const auto& record = *authority->rendered_runtime().full_match_performance;
  const auto& runtime = authority->runtime();

  // The next_ variables are cursors into the runtime's sequences, which start at 1, and
  // events_seen counts match events already walked. They carry over between frames, so each
  // launch, impact and event is counted once.
  std::uint64_t launches = 0, next_launch = 1, next_impact = 1, respawns = 0, events_seen = 0;
  std::uint64_t rockets = 0, next_rocket = 1;
  std::array<std::uint64_t, 3> layers{};  // shield, hull, metal
  std::uint64_t previous_launches = 0;
  bool rising = true;
  // The limit is 200 seconds of play at 60 ticks a second; the loop normally leaves earlier, when
  // the awaited kinds of event have occurred.
  for (int frame = 0; frame < 12'000; ++frame) {
    ASSERT_TRUE(authority->update(host, kTick)) << frame;
    drain(*authority);
    const auto* plasma = runtime.plasma_world();
    ASSERT_NE(plasma, nullptr);
    for (; next_launch < plasma->next_launch_sequence(); ++next_launch) launches += plasma->launch(next_launch) ? 1 : 0;
    for (; next_impact < plasma->next_impact_sequence(); ++next_impact) {
      // An impact must still be in the ring when it is walked, because its layer can be read
      // nowhere else here. Walking after every update is what keeps the cursor from falling
      // behind.
      const auto impact = plasma->impact(next_impact);
      ASSERT_TRUE(impact) << "the ring still holds impact " << next_impact;
      ++layers[static_cast<std::size_t>(impact->layer)];
    }
    const auto* guided = runtime.guided_world();
    ASSERT_NE(guided, nullptr);
    for (; next_rocket < guided->next_launch_sequence(); ++next_rocket) rockets += guided->launch(next_rocket) ? 1 : 0;
    const auto* match = runtime.match();
    for (; events_seen < match->event_count(); ++events_seen) {
      // The ring holds the newest events; the next one not yet walked is
      // this far back from the end.
      const std::uint64_t back = match->event_count() - events_seen;
      const auto runs = match->events();
      const std::size_t size = runs.first.size() + runs.second.size();
      // If more events had arrived since the last walk than the ring can hold, the index below
      // would wrap under zero.
      ASSERT_LE(back, size);
      const std::size_t at = size - static_cast<std::size_t>(back);
      // The ring is handed out as two runs, older first, and an index past the first run continues
      // in the second. With 100 events held, 130 ever written and 128 seen, back is 2 and the
      // index is 98, the older of the two new ones.
      const auto& e = at < runs.first.size() ? runs.first[at] : runs.second[at - runs.first.size()];
      respawns += e.kind == qorv_simulation::MatchEventKind::ShipRespawned ? 1 : 0;
    }
    // Stays false after a single drop, so a counter reset in mid-match is caught even if it climbs
    // again.
    rising = rising && record.plasma_launches >= previous_launches;
    previous_launches = record.plasma_launches;
    // Stops once all four counters have moved, and then only on a frame divisible by 60. If one
    // never moves, the loop runs out and the checks below name the counter.
    if (record.shield_impacts > 0 && record.hull_impacts > 0 && record.rocket_launches > 0 && record.respawns > 0 &&
        frame % 60 == 0) {
      break;
    }
  }
  EXPECT_TRUE(rising);
  EXPECT_EQ(record.match_epoch, runtime.match_epoch());
  EXPECT_EQ(record.roster_ships, 12);
  EXPECT_EQ(record.bot_ships, 12);
  EXPECT_GT(record.active_ships, 0);
  EXPECT_LE(record.active_ships, 12);
  EXPECT_GT(record.observed_fixed_steps, 0u);
  // The census starts with the authority, so it cannot have seen more steps than the runtime has
  // ticks.
  EXPECT_LE(record.observed_fixed_steps, record.tick);
  EXPECT_GT(record.duration_ticks, 0u);
  EXPECT_LE(record.duration_ticks, record.observed_fixed_steps + 2) << "the match runs at the census's pace";
  // The plasma world's events, walked one by one.
  EXPECT_GT(record.plasma_launches, 0u);
  // The record's total and the sum walked independently above must agree exactly; a launch counted
  // twice or missed would show here.
  EXPECT_EQ(record.plasma_launches, launches);
  EXPECT_GT(record.plasma_impacts, 0u);
  EXPECT_EQ(record.plasma_impacts, layers[0] + layers[1] + layers[2]);
  EXPECT_EQ(record.shield_impacts, layers[0]);
  EXPECT_EQ(record.hull_impacts, layers[1]);
  EXPECT_EQ(record.metal_impacts, layers[2]);
  EXPECT_EQ(record.missed_plasma_impacts, 0u) << "the census meets every impact while the ring holds it";
  EXPECT_GT(record.shield_impacts, 0u);
  EXPECT_GT(record.hull_impacts, 0u);
  EXPECT_GT(record.respawns, 0u);
  EXPECT_EQ(record.respawns, respawns);
  EXPECT_EQ(record.deaths, qorv_runtime::acceptance_death_count(runtime.combat_world()));
  // Each respawn follows a death, while a ship still waiting at the moment the loop stops has died
  // without coming back.
  EXPECT_GE(record.deaths, record.respawns);
  EXPECT_GT(record.rocket_launches, 0u);
  EXPECT_EQ(record.rocket_launches, rockets + runtime.guided_world()->deployable_launches())
      << "the ships' rockets, each with its launch event, and the turrets'";
  // Rockets may still be in flight when the loop stops, so the two counts need not be equal.
  EXPECT_LE(record.rocket_detonations, record.rocket_launches);
  // The pools: in flight now, the most at once, the size, the refusals.
  const std::array<std::uint64_t, 3> capacities{100, 72, 24};
  std::uint64_t peaks = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& pool = record.pools[i];
    EXPECT_EQ(pool.capacity, capacities[i]) << i;
    EXPECT_LE(pool.active, pool.peak) << i;
    EXPECT_LE(pool.peak, pool.capacity) << i;
    peaks += pool.peak;
  }
  EXPECT_GT(record.pools[0].peak, 0u);
  EXPECT_GT(record.pools[1].peak, 0u);
  // The pools need not peak at the same moment, so the overall peak lies between the largest
  // single peak and their sum. Peaks of 10, 4 and 1 allow anything from 10 to 15.
  EXPECT_GE(record.peak_projectiles, std::max({record.pools[0].peak, record.pools[1].peak, record.pools[2].peak}));
  EXPECT_LE(record.peak_projectiles, peaks);
  authority->shutdown(host);
}

// Gives each test a prepared LAN authority over the recording host. Peers are datagrams queued by
// port, and their replies are found by the same port in the host's list of sent packets.
class LanPeers : public RenderedAuthority {
 protected:
  void SetUp() override {
    authority = prepare(lan_setup());
    ASSERT_TRUE(authority);
  }
  void TearDown() override {
    // A failed preparation leaves no authority, and this still runs after it, so the pointer is
    // checked first.
    if (authority) authority->shutdown(host);
  }
  // A LAN peer on `port` handshakes; it has a session from then on.
  void handshake(std::uint16_t port) {
    // The build and the ship catalogue are taken from what the host itself uses, so that the
    // handshake is admitted; a fixed nonce is enough for these tests.
    proto::TrustedHandshakePacket packet{.sequence = 1,
                                         .build_id = *proto::ProtocolText<64>::try_new(proto::kShippingBuildId),
                                         .ship_catalogue = authority->lane().configuration.profile_key,
                                         .nonce = proto::HandshakeNonce::from_bytes(std::array<std::uint8_t, 16>{})};
    // Queuing only places the datagram in the host. The update that follows receives it and
    // creates the session.
    host.queue(proto::TrustedHandshakePacketCodec::encode(packet)->bytes(), port);
    ASSERT_TRUE(authority->update(host, kTick));
  }
  // The list of sent packets is never cleared here, so callers take a count beforehand and compare
  // the difference.
  std::size_t configs_to(std::uint16_t port) const {
    std::size_t n = 0;
    for (const auto& sent : host.sent) {
      if (sent.port == port && proto::ServerConfigPacketCodec::decode(sent.payload)) ++n;
    }
    return n;
  }
  // Counting drains the queue. A second call sees only what came after the first, and calling it
  // without using the result simply clears what was queued.
  std::size_t local_configs() {
    std::size_t n = 0;
    for (const auto& type : drain(*authority)) n += type == "server-config" ? 1 : 0;
    return n;
  }
  std::unique_ptr<ra::RenderedServerAuthority> authority;
};

TEST_F(LanPeers, NewTransferTermsReachEachPeerOnceAndTheLocalPlayerEveryTime) {
  handshake(40001);
  ASSERT_EQ(authority->lane().sessions.size(), 1u);
  // The handshake may already have brought the peer a configuration, so the count is measured
  // against this.
  const std::size_t before = configs_to(40001);
  local_configs();
  // Policy 1 with a port of zero cannot be offered, and the update is refused before the stored
  // terms change.
  const ra::MapTransferTerms bad{1000, 0, std::string(64, 'c'), 1};
  const auto refused = authority->update_map_acquisition(host, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::MapAdmission);
  EXPECT_EQ(refused.error().text, "rendered server map admission failed");

  const ra::MapTransferTerms terms{1000, 47300, std::string(64, 'c'), 1};
  ASSERT_TRUE(authority->update_map_acquisition(host, terms));
  // The second call passes the same terms on purpose: the peer already has this offer and gets
  // nothing more, while the local queue receives its second configuration.
  ASSERT_TRUE(authority->update_map_acquisition(host, terms));
  EXPECT_EQ(configs_to(40001), before + 1);
  EXPECT_EQ(local_configs(), 2u);
  EXPECT_EQ(authority->setup().map_transfer, terms);
  // The session has to answer the new offer, so its admission is pending after the update.
  EXPECT_EQ(authority->lane().sessions[0].map_admission, qorv_server::trusted_lan::map_admission::kPending);
}

TEST_F(LanPeers, OnePeersRefusedDatagramLeavesTheOthersServed) {
  handshake(40001);
  handshake(40002);
  ASSERT_EQ(authority->lane().sessions.size(), 2u);
  local_configs();
  const std::size_t second = configs_to(40002);
  // Compared by difference, because the counter belongs to the lane and is not reset for this
  // update.
  const std::uint64_t failed = authority->lane().ingress.failed_sends;
  host.refuse_sends_to = 40001;
  // The call succeeds although one send is refused. The failure is counted in the ingress record,
  // and the other peer and the local player still get their configuration.
  ASSERT_TRUE(authority->update_map_acquisition(host, {1000, 47300, std::string(64, 'd'), 1}));
  EXPECT_EQ(configs_to(40002), second + 1);
  EXPECT_EQ(authority->lane().ingress.failed_sends, failed + 1);
  EXPECT_EQ(local_configs(), 1u);
}

TEST(PowerGridAiPublisher, TheNetworkLedgerCountsDenseSnapshotsAndKeepsItsHighWaters) {
  auto publisher = qorv_server::power_grid_ai_acceptance::PowerGridAiPublisher::rendered(7, 1200);
  // A reference, so the checks below read the ledger as it stands after each observation.
  const auto& n = publisher.network_ledger();
  EXPECT_EQ(n, qorv_server::power_grid_ai_acceptance::PowerGridAiNetworkLedger{});
  EXPECT_EQ(n.strategic_state_capacity_bytes, 8192);
  EXPECT_EQ(n.datagram_capacity_bytes, 1200);
  EXPECT_EQ(n.event_capacity, 256);
  EXPECT_EQ(n.strategic_chunk_capacity, 11);
  EXPECT_EQ(n.strategic_deployable_capacity, 36);
  // The arguments are deployables, state bytes and chunks. A snapshot is dense at the full
  // capacity of 36 deployables, so 35 is observed but not counted as dense.
  publisher.observe_strategic_network(35, 5000, 7);
  EXPECT_EQ(n.dense_snapshots, 0u);
  publisher.observe_strategic_network(36, 6000, 8);
  publisher.observe_strategic_network(36, 5500, 8);
  // 70,000 does not fit a 16-bit field and is held at 65,535. With 12 deployables the snapshot is
  // not dense, so the dense high water stays at 6000 while the general one rises.
  publisher.observe_strategic_network(12, 70'000, 3);  // clamped to the field
  publisher.observe_local_queue(1100, 40);
  // Smaller than the first observation in both values, so neither high water moves.
  publisher.observe_local_queue(900, 12);
  EXPECT_EQ(n.observed_snapshots, 4u);
  EXPECT_EQ(n.dense_snapshots, 2u);
  EXPECT_EQ(n.strategic_state_bytes_high_water, 65'535);
  EXPECT_EQ(n.dense_strategic_state_bytes_high_water, 6000);
  EXPECT_EQ(n.strategic_chunk_high_water, 8);
  EXPECT_EQ(n.strategic_deployable_high_water, 36);
  EXPECT_EQ(n.datagram_bytes_high_water, 1100);
  EXPECT_EQ(n.event_high_water, 40);
  // Observing only fills the ledger; it publishes no row by itself.
  EXPECT_TRUE(publisher.published_rows().empty());
}

TEST(RenderedAuthorityError, EveryVariantHasItsNameAndTheFixedTextsAreTheirs) {
  // A variant added to or removed from the error kinds changes this count, a reminder to give it a
  // name and, where it has one, a fixed text.
  EXPECT_EQ(ra::kErrorVariants, 42u);
  EXPECT_EQ(ra::variant_name(Kind::Configuration), "Configuration");
  EXPECT_EQ(ra::variant_name(Kind::EventCapacity), "EventCapacity");
  EXPECT_EQ(ra::RenderedServerAuthorityError::of(Kind::TerrainMetalSeam).text,
            "rendered terrain/metal seam acceptance failed");
  EXPECT_EQ(ra::RenderedServerAuthorityError::of(Kind::SustainedBeamVisual).text,
            "rendered sustained-Beam visual acceptance failed");
  // Network has no fixed text because its message comes from the host's error, as the refused
  // transport shows.
  EXPECT_EQ(ra::fixed_text(Kind::Network), "");
}

}  // namespace

}  // namespace rendered_authority_test
