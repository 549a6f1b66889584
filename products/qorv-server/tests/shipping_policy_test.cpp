// The community shipping policy: the twelve pinned rows in their order over
// changes of the full configuration fixture, and the policy error's texts.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qorv_community_contract/server_config/codec.h"
#include "qorv_server/community_config.h"
#include "test_json.h"

namespace shipping_policy_test {
namespace {

namespace server_config = qorv_community_contract::server_config;
using community_test::Json;
using qorv_server::community_config::CommunityServerShippingPolicy;
using qorv_server::community_config::ServerConfigurationPolicyError;
using community_test::all;
using community_test::Change;
using community_test::set;
using community_test::set_number;
using community_test::set_text;


// Applies the change to the fixture's JSON and sends the result through the real codec, so a row
// tests a configuration that a server could actually load. If the codec refuses it, the failure is
// recorded with the codec's message and an empty record is returned, since ASSERT cannot be used
// in a function that returns a value.
server_config::DecodedCommunityServerConfig decoded(const Change& change) {
  Json document = community_test::fixture(community_test::kConfigFixture);
  change(document);
  auto result = server_config::CommunityServerConfigCodec::decode(community_test::render(document));
  if (!result) ADD_FAILURE() << server_config::message(result.error());
  return result.value_or(server_config::DecodedCommunityServerConfig{});
}

// The policy reports the path of the first pinned row that differs. Rows with one change show
// which path a field gives; rows with two show which comes first. This table reaches ten of the
// twelve paths, and the next test the other two.
TEST(CommunityShippingPolicy, ThePinnedRowsInOrder) {
  struct Row {
    std::string name;
    Change change;
    std::optional<std::string_view> path;  // nothing: shipped
  };
  const Change discovery_off = set("network.lanDiscovery", Json::literal("false"));
  // Neither port is pinned by itself. The same change passes with discovery off and fails with it
  // on, and then the path names lanDiscoveryPort, a field the change does not touch.
  const Change port = all({set_number("network.udpPort", 47071), set_number("network.publicPort", 47071)});
  // Text is compared exactly: a build id differing in case or by a trailing space is refused. The
  // safety limits are compared as one group, so the handshake retry and the idle limit share the
  // path safety.compiledLimits, and that group comes after the snapshot rate. The session limit is
  // not in the group: 4 players per team with 2 x 4 = 8 sessions still ships.
  const std::vector<Row> rows = {
      {"the fixture", [](Json&) {}, std::nullopt},
      {"ruleset version", set_text("gameplay.rulesetVersion", "power-grid-v2"), "gameplay.rulesetVersion"},
      {"ruleset digest", set_text("gameplay.rulesetSha256", std::string(64, 'a')), "gameplay.rulesetSha256"},
      {"protocol version", set_number("network.protocolVersion", 18), "network.protocolVersion"},
      {"build id in another case", set_text("network.buildId", "QORV-alpha-0.1.7-p18"), "network.buildId"},
      {"build id one byte longer", set_text("network.buildId", "qorv-alpha-0.1.7-p18 "), "network.buildId"},
      {"tick rate", set_number("network.tickRate", 60), "network.tickRate"},
      {"tick rate and lobby seconds", all({set_number("network.tickRate", 60), set_number("lifecycle.lobbySeconds", 30)}),
       "network.tickRate"},
      {"snapshot rate", set_number("network.snapshotRate", 30), "network.snapshotRate"},
      {"discovery off with port 47071", all({discovery_off, port}), std::nullopt},
      {"discovery on with port 47071", port, "network.lanDiscoveryPort"},
      {"lobby seconds", set_number("lifecycle.lobbySeconds", 11), "lifecycle.lobbySeconds"},
      {"intermission seconds", set_number("lifecycle.intermissionSeconds", 9), "lifecycle.intermissionSeconds"},
      {"only the handshake retry", set_number("safety.handshakeConfigurationRetryMillis", 251), "safety.compiledLimits"},
      {"only the idle limit", set_number("safety.endpointIdleNanos", 30'000'000'001), "safety.compiledLimits"},
      {"limits and the snapshot rate", all({set_number("safety.newEndpointBurst", 1), set_number("network.snapshotRate", 1)}),
       "network.snapshotRate"},
      {"no secret references or a different roster", all({set_number("roster.playersPerTeam", 4),
                                                         set_number("roster.maxHumanSessions", 8),
                                                         set_number("safety.maxActiveSessions", 8),
                                                         set_text("safety.secretReferences.joinTicketKey", "env:K")}),
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto verdict = CommunityServerShippingPolicy::validate(decoded(row.change));
    if (!row.path) {
      // The text after << is evaluated only when the check fails, so error() is not called on a
      // verdict that passed.
      EXPECT_TRUE(verdict.has_value()) << verdict.error().path;
    } else {
      // This must be ASSERT, because the next line reads the error, which a passing verdict does
      // not have. It ends the whole test, so the rows after a wrongly accepted one do not run.
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error().path, *row.path);
    }
  }
}

// Decoding refuses these values, so the policy sees them only in records
// built by hand.
TEST(CommunityShippingPolicy, RecordsThatDecodingWouldRefuse) {
  // Starts from a record that decodes and then edits its fields directly. The edits add up from
  // one check to the next, so the order of these lines is part of the test.
  auto configuration = decoded([](Json&) {});
  configuration.document.gameplay.ruleset_id = "power-grid ";
  EXPECT_EQ(CommunityServerShippingPolicy::validate(configuration).error().path, "gameplay.rulesetId");
  // Put right again before the next edit; the ruleset id comes before the logging policy in the
  // order and would hide it.
  configuration.document.gameplay.ruleset_id = "power-grid";
  configuration.document.safety.rejection_logging_policy = "every";
  EXPECT_EQ(CommunityServerShippingPolicy::validate(configuration).error().path, "safety.rejectionLoggingPolicy");
  // The logging policy is still wrong here, yet the intermission is reported, which shows that the
  // lifecycle rows come before it.
  configuration.document.lifecycle.intermission_seconds = 0;
  EXPECT_EQ(CommunityServerShippingPolicy::validate(configuration).error().path, "lifecycle.intermissionSeconds");
}

// The error has two sources: from() wraps a refusal by the protocol's own configuration checks,
// and of() names a mismatch or a value that cannot be represented.
TEST(CommunityShippingPolicy, PolicyErrorTexts) {
  using E = ServerConfigurationPolicyError;
  using K = qorv_server::community_config::ServerConfigurationPolicyErrorKind;
  using P = qorv_protocol::ServerConfigError;
  // Some texts from the two sources are close: a tick rate outside 1..65535 is the protocol's
  // refusal, while one that is not representable is a kind of its own. The table keeps them from
  // being merged.
  const std::pair<E, std::string_view> rows[] = {
      {E::from(P::TickRate), "server tick rate must be 1..65535"},
      {E::from(P::SnapshotRate), "server snapshot rate must be 1..65535"},
      {E::from(P::PlayersPerTeam), "server roster must contain 1..12 players per team"},
      {E::from(P::AssignedPlayer), "assigned player must belong to the advertised roster"},
      {E::from(P::EliminationEventPosition), "elimination event position is invalid"},
      {E::from(P::MapOffer), "server map offer is invalid"},
      {E::of(K::ConfigurationAndMapDiffer), "Community configuration and map admission differ"},
      {E::of(K::TickRateNotRepresentable), "Community tick rate is not representable"},
      {E::of(K::SnapshotRateNotRepresentable), "Community snapshot rate is not representable"},
      {E::of(K::RosterNotRepresentable), "server roster is not representable"},
      {E::of(K::ServerNameNotRepresentable), "Community server name is not representable"},
      {E::of(K::PhaseNotRepresentable), "server lifecycle phase is not representable"},
  };
  for (const auto& [error, text] : rows) EXPECT_EQ(qorv_server::community_config::message(error), text);
  // Both values come from from() and differ just in the protocol error they carry, so an equality
  // that compared kinds alone would take them for the same.
  EXPECT_NE(E::from(P::TickRate), E::from(P::MapOffer)) << "the protocol's refusal is part of the value";
}

}  // namespace

}  // namespace shipping_policy_test
