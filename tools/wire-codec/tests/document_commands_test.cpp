// Runs the real wire-codec program on the lobby and strategic documents:
// decoding documents and chunk packets, encoding a strategic state written
// as JSON for publication, and cutting documents into chunk packets that the
// library decodes and joins again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "strategic_samples.h"
#include "veva_varu/hex.h"
#include "wire_codec_run.h"

namespace document_commands_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using namespace wire_codec_test;

// Builds documents in process with the library codecs, feeds them to the program as hex or JSON
// text through wire_codec, and compares exit status, stdout and stderr with what the library gives
// or with fixed text. The JSON writers feed one another: state_json turns a StrategicSample into
// the whole document, calling ship_json and deployable_json for the objects and list for the
// arrays. The same sample is also encoded directly, so the program's JSON path and the library
// must agree on the bytes. In the tests, exit status 1 goes with content that was refused and 2
// with a command line or JSON text that could not be read.
std::string hex(std::span<const std::uint8_t> bytes) { return veva_varu::hex::encode(bytes); }

// Builds the same state on every call, which lets a test encode one call's result and compare the
// decoded bytes with another's. The document has to span at least two chunks, because the decode
// test takes the chunk at index 1; shortening the names or dropping slots could break that.
LobbyState lobby() {
  std::vector<LobbySlot> slots;
  for (std::uint8_t i = 0; i < 24; ++i) {
    slots.push_back(LobbySlot{qorv_simulation::ShipFrameId::RorarizivoV2, LobbyController::Human, i % 2 == 0,
                              i < 12 ? ReplicatedTeam::A : ReplicatedTeam::B, i,
                              *LobbyDisplayName::try_new("Pilot number " + std::to_string(i) + " of the fleet")});
  }
  return *LobbyState::try_new(slots, 9000, *ProtocolText<128>::try_new("rift-crucible"), IntermissionState::LockIn,
                              LobbyPhase::Lobby, std::nullopt, SideAssignment::Normal);
}

// The JSON the encode command reads, written from a sample.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
// Writes null for an absent value, so the entry keeps its place in the array. The branch is picked
// at compile time: an actor identifier has no std::to_string overload, so a plain if would not
// compile for it.
template <typename T>
std::string or_null(const std::optional<T>& value) {
  if (!value) return "null";
  if constexpr (std::is_same_v<T, StrategicActorId>) {
    // Goes through quoted, which adds the quotes but escapes nothing, so sample texts must not
    // contain quotes, backslashes or control characters.
    return quoted(value->as_str());
  } else {
    return std::to_string(*value);
  }
}
// Joins the entries with commas and puts none before the first, so an empty range gives [] and
// three numbers give [1,2,3]. The entry callable turns one item into finished JSON text.
template <typename Items, typename Entry>
std::string list(const Items& items, Entry&& entry) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    out += (first ? "" : ",") + entry(item);
    first = false;
  }
  return out + "]";
}
// Takes 64 bits so that one helper serves all the integer fields. Scoped enums need a cast at the
// call, and an unsigned value above 2^63-1 would come out negative.
std::string n(std::int64_t v) { return std::to_string(v); }
std::string b(bool v) { return v ? "true" : "false"; }

// Writes the fixed keys first, then appends the optional ones. An absent value here leaves its key
// out altogether, unlike the lanes and the inside of "dc", where null holds the place.
std::string ship_json(const StrategicShip& s) {
  std::string out = "{\"a\":" + quoted(s.actor.as_str()) + ",\"t\":" + n(static_cast<int>(s.team)) +
                    ",\"x\":" + n(s.x) + ",\"z\":" + n(s.z) + ",\"e\":" + n(s.energy) + ",\"l\":" + b(s.alive) +
                    ",\"r\":" + n(s.respawn_countdown) +
                    ",\"oc\":" + list(s.ordnance_cells, [](std::int32_t c) { return n(c); }) +
                    ",\"om\":" + n(s.energy_service) + ",\"er\":" + n(s.reserved_energy);
  // Tests presence and not the number, so a reserved cell 0 is still written as "ci":0.
  if (s.reserved_cell) out += ",\"ci\":" + n(*s.reserved_cell);
  if (s.launch_payload) out += ",\"lp\":" + n(*s.launch_payload);
  // Widens each optional to 64 bits so that one loop can write them all; an empty optional stays
  // empty through the conversion. A new optional number needs only another pair here.
  const std::pair<const char*, std::optional<std::int64_t>> history[] = {
      {"ls", s.reservation_sequence}, {"lr", s.reservation_tick}, {"lc", s.commit_tick}, {"lx", s.expiry_tick},
      {"ll", s.last_reservation},     {"lo", s.last_launch_tick}, {"fl", s.last_flare},  {"fc", s.last_flare_tick},
      {"fa", s.flare_on_record},      {"fx", s.flare_expiry}};
  for (const auto& [key, value] : history) {
    if (value) out += ",\"" + std::string(key) + "\":" + n(*value);
  }
  if (const auto& r = s.deployable_request) {
    // The request is always four items: a missing first or second becomes null, as in
    // [5,1,null,2], so the second value cannot slide into the first one's place.
    out += ",\"dc\":[" + n(r->revision) + "," + n(r->kind) + "," + or_null(r->first) + "," + or_null(r->second) + "]";
  }
  return out + "}";
}

