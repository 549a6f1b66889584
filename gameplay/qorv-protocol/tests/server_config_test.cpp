// The server configuration: golden bytes with every default left out and
// with every field written, the decoder's rows in check order, the rules of
// try_new, what shares the replication epoch, and the kind check.
#include "qorv_protocol/server_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lan_fixtures.h"

namespace server_config_test {
namespace {

using namespace lan_fixtures;
using Error = ProtocolCodecError;

// Twelve bytes, all different, so a reordered or shifted copy cannot compare equal. The length
// matters: the decoder rows below refuse a catalogue of 11 or 13 bytes.
const ShipCatalogueIdentity kCatalogue = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The pairs of the default configuration (sequence 7, client "pilot-1"), in
// the encoder's order.
Pairs default_pairs() {
  // The order of the pairs counts, because the tests compare encoded bytes and not sets of keys.
  // "playersPerTeam" is present with 6 although the decoder restores that same number when the key
  // is absent, so it is the one default here that is still written. DecoderRows edits copies of
  // this list, which makes every pair here part of the valid base for its rows.
  return {{"sequence", cbor_uint(7)},       {"tickRate", cbor_uint(30)},        {"snapshotRate", cbor_uint(20)},
          {"playersPerTeam", cbor_uint(6)}, {"clientId", cbor_text("pilot-1")}, {"sessionToken", cbor_text(kToken)},
          {"hn", cbor_text(kNonce)}};
}

// Both directions are checked against a hand-built packet, not against each other, so an encoder
// and a decoder that share a mistake do not pass. The encoder must give the golden bytes, and the
// decoder must turn those bytes back into an equal configuration.
TEST(ServerConfig, DefaultConfigurationLeavesOutEveryDefault) {
  const ServerConfig config = lan_fixtures::config(config_fields());
  const auto encoded = ServerConfigPacketCodec::encode(config);
  ASSERT_TRUE(encoded);
  const Bytes golden = default_pairs().message("server-config");
  // Comparing hex text makes a mismatch readable in the test output. The check is non-fatal, so
  // the decoding half below still runs after a difference here.
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(golden));
  // None of "serverName", "phase", "mapOffer", "mapAdmission",
  // "mapAdmissionReason", "ee", "ec".
  EXPECT_EQ(body_keys(golden),
            (Keys{"sequence", "tickRate", "snapshotRate", "playersPerTeam", "clientId", "sessionToken", "hn"}));