// The position alone identifies an item here, so the order must match the reader's exactly. The
// three coordinates are separate items 5 to 7, which brings the total to 26. An absent target is
// still written, as null in place 22, so the aim, sequence and cooldown after it do not shift.
std::string deployable_json(const StrategicDeployable& d) {
  return "[" + n(static_cast<std::int64_t>(d.id)) + "," + quoted(d.operator_id.as_str()) + "," +
         n(static_cast<int>(d.team)) + "," + n(d.configuration) + "," + n(d.position[0]) + "," + n(d.position[1]) +
         "," + n(d.position[2]) + "," + n(d.yaw) + "," + n(d.supporting_node) + "," + n(d.efficiency) + "," +
         n(d.lifecycle) + "," + n(d.pause) + "," + n(d.fabrication) + "," + n(d.fabrication_required) + "," +
         n(d.health) + "," + n(d.maximum_health) + "," + b(d.collision) + "," + n(d.commissioning) + "," + n(d.charge) +
         "," + n(d.capacity) + "," + n(d.cadence) + "," + or_null(d.target) + "," + n(d.aim_yaw) + "," +
         n(d.aim_pitch) + "," + n(static_cast<std::int64_t>(d.fire_sequence)) + "," + n(d.cooldown) + "]";
}

// Collects the document from two places: sockets, edges, ships and deployables come from the
// sample itself, the rest from its parts. A test that edits sample.ships therefore changes the
// JSON directly.
std::string state_json(const StrategicSample& sample) {
  const StrategicStateParts& p = sample.parts;
  const auto& so = sample.sockets;
  // Turns the array of socket records into one array per field. With &S::health and sockets
  // holding 10 and 20, it gives [10,20]; every lane keeps the socket order, so index i means the
  // same socket in all of them.
  const auto lane = [&](auto field) {
    return list(so, [&](const StrategicSocketState& s) {
      // The type of s.*field is a const reference, so the qualifiers must be stripped before
      // comparing with bool. Otherwise the test would never match, and the flags would be written
      // as 0 and 1 instead of false and true.
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(s.*field)>, bool>) {
        return b(s.*field);
      } else {
        return n(static_cast<std::int64_t>(s.*field));
      }
    });
  };
  using S = StrategicSocketState;
  using H = StrategicHangarState;
  const auto hangar = [&](auto field) {
    return list(p.hangars, [&](const H& h) { return n(static_cast<std::int64_t>(h.*field)); });
  };
  std::string out = "{\"r\":" + quoted(p.ruleset.as_str()) + ",\"rh\":" + quoted(p.ruleset_digest.as_str()) +
                    ",\"a\":" + quoted(p.arena_digest.as_str()) + ",\"t\":" + n(static_cast<std::int64_t>(p.tick)) +
                    ",\"q\":" + n(static_cast<std::int64_t>(p.command_sequence)) + ",\"p\":" + n(p.finished) +
                    ",\"w\":" + n(static_cast<int>(p.winner)) + ",\"x\":" + n(static_cast<int>(p.finish_cause)) +
                    ",\"o\":" + n(static_cast<int>(p.capturing_victor));
  // "su" is written apart from the other socket lanes because downstream is optional, and the cast
  // inside lane cannot turn an optional into a number.
  out += ",\"so\":" + lane(&S::owner) + ",\"ss\":" + lane(&S::structure) +
         ",\"sc\":" + lane(&S::construction_permille) + ",\"sh\":" + lane(&S::health) + ",\"sp\":" + lane(&S::powered) +
         ",\"sd\":" + lane(&S::construction_cooldown) + ",\"se\":" + lane(&S::shield_active) +
         ",\"sg\":" + lane(&S::shield) + ",\"sr\":" + lane(&S::shield_break_countdown) +
         ",\"sx\":" + lane(&S::shield_recovery_delay) +
         ",\"su\":" + list(so, [](const S& s) { return or_null(s.downstream); });
  out += ",\"e\":" + list(sample.edges.in_use(), [](bool e) { return b(e); });
  out += ",\"ho\":" + hangar(&H::owner) + ",\"hh\":" + hangar(&H::health) + ",\"ht\":" + hangar(&H::capturing_team) +
         ",\"hc\":" + hangar(&H::capture_permille);
  // Ships keep the sample's order, so an error that names s[0] points at sample.ships[0].
  out += ",\"s\":" + list(sample.ships, ship_json) + ",\"d\":" + list(sample.deployables, deployable_json);
  out += ",\"sa\":" + n(p.team_counters[0]) + ",\"sb\":" + n(p.team_counters[1]);
  out += ",\"of\":" + list(p.objective_focus, [](const auto& f) { return or_null(f); });
  // Splits each designation over four lanes that share one index. The tick is a plain number; the
  // target, revision and designator may each be null.
  const auto& d = p.designations;
  out += ",\"dt\":" + list(d, [](const StrategicDesignation& x) { return or_null(x.target_socket); });
  out += ",\"dr\":" + list(d, [](const StrategicDesignation& x) { return or_null(x.revision); });
  out += ",\"di\":" + list(d, [](const StrategicDesignation& x) { return n(x.tick); });
  out += ",\"du\":" + list(d, [](const StrategicDesignation& x) { return or_null(x.designator); });
  return out + "}";
}

TEST(WireCodecDocuments, DecodesDocumentsAndChunkPackets) {
  const auto lobby_doc = LobbyStateCodec::encode(lobby());
  auto out = wire_codec("decode lobby-state", hex(lobby_doc->bytes()));
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "ok " + hex(lobby_doc->bytes()) + "\n");

  const auto strategic_doc = StrategicStateCodec::encode(*small_sample().build());
  out = wire_codec("decode strategic-state", hex(strategic_doc->bytes()));
  EXPECT_EQ(out.out, "ok " + hex(strategic_doc->bytes()) + "\n");

  // The arguments are epoch, timeline and index, as the expected output below shows them.
  const auto chunk = *lobby_doc->chunk(3, 8, 1);
  const auto lobby_packet = LobbySnapshotChunkPacketCodec::encode({77, *SessionToken::try_new(kToken), chunk});
  out = wire_codec("decode lobby-chunk", hex(lobby_packet->bytes()));
  EXPECT_EQ(out.out, "ok " + hex(lobby_packet->bytes()) + " epoch=3 timeline=8 index=1 count=" +
                         std::to_string(lobby_doc->chunk_count()) + " payload=" + hex(chunk.payload()) + "\n");

  // The small sample fits in a single chunk, hence index 0 and count=1 in the expected line.
  const auto piece = *strategic_doc->chunk(2, 77, 0);
  const auto strategic_packet =
      StrategicSnapshotChunkPacketCodec::encode({ReplicationHeader{9, 4, 0, *SessionToken::try_new(kToken)}, piece});
  out = wire_codec("decode strategic-chunk", hex(strategic_packet->bytes()));
  EXPECT_EQ(out.out, "ok " + hex(strategic_packet->bytes()) +
                         " epoch=2 timeline=77 index=0 count=1 payload=" + hex(piece.payload()) + "\n");

  // Refusals name the codec's error; a lobby chunk handed to the strategic
  // decoder is the wrong kind.
  out = wire_codec("decode strategic-chunk", hex(lobby_packet->bytes()));
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "wire-codec: error: protocol packet has the wrong message kind\n");
  // These two bytes are an empty CBOR map: start and break with nothing between. The input is
  // valid hex, even with the space, so the refusal is about the missing field and the status is 1.
  out = wire_codec("decode lobby-state", "bf ff");
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "wire-codec: error: protocol packet is missing slots\n");
}