  // The golden bytes are decoded, not the encoder's output, so this half keeps its meaning even
  // when the comparison above fails.
  const auto decoded = ServerConfigPacketCodec::decode(golden);
  ASSERT_TRUE(decoded) << debug_string(decoded.error());
  EXPECT_EQ(*decoded, config);
  // None of these six values travelled in the packet; the decoder has to supply them. The epoch
  // starts at 1 because try_new refuses 0, while a cursor of 0 is valid.
  EXPECT_EQ(decoded->fields().server_name.as_str(), "Vortanis War");
  EXPECT_EQ(decoded->fields().phase.as_str(), "active");
  EXPECT_EQ(decoded->fields().elimination_epoch, 1);
  EXPECT_EQ(decoded->fields().elimination_cursor, 0);
  EXPECT_EQ(decoded->fields().map_admission, MapAdmission::Pending);
  EXPECT_EQ(decoded->fields().map_admission_reason, MapStatusReason::None);
}

// The counterpart of the test above: every optional field is set to something other than its
// default, since a field left at its default would be dropped from the packet and its place in the
// key order would go unchecked.
TEST(ServerConfig, EveryFieldWrittenInOrderAndDecodedBack) {
  auto fields = config_fields();
  fields.ship_catalogue = kCatalogue;
  // The highest id the roster allows. With 6 players per team the ids run from 0 to 2 * 6 - 1 =
  // 11; 12 would be refused by try_new.
  fields.assigned_player_id = 11;
  fields.server_name = value_of<ProtocolText<128>>("Hangar Bay");
  fields.phase = value_of<ProtocolText<32>>("lobby");
  fields.map_offer = offer(lan_http_fields());
  fields.map_admission = MapAdmission::Rejected;
  fields.map_admission_reason = MapStatusReason::TransferDisabled;
  // Neither 3 nor 9 is a default (those are 1 and 0), so both "ee" and "ec" must appear in the
  // bytes.
  fields.elimination_epoch = 3;
  fields.elimination_cursor = 9;
  const ServerConfig config = lan_fixtures::config(fields);

  // The expected key order in full: "sc" comes ahead of "sequence", the optional fields sit
  // between "sessionToken" and "hn", and the nonce closes the body. A new field in the encoder
  // needs its pair here at the same position.
  const Bytes golden = message(
      "server-config",
      concat({pair("sc", cbor_bytes(Bytes(kCatalogue.begin(), kCatalogue.end()))), pair("sequence", cbor_uint(7)),
              pair("tickRate", cbor_uint(30)), pair("snapshotRate", cbor_uint(20)),
              pair("playersPerTeam", cbor_uint(6)), pair("clientId", cbor_text("pilot-1")),
              pair("sessionToken", cbor_text(kToken)), pair("assignedPlayerId", cbor_uint(11)),
              pair("serverName", cbor_text("Hangar Bay")), pair("phase", cbor_text("lobby")),
              pair("mapOffer", offer_map(lan_http_transfer_pairs())), pair("mapAdmission", cbor_text("rejected")),
              pair("mapAdmissionReason", cbor_text("transfer-disabled")), pair("ee", cbor_uint(3)),
              pair("ec", cbor_uint(9)), pair("hn", cbor_text(kNonce))}));
  const auto encoded = ServerConfigPacketCodec::encode(config);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(golden));
  // Decoding starts from the hand-built bytes again, and comparing whole configurations covers
  // every field that takes part in equality, the offer and the catalogue included.
  const auto decoded = ServerConfigPacketCodec::decode(golden);
  ASSERT_TRUE(decoded) << debug_string(decoded.error());
  EXPECT_EQ(*decoded, config);
}