TEST(WireCodecDocuments, EncodesTheStrategicStateAtTheLevelItNeeds) {
  // Longer identifiers make the document larger. The expected level is taken from the library and
  // not fixed here, so the program must report the same choice as well as the same bytes.
  for (const std::size_t length : {9u, 16u, 32u}) {
    const StrategicSample sample = busy_sample(length);
    const auto expected = StrategicStateCodec::encode_for_publication(*sample.build());
    ASSERT_TRUE(expected);
    const auto out = wire_codec("encode strategic-state", state_json(sample));
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "ok " + hex(expected->encoded.bytes()) + " level=" + std::to_string(expected->level) + "\n")
        << length;
  }
  // No level fits: Capacity, nothing printed.
  auto out = wire_codec("encode strategic-state", state_json(busy_sample(64, std::string(128, 'r'))));
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "wire-codec: error: protocol packet exceeds a fixed codec bound\n");
  // A state the constructors refuse, a bad field, and text that is not JSON.
  StrategicSample twins = small_sample();
  // Each ship is still valid alone; only the pair clashes. The error is therefore raised when the
  // state is built and carries the prefix "state:" instead of a ship index.
  twins.ships[1].actor = twins.ships[0].actor;
  out = wire_codec("encode strategic-state", state_json(twins));
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "wire-codec: error: state: strategic actor identity is invalid\n");
  StrategicSample bad_ship = small_sample();
  // This one fails in the ship's own construction, so the message names the array entry, s[0].
  bad_ship.ships[0].team = ReplicatedTeam::None;
  out = wire_codec("encode strategic-state", state_json(bad_ship));
  EXPECT_EQ(out.err, "wire-codec: error: s[0]: strategic team relationship is invalid\n");
  std::string json = state_json(small_sample());
  // Replaces exactly the five characters "w":0, which needs the sample's winner to be 0. The text
  // stays valid JSON, so the refusal comes from the range check on the key.
  json.replace(json.find("\"w\":0"), 5, "\"w\":3");
  out = wire_codec("encode strategic-state", json);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "wire-codec: error: state.w: expected an integer in 0..=2\n");
  out = wire_codec("encode strategic-state", "{\"r\":");
  // Cut-off JSON counts as unreadable input, with status 2, while the well-formed but refused
  // documents above give 1.
  EXPECT_EQ(out.status, 2);
}

TEST(WireCodecDocuments, CutsDocumentsIntoChunkPackets) {
  const auto lobby_doc = LobbyStateCodec::encode(lobby());
  auto out =
      wire_codec("chunk lobby-state --epoch 4 --tick 12 --sequence 4294967295 --st " + kToken, hex(lobby_doc->bytes()));
  ASSERT_EQ(out.status, 0) << out.err;
  auto lines = lines_of(out.out);
  ASSERT_EQ(lines.size(), lobby_doc->chunk_count());
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto packet = LobbySnapshotChunkPacketCodec::decode(bytes_of(lines[i]));
    ASSERT_TRUE(packet) << debug_string(packet.error());
    // The sequence skips 0 when it wraps: packet 0 carries 4294967295, packet 1 carries 1 and
    // packet 2 carries 2, so from the second packet on it equals the index.
    EXPECT_EQ(packet->sequence, i == 0 ? 4294967295u : static_cast<std::uint32_t>(i));  // wraps to 1
    EXPECT_EQ(packet->chunk.epoch(), 4);
    EXPECT_EQ(packet->chunk.timeline(), 12);
    joined.insert(joined.end(), packet->chunk.payload().begin(), packet->chunk.payload().end());
  }
  EXPECT_EQ(LobbyStateCodec::decode(joined), lobby());

  const auto published = StrategicStateCodec::encode_for_publication(*busy_sample(32).build());
  // The options come in another order than in the lobby call, and --ack is added, which only the
  // strategic packets accept.
  out = wire_codec("chunk strategic-state --st " + kToken + " --ack 6 --sequence 10 --tick 999999 --epoch 2",
                   hex(published->encoded.bytes()));
  ASSERT_EQ(out.status, 0) << out.err;
  lines = lines_of(out.out);
  ASSERT_EQ(lines.size(), 11u);
  joined.clear();
  for (const auto& line : lines) {
    // Two hex digits stand for one byte, so 2240 characters bound a packet at 1120 bytes.
    EXPECT_LE(line.size(), 2 * 1120u);
    const auto packet = StrategicSnapshotChunkPacketCodec::decode(bytes_of(line));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->header.ack, 6u);
    EXPECT_EQ(packet->chunk.timeline(), 999999);
    joined.insert(joined.end(), packet->chunk.payload().begin(), packet->chunk.payload().end());
  }
  EXPECT_EQ(hex(joined), hex(published->encoded.bytes()));

  // Usage: no ack on lobby packets, every required option, no negative
  // coordinates; a document the decoder refuses.
  for (const std::string& arguments : {"chunk lobby-state --epoch 1 --tick 1 --sequence 1 --ack 1 --st " + kToken,
                                       "chunk strategic-state --epoch 1 --sequence 1 --st " + kToken,
                                       "chunk strategic-state --epoch -1 --tick 1 --sequence 1 --st " + kToken}) {
    // All three runs get the lobby document, yet the strategic ones exit with 2 and not 1: the
    // command line is refused before the document matters.
    EXPECT_EQ(wire_codec(arguments, hex(lobby_doc->bytes())).status, 2) << arguments;
  }
  out = wire_codec("chunk strategic-state --epoch 1 --tick 1 --sequence 1 --st " + kToken, hex(lobby_doc->bytes()));
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(
      out.err,
      "wire-codec: error: protocol packet exceeds a fixed codec bound\n");  // "intermissionState" is past 16 bytes
}

}  // namespace

}  // namespace document_commands_test