// Each row is a name, a packet and the error expected from decode, with nullopt for a packet that
// must be accepted. Rows change the valid base by as little as possible, so the reported error can
// be traced to one edit, or to the order of two checks where the row breaks two things.
TEST(ServerConfig, DecoderRows) {
  const Pairs base = default_pairs();
  // Wraps the pairs under a different kind text. A kind of 17 bytes is too long and gives a
  // capacity error, while "heartbeat" fits and is reported as the wrong kind.
  const auto kind = [](std::string_view text, const Pairs& pairs) { return pairs.message(text); };
  // Two layers refuse values. One that does not fit its field names that field; one that fits but
  // breaks a rule of try_new is reported as "server configuration". Tick rate 70,000 is above
  // 65,535 and gives "tick rate", while 0 fits and gives "server configuration". Likewise 256
  // players name the field and 13 do not. Player 24 is outside every roster, whereas 8 is refused
  // just for 4 per team, whose ids end at 7. Rows without a sequence show which checks run before
  // missing fields are reported.
  const DecodeRow rows[] = {
      // The edge rows.
      {"epoch 0", base.with("ee", cbor_uint(0)).message("server-config"), Error::invalid_field("server configuration")},
      {"tick rate 70,000", base.with("tickRate", cbor_uint(70000)).message("server-config"),
       Error::invalid_field("tick rate")},
      {"tick rate 0", base.with("tickRate", cbor_uint(0)).message("server-config"),
       Error::invalid_field("server configuration")},
      {"assigned player 24", base.with("assignedPlayerId", cbor_uint(24)).message("server-config"),
       Error::invalid_field("assigned player id")},
      {"assigned player 8 of 4 per team",
       base.with("playersPerTeam", cbor_uint(4)).with("assignedPlayerId", cbor_uint(8)).message("server-config"),
       Error::invalid_field("server configuration")},
      {"assigned player 7 of 4 per team",
       base.with("playersPerTeam", cbor_uint(4)).with("assignedPlayerId", cbor_uint(7)).message("server-config"),
       std::nullopt},
      {"thirteen players per team", base.with("playersPerTeam", cbor_uint(13)).message("server-config"),
       Error::invalid_field("server configuration")},
      {"a kind of 17 bytes", kind("server-config-xyz", base), Error::capacity()},
      // Ranges, in the decoder's order.
      {"assigned player -1", base.with("assignedPlayerId", cbor_int(-1)).message("server-config"),
       Error::invalid_field("assigned player id")},
      {"assigned player reported before a missing sequence",
       base.without("sequence").with("assignedPlayerId", cbor_uint(24)).message("server-config"),
       Error::invalid_field("assigned player id")},
      {"assigned player null", base.with("assignedPlayerId", Bytes{0xF6}).message("server-config"), std::nullopt},
      {"no sequence", base.without("sequence").message("server-config"), Error::missing_field("sequence")},
      {"sequence 0", base.with("sequence", cbor_uint(0)).message("server-config"), Error::invalid_field("sequence")},
      {"sequence 2^32", base.with("sequence", cbor_uint(4'294'967'296)).message("server-config"),
       Error::invalid_field("sequence")},
      {"sequence -1", base.with("sequence", cbor_int(-1)).message("server-config"), Error::malformed()},
      {"no tick rate", base.without("tickRate").message("server-config"), Error::missing_field("tick rate")},
      {"tick rate -1", base.with("tickRate", cbor_int(-1)).message("server-config"), Error::invalid_field("tick rate")},
      {"snapshot rate 70,000", base.with("snapshotRate", cbor_uint(70000)).message("server-config"),
       Error::invalid_field("snapshot rate")},
      {"no snapshot rate", base.without("snapshotRate").message("server-config"),
       Error::missing_field("snapshot rate")},
      {"snapshot rate 0", base.with("snapshotRate", cbor_uint(0)).message("server-config"),
       Error::invalid_field("server configuration")},
      {"256 players per team", base.with("playersPerTeam", cbor_uint(256)).message("server-config"),
       Error::invalid_field("players per team")},
      {"no players per team", base.without("playersPerTeam").message("server-config"), std::nullopt},
      {"no client id", base.without("clientId").message("server-config"), Error::missing_field("client id")},
      {"client id with a trailing space", base.with("clientId", cbor_text("pilot ")).message("server-config"),
       Error::invalid_field("client id")},
      {"upper-case session token",
       base.with("sessionToken", cbor_text("0123456789ABCDEF0123456789abcdef")).message("server-config"),
       Error::invalid_field("session token")},
      {"no session token", base.without("sessionToken").message("server-config"),
       Error::missing_field("session token")},
      {"empty server name", base.with("serverName", cbor_text("")).message("server-config"),
       Error::invalid_field("server name")},
      {"phase with a leading space", base.with("phase", cbor_text(" lobby")).message("server-config"),
       Error::invalid_field("phase")},
      {"phase of 33 bytes", base.with("phase", cbor_text(std::string(33, 'p'))).message("server-config"),
       Error::capacity()},
      {"epoch -1", base.with("ee", cbor_int(-1)).message("server-config"), Error::invalid_field("elimination epoch")},
      {"cursor -1", base.with("ec", cbor_int(-1)).message("server-config"), Error::invalid_field("elimination cursor")},
      {"no nonce", base.without("hn").message("server-config"), Error::missing_field("handshake nonce")},
      {"nonce of 31 characters", base.with("hn", cbor_text(kNonce.substr(1))).message("server-config"),
       Error::invalid_field("handshake nonce")},
      // Checked at once, before anything missing.
      {"admission in other case",
       base.without("sequence").with("mapAdmission", cbor_text("Admitted")).message("server-config"),
       Error::invalid_field("map admission")},
      {"unknown admission reason",
       base.without("sequence").with("mapAdmissionReason", cbor_text("because")).message("server-config"),
       Error::invalid_field("map admission reason")},
      {"an invalid offer",
       base.without("sequence").with("mapOffer", offer_map(pair("p", cbor_uint(1)))).message("server-config"),
       Error::invalid_field("map offer")},
      {"a second ship catalogue",
       base.with("sc", cbor_bytes(Bytes(12, 1))).also("sc", cbor_bytes(Bytes(12, 1))).message("server-config"),
       Error::invalid_field("ship catalogue")},
      {"a ship catalogue of 11 bytes", base.with("sc", cbor_bytes(Bytes(11, 1))).message("server-config"),
       Error::invalid_field("ship catalogue")},
      {"a ship catalogue of 13 bytes", base.with("sc", cbor_bytes(Bytes(13, 1))).message("server-config"),
       Error::capacity()},
      // Accepted although never written.
      {"pending with reason none",
       base.with("mapAdmission", cbor_text("pending"))
           .with("mapAdmissionReason", cbor_text("none"))
           .message("server-config"),
       std::nullopt},
      {"null offer", base.with("mapOffer", Bytes{0xF6}).message("server-config"), std::nullopt},
      {"an offer replaced by null",
       base.with("mapOffer", offer_map()).also("mapOffer", Bytes{0xF6}).message("server-config"), std::nullopt},
      {"unknown key holding a map", base.with("motd", map_of(pair("x", cbor_uint(1)))).message("server-config"),
       std::nullopt},
      // Framing.
      {"another kind", kind("heartbeat", base), Error::wrong_message_kind()},
      {"a trailing byte", concat({base.message("server-config"), Bytes{0x00}}), Error::malformed()},
      {"over 1,120 bytes", base.with("motd", cbor_text(std::string(1121, 'm'))).message("server-config"),
       Error::capacity()},
  };
  // The last argument encodes a decoded configuration again, giving the row helper the means to
  // look at accepted packets as bytes too.
  expect_rows(rows, ServerConfigPacketCodec::decode,
              [](const ServerConfig& config) { return bytes_of(ServerConfigPacketCodec::encode(config)); });
  // The defaults that a decoder restores.
  const auto six = ServerConfigPacketCodec::decode(base.without("playersPerTeam").message("server-config"));
  // The table shows that these two packets are accepted but not what they decode to, so the values
  // are checked here. The assertion is fatal because the next line reads through the result.
  ASSERT_TRUE(six);
  EXPECT_EQ(six->fields().players_per_team, 6);
  const auto seven = ServerConfigPacketCodec::decode(
      base.with("playersPerTeam", cbor_uint(4)).with("assignedPlayerId", cbor_uint(7)).message("server-config"));
  ASSERT_TRUE(seven);
  // Id 7 is the last of a roster of 4 per team (2 * 4 - 1), and it must arrive unchanged.
  EXPECT_EQ(seven->fields().assigned_player_id, 7);
}

// The first four rows each break two rules and expect the error of the earlier one, which fixes
// the order: tick rate, snapshot rate, players per team, assigned player, elimination position.
// Swapping two checks in try_new changes the reported error and fails a row.
TEST(ServerConfig, TryNewChecksInOrder) {
  struct Row {
    const char* name;
    // A plain function pointer, so the lambdas in the rows must not capture anything. Each gets
    // the valid fixture fields and spoils or stretches them in place.
    void (*change)(ServerConfigFields&);
    // nullopt marks fields that must be accepted; the text of such a row is left empty and is not
    // read.
    std::optional<ServerConfigError> error;
    const char* text;
  };
  const Row rows[] = {
      {"tick rate 0, snapshot rate 0",
       [](ServerConfigFields& f) {
         // Both rates are zero, yet the tick rate must be the one reported.
         f.tick_rate = 0;
         f.snapshot_rate = 0;
       },
       ServerConfigError::TickRate, "server tick rate must be 1..65535"},
      {"snapshot rate 0, no players",
       [](ServerConfigFields& f) {
         f.snapshot_rate = 0;
         f.players_per_team = 0;
       },
       ServerConfigError::SnapshotRate, "server snapshot rate must be 1..65535"},
      {"13 players, assigned 30",
       [](ServerConfigFields& f) {
         // 13 exceeds the limit of 12, and 30 would also lie outside a roster of 2 * 13 = 26, so
         // both rules are broken and the roster size must win.
         f.players_per_team = 13;
         f.assigned_player_id = 30;
       },
       ServerConfigError::PlayersPerTeam, "server roster must contain 1..12 players per team"},
      {"assigned 2 of 1 per team, epoch 0",
       [](ServerConfigFields& f) {
         // One player per team leaves the ids 0 and 1, so 2 is the first one outside. The epoch of
         // 0 is a second error that must stay hidden behind it.
         f.players_per_team = 1;
         f.assigned_player_id = 2;
         f.elimination_epoch = 0;
       },
       ServerConfigError::AssignedPlayer, "assigned player must belong to the advertised roster"},
      {"epoch 0", [](ServerConfigFields& f) { f.elimination_epoch = 0; }, ServerConfigError::EliminationEventPosition,
       "elimination event position is invalid"},
      {"cursor -1", [](ServerConfigFields& f) { f.elimination_cursor = -1; },
       ServerConfigError::EliminationEventPosition, "elimination event position is invalid"},
      {"assigned 1 of 1 per team, 12 per team, tick rate 65,535",
       [](ServerConfigFields& f) {
         // Upper edges that must pass together: id 1 is the last of a roster of one per team, and
         // 65,535 is the largest tick rate.
         f.players_per_team = 1;
         f.assigned_player_id = 1;
         f.tick_rate = 65535;
       },
       std::nullopt, ""},
      {"assigned 23 of 12 per team",
       [](ServerConfigFields& f) {
         // The largest roster with its last id, 2 * 12 - 1 = 23.
         f.players_per_team = 12;
         f.assigned_player_id = 23;
       },
       std::nullopt, ""},
  };
  for (const Row& row : rows) {
    // Fresh fields for every row keep one row's change from leaking into the next.
    auto fields = config_fields();
    row.change(fields);
    const auto made = ServerConfig::try_new(fields);
    if (!row.error) {
      EXPECT_TRUE(made) << row.name;
    } else {
      // Fatal, because error() may be read just when there is no value. A failure here ends the
      // test, so later rows do not run.
      ASSERT_FALSE(made) << row.name;
      EXPECT_EQ(made.error(), *row.error) << row.name;
      EXPECT_EQ(message(made.error()), row.text) << row.name;
    }
  }
  // No row above produces this error, so its text is checked directly.
  EXPECT_EQ(message(ServerConfigError::MapOffer), "server map offer is invalid");
}

// Four things make up the identity of a replication epoch here: the ship catalogue, the session
// token, the elimination epoch and the map offer. The rows change fields one group at a time;
// whatever lies outside those four may differ freely without ending the shared epoch.
TEST(ServerConfig, SharesTheReplicationEpochOnlyWhenItsIdentityHolds) {
  auto base_fields = config_fields();
  // The base carries an offer so that one row can take it away and the offer rows further down can
  // alter it field by field.
  base_fields.map_offer = offer(lan_http_fields());
  struct Row {
    const char* name;
    void (*change)(ServerConfigFields&);
    bool shares;
  };
  const Row rows[] = {
      {"nothing", [](ServerConfigFields&) {}, true},
      {"sequence, phase and tick rate",
       [](ServerConfigFields& f) {
         f.sequence = 8;
         f.phase = value_of<ProtocolText<32>>("lobby");
         f.tick_rate = 60;
       },
       true},
      {"snapshot rate, roster, name, admission, cursor and nonce",
       [](ServerConfigFields& f) {
         // Many fields change at once, which is enough: if one of them belonged to the identity,
         // the row would fail. The result must still be a valid configuration, hence player 3
         // inside a roster of 2 * 4 = 8.
         f.snapshot_rate = 10;
         f.players_per_team = 4;
         f.assigned_player_id = 3;
         f.server_name = value_of<ProtocolText<128>>("Other");
         f.map_admission = MapAdmission::Admitted;
         f.map_admission_reason = MapStatusReason::HashMismatch;
         f.elimination_cursor = 40;
         // The token text serves as a nonce here, and the session token row does the reverse. Each
         // text is valid as the other type and the two differ, so no further sample values are
         // needed.
         f.nonce = value_of<HandshakeNonce>(kToken);
         f.client_id = value_of<ClientId>("pilot-2");
       },
       true},
      {"ship catalogue present on one side", [](ServerConfigFields& f) { f.ship_catalogue = kCatalogue; }, false},
      {"session token", [](ServerConfigFields& f) { f.session_token = value_of<SessionToken>(kNonce); }, false},
      {"elimination epoch", [](ServerConfigFields& f) { f.elimination_epoch = 2; }, false},
      {"offer absent", [](ServerConfigFields& f) { f.map_offer.reset(); }, false},
  };
  const ServerConfig base = lan_fixtures::config(base_fields);
  for (const Row& row : rows) {
    auto fields = base_fields;
    row.change(fields);
    const ServerConfig other = lan_fixtures::config(fields);
    // Asked in both directions, since the answer must not depend on which side is called. That
    // matters most for rows where a catalogue or an offer is present on one side and absent on the
    // other.
    EXPECT_EQ(base.shares_replication_epoch_with(other), row.shares) << row.name;
    EXPECT_EQ(other.shares_replication_epoch_with(base), row.shares) << row.name;
  }
  // The offer field by field: any difference, the transfer included, starts
  // a new replication epoch.
  struct OfferRow {
    const char* name;
    void (*change)(MapOfferFields&);
  };
  // The offer has no free fields: changing a port or a size is enough to end the shared epoch.
  // Each new value must differ from the one in lan_http_fields(), or its row would compare equal
  // offers and fail.
  const OfferRow offer_rows[] = {
      {"policy",
       [](MapOfferFields& o) {
         // The port goes to 0 together with the policy, so this row changes two fields; the next
         // one changes the port alone.
         o.transfer_policy = MapTransferPolicy::Disabled;
         o.content_port = 0;
       }},
      {"port", [](MapOfferFields& o) { o.content_port = 1; }},
      {"package bytes", [](MapOfferFields& o) { o.package_bytes = 4097; }},
      {"package digest", [](MapOfferFields& o) { o.package_digest = value_of<Sha256Digest>(kModulePackHex); }},
      {"arena id", [](MapOfferFields& o) { o.arena_id = value_of<ProtocolText<128>>("other"); }},
      {"gameplay digest", [](MapOfferFields& o) { o.gameplay_digest = value_of<Sha256Digest>(kPackageHex); }},
      {"artifact digest", [](MapOfferFields& o) { o.artifact_digest = value_of<Sha256Digest>(kPackageHex); }},
      {"compatibility",
       [](MapOfferFields& o) { o.compatibility.generator_version = value_of<ProtocolText<128>>("arena-gen 3"); }},
  };
  for (const OfferRow& row : offer_rows) {
    // Starts from the same offer fields as the base configuration, so the row's change is the
    // whole difference between the two sides.
    auto offer_fields = lan_http_fields();
    row.change(offer_fields);
    auto fields = base_fields;
    fields.map_offer = offer(offer_fields);
    EXPECT_FALSE(base.shares_replication_epoch_with(lan_fixtures::config(fields))) << "offer " << row.name;
  }
  // Ship catalogues: both absent (above), both present and equal, or not.
  auto with_catalogue = base_fields;
  with_catalogue.ship_catalogue = kCatalogue;
  auto other_catalogue = with_catalogue;
  // Changes the last byte alone, from 12 to 0. A comparison that stopped before the end of the
  // catalogue would take the two for equal.
  other_catalogue.ship_catalogue->back() = 0;
  const ServerConfig a = lan_fixtures::config(with_catalogue);
  // The other side is a second object built from the same fields, so equality of values is tested
  // and not identity of the object.
  EXPECT_TRUE(a.shares_replication_epoch_with(lan_fixtures::config(with_catalogue)));
  EXPECT_FALSE(a.shares_replication_epoch_with(lan_fixtures::config(other_catalogue)));
  // No offer on either side.
  auto without_offer = base_fields;
  without_offer.map_offer.reset();
  const ServerConfig bare = lan_fixtures::config(without_offer);
  // Two absent offers count as equal, in contrast to the row above where the offer is missing on
  // one side.
  EXPECT_TRUE(bare.shares_replication_epoch_with(lan_fixtures::config(without_offer)));
}

// A packet can be sorted by kind without being decoded, so true says nothing about the body: the
// row with stray 0xFF bytes after the kind still gives true, as does an array of one item with no
// body at all.
TEST(ServerConfig, HasMessageKindReadsOnlyTheHeadAndKind) {
  struct Row {
    const char* name;
    Bytes packet;
    CodecResult<bool> expected;
  };
  // The result has three outcomes. A readable kind gives true or false; a head that cannot be read
  // gives an error. A kind of 17 bytes is simply another kind here and gives false, although
  // decode reports capacity for it; 33 bytes is too long for this function as well. The size limit
  // applies before the kind counts: 1 + 14 + 1,106 = 1,121 bytes is refused although the kind is
  // right.
  const Row rows[] = {
      {"a configuration", default_pairs().message("server-config"), true},
      {"a kind and no body", concat({Bytes{0x81}, cbor_text("server-config")}), true},
      {"a broken body after the kind", concat({Bytes{0x9F}, cbor_text("server-config"), Bytes{0xFF, 0xFF, 0xFF}}),
       true},
      {"a heartbeat", message("heartbeat", {}), false},
      {"a kind of 17 bytes", concat({Bytes{0x82}, cbor_text("server-config-xyz"), Bytes{0xA0}}), false},
      {"a kind of 33 bytes", concat({Bytes{0x82}, cbor_text(std::string(33, 's')), Bytes{0xA0}}),
       std::unexpected(Error::capacity())},
      {"an empty array", Bytes{0x80}, std::unexpected(Error::missing_field("message kind"))},
      {"an indefinite array closed at once", Bytes{0x9F, 0xFF}, std::unexpected(Error::missing_field("message kind"))},
      {"a map", Bytes{0xA0}, std::unexpected(Error::malformed())},
      {"nothing", Bytes{}, std::unexpected(Error::unexpected_end())},
      {"a kind that is not a text", Bytes{0x82, 0x01, 0xA0}, std::unexpected(Error::malformed())},
      {"1,121 bytes", concat({Bytes{0x82}, cbor_text("server-config"), Bytes(1106, 0)}),
       std::unexpected(Error::capacity())},
  };
  for (const Row& row : rows) {
    // Compares the whole result, so a wrong error fails as well. Testing the result for truth
    // would just tell whether the call succeeded, not which answer it gave.
    EXPECT_EQ(ServerConfigPacketCodec::has_message_kind(row.packet), row.expected) << row.name;
  }
}

}  // namespace

}  // namespace server_config_test
