// Projectile events: the producer's refusals, the packet's golden bytes for
// launches and impacts, and the decoder's rows.
#include "qorv_protocol/projectile_event.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qorv_protocol/projectile_events_codec.h"
#include "replication_samples.h"

namespace projectile_events_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using Err = ProjectileEventValueError;
using PK = ReplicatedProjectileKind;
using EK = ProjectileEventKind;

// The valid starting point of this file's tests: identity 12 lies in the plasma pool and charge
// 600 is within 0..=1000, so a row that changes one field is refused for that field alone. The
// player and the socket stay unset, so the packet carries neither "p" nor "s" for it.
ReplicatedProjectileEvent plasma_launch() {
  return {.sequence = 41, .tick = 900, .identity = 12, .position = {100, 200, -300}, .charge = 600,
          .kind = PK::Plasma, .event_kind = EK::Launch};
}

TEST(ProjectileEvent, ProducerRefusals) {
  // Two functions called message are in reach through the using-directives. The single error
  // argument picks the one that words an error; the packet builder in packet_bytes.h needs a kind
  // and its pairs.
  EXPECT_EQ(message(Err::Timeline), "projectile event timeline is outside the signed wire range");
  EXPECT_EQ(message(Err::EventSequence), "projectile event sequence is outside the positive wire range");
  EXPECT_EQ(message(Err::ProjectileIdentity),
            "projectile event identity is outside the fixed pool namespace for its kind");
  EXPECT_EQ(message(Err::Permille), "projectile event charge is outside 0..=1000");
  EXPECT_EQ(message(Err::Capacity), "projectile event frame exceeds eight facts");
  // One change to a valid launch and the refusal it must cause, or no error when the event must
  // pass. The change is a plain function pointer, so the lambdas in the rows cannot capture
  // anything.
  struct Row {
    const char* name;
    void (*change)(ReplicatedProjectileEvent&);
    std::optional<Err> error;
  };
  const Row rows[] = {
      {"a plasma launch", [](ReplicatedProjectileEvent&) {}, std::nullopt},
      {"tick -1 before sequence 0",
       [](ReplicatedProjectileEvent& e) {
         // Both fields are bad here. The expected Timeline error pins the order of the checks: the
         // tick is judged before the sequence.
         e.tick = -1;
         e.sequence = 0;
       },
       Err::Timeline},
      {"sequence 0", [](ReplicatedProjectileEvent& e) { e.sequence = 0; }, Err::EventSequence},
      {"sequence 2^63", [](ReplicatedProjectileEvent& e) { e.sequence = std::uint64_t{1} << 63; }, Err::EventSequence},
      {"shield impact of identity 100", [](ReplicatedProjectileEvent& e) { e.identity = 100; },
       Err::ProjectileIdentity},
      {"detonation of 2000 as a kinetic rocket",
       [](ReplicatedProjectileEvent& e) {
         // The kind and the event kind are switched together so that the detonation belongs to a
         // rocket. What remains wrong is identity 2000, which lies outside the rocket pool.
         e.identity = 2000;
         e.kind = PK::KineticRocket;
         e.event_kind = EK::RocketDetonation;
       },
       Err::ProjectileIdentity},
      {"charge 1001", [](ReplicatedProjectileEvent& e) { e.charge = 1001; }, Err::Permille},
  };
  for (const Row& row : rows) {
    // A fresh launch for each row keeps one row's change from leaking into the next.
    ReplicatedProjectileEvent e = plasma_launch();
    row.change(e);
    const auto checked = ReplicatedProjectileEvent::try_new(e);
    if (row.error) {
      // Comparing the whole result with std::unexpected covers both questions at once: an accepted
      // event simply compares unequal, and no error is read from a result that has none.
      EXPECT_EQ(checked, std::unexpected(*row.error)) << row.name;
    } else {
      EXPECT_EQ(checked, e) << row.name;
    }
  }
  // Nine copies of one event. The first eight are accepted although they share a sequence, so the
  // frame's refusal of nine is about the number alone.
  const std::vector<ReplicatedProjectileEvent> nine(9, plasma_launch());
  EXPECT_EQ(ProjectileEventFrame::try_new(0, std::span(nine).first(8))->events().size(), 8u);
  EXPECT_EQ(ProjectileEventFrame::try_new(0, nine).error(), Err::Capacity);
  // The frame checks its own tick even when it has no event to check.
  EXPECT_EQ(ProjectileEventFrame::try_new(-1, {}).error(), Err::Timeline);
}

// Pins every byte of a packet, including key order and the shortest integer heads. CBOR writes a
// negative n as -1 - n, so the launch's z of -300 is stored as 299, hex 39012b, while x 100 is
// 1864.
TEST(ProjectileEventsCodec, GoldenPacket) {
  // No charge is given, so it stays 0 and the rocket's map ends after "z" without a "c". Identity
  // 1003 is 0x3eb and needs a two-byte value, 1903eb.
  const ReplicatedProjectileEvent rocket{.sequence = 42, .tick = 901, .identity = 1003, .position = {0, 0, 0},
                                         .kind = PK::EmpRocket, .event_kind = EK::Launch};
  // A hit on a ship: player 23 becomes "p" with the single byte 17. The tick is left at its
  // default and is still written, as 0.
  const ReplicatedProjectileEvent on_ship{.sequence = 43, .identity = 12, .position = {1, 2, 3}, .charge = 600,
                                          .player = 23, .kind = PK::Plasma, .event_kind = EK::ShieldImpact};
  // A hit on a relay shield: socket 300 becomes "s" with 19012c, placed before the charge.
  const ReplicatedProjectileEvent on_relay{.sequence = 44, .identity = 13, .position = {1, 2, 3}, .charge = 10,
                                           .socket = 300, .kind = PK::Plasma, .event_kind = EK::SolidImpact};
  // The same kind of impact as the one before but with no socket, so "s" is left out altogether
  // rather than written as -1.
  const ReplicatedProjectileEvent on_tower{.sequence = 45, .identity = 14, .position = {1, 2, 3}, .charge = 10,
                                           .kind = PK::Plasma, .event_kind = EK::SolidImpact};
  const ReplicatedProjectileEvent events[] = {plasma_launch(), rocket, on_ship, on_relay, on_tower};
  // The frame's tick, 905, is separate from the ticks of its events, which here are 900, 901 and
  // 0. The frame accepts them without requiring a match.
  const ProjectileEventsPacket packet{header(), *ProjectileEventFrame::try_new(905, events)};
  // Derived by hand from the key table: "c" only for a charge, "p" only for a
  // ship, "s" only for a relay shield.
  const Bytes golden = packet_with_frame(
      "projectile-events",
      hex_bytes("bf 6174 190389 6165 9f "
                "bf 6171 1829 6174 190384 6169 0c 616b 00 6165 02 6178 1864 6179 18c8 617a 39012b 6163 190258 ff "
                "bf 6171 182a 6174 190385 6169 1903eb 616b 02 6165 02 6178 00 6179 00 617a 00 ff "
                "bf 6171 182b 6174 00 6169 0c 616b 00 6165 03 6178 01 6179 02 617a 03 6170 17 6163 190258 ff "
                "bf 6171 182c 6174 00 6169 0d 616b 00 6165 04 6178 01 6179 02 617a 03 6173 19012c 6163 0a ff "
                "bf 6171 182d 6174 00 6169 0e 616b 00 6165 04 6178 01 6179 02 617a 03 6163 0a ff "
                "ff ff"));
  const auto encoded = ProjectileEventsPacketCodec::encode(packet);
  // Stops the test here on a refusal, because the next line reads the encoded bytes.
  ASSERT_TRUE(encoded);
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(golden));
  // Decodes the handwritten bytes, not the encoder's output, so an error shared by both directions
  // cannot hide. Equality also requires the absent "c", "p" and "s" to come back as charge 0 and
  // unset values.
  EXPECT_EQ(ProjectileEventsPacketCodec::decode(golden), packet);
  // No events: an empty "e".
  const ProjectileEventsPacket empty{header(), *ProjectileEventFrame::try_new(0, {})};
  EXPECT_EQ(hex_of(ProjectileEventsPacketCodec::encode(empty)->bytes()),
            hex_of(packet_with_frame("projectile-events", hex_bytes("bf 6174 00 6165 9f ff ff"))));
}

// Each row damages a valid packet in one place and names the error expected. "event.q" means the
// key's own value could not be taken, while plain "event" means that every key was read but the
// finished event broke a rule: charge 1001 fits 16 bits and fails as "event", 65536 does not fit
// and fails as "event.c".
TEST(ProjectileEventsCodec, DecoderRows) {
  using E = ProtocolCodecError;
  // A valid event map, for rows to change.
  const PairList base{{{"q", cbor_uint(5)}, {"t", cbor_uint(0)}, {"i", cbor_int(12)}, {"k", cbor_uint(0)},
                       {"e", cbor_uint(3)}, {"x", cbor_int(1)}, {"y", cbor_int(2)}, {"z", cbor_int(3)}}};
  // Works on a copy, so the rows stay independent of each other. It replaces a key the base has
  // and adds one it lacks, such as "p" or "s".
  auto set = [&base](const std::string& key, const Bytes& value) { return PairList(base).set(key, value).map(); };
  auto erase = [&base](const std::string& key) { return PairList(base).erase(key).map(); };
  const Bytes event = base.map();
  auto frame_of = [](const Bytes& pairs) { return packet_with_frame("projectile-events", map_of(pairs)); };
  // Puts already encoded event maps into an indefinite array, 9f to ff, inside a frame of tick 9.
  // Maps need no separators, so several events are simply joined bytes.
  auto with_events = [&frame_of](const Bytes& events) {
    return frame_of(concat({pair("t", cbor_uint(9)), pair("e", concat({Bytes{0x9F}, events, Bytes{0xFF}}))}));
  };
  Bytes nine;
  // One event more than a frame holds. Each is valid by itself, which leaves the capacity as the
  // only ground for refusal.
  for (int i = 0; i < 9; ++i) nine = concat({nine, event});
  struct Row {
    const char* name;
    Bytes input;
    std::optional<E> error;
  };
  const Row rows[] = {
      {"the base event", with_events(event), std::nullopt},
      {"p -1 is no player", with_events(set("p", cbor_int(-1))), std::nullopt},
      {"s -1 is no socket", with_events(set("s", cbor_int(-1))), std::nullopt},
      {"p 23", with_events(set("p", cbor_uint(23))), std::nullopt},
      {"p 24", with_events(set("p", cbor_uint(24))), E::invalid_field("event.p")},
      {"p -2", with_events(set("p", cbor_int(-2))), E::invalid_field("event.p")},
      {"s 65535", with_events(set("s", cbor_uint(65535))), std::nullopt},
      {"s 65536", with_events(set("s", cbor_uint(65536))), E::invalid_field("event.s")},
      {"e 0", with_events(set("e", cbor_uint(0))), E::invalid_field("event.e")},
      {"e 5", with_events(set("e", cbor_uint(5))), E::invalid_field("event.e")},
      {"no e", with_events(erase("e")), E::missing_field("event.e")},
      {"k 4", with_events(set("k", cbor_uint(4))), E::invalid_field("event.k")},
      {"q 0 passes its key, not the event", with_events(set("q", cbor_uint(0))), E::invalid_field("event")},
      {"q -1", with_events(set("q", cbor_int(-1))), E::invalid_field("event.q")},
      {"no q", with_events(erase("q")), E::missing_field("event.q")},
      {"t -1", with_events(set("t", cbor_int(-1))), E::invalid_field("event.t")},
      {"i beyond 32 bits", with_events(set("i", cbor_uint(4294967296))), E::invalid_field("event.i")},
      {"shield impact of identity 100", with_events(set("i", cbor_uint(100))), E::invalid_field("event")},
      {"no z", with_events(erase("z")), E::missing_field("event.position")},
      {"x beyond 32 bits", with_events(set("x", cbor_uint(2147483648))), E::invalid_field("event.position")},
      {"c 1001", with_events(set("c", cbor_uint(1001))), E::invalid_field("event")},
      {"c 65536", with_events(set("c", cbor_uint(65536))), E::invalid_field("event.c")},
      {"x twice", with_events(PairList(base).add("x", cbor_int(1)).map()), E::invalid_field("event.x")},
      {"an unknown key", with_events(set("w", cbor_uint(7))), std::nullopt},
      {"nine events", with_events(nine), E::capacity()},
      {"no events", with_events({}), std::nullopt},
      {"no e in the frame", frame_of(pair("t", cbor_uint(9))), E::missing_field("frame.e")},
      {"no t and no e", frame_of({}), E::missing_field("frame.e")},
      {"no t", frame_of(pair("e", Bytes{0x80})), E::missing_field("frame.t")},
      {"t -1", frame_of(concat({pair("t", cbor_int(-1)), pair("e", Bytes{0x80})})), E::invalid_field("frame.t")},
      {"t twice", frame_of(concat({pair("t", cbor_uint(1)), pair("t", cbor_uint(1))})), E::invalid_field("frame.t")},
      {"an empty packet frame", Bytes{0x9F, 0xFF}, E::missing_field("message kind")},
  };
  for (const Row& row : rows) {
    const auto decoded = ProjectileEventsPacketCodec::decode(row.input);
    std::optional<E> error;
    // The error may only be read when decoding failed; an accepted packet leaves the optional
    // empty, which is what a row without an error expects.
    if (!decoded) error = decoded.error();
    EXPECT_EQ(error, row.error) << row.name << ": " << (error ? debug_string(*error) : "accepted");
  }
  // An explicit -1 must read the same as a missing key. The base map has neither "s" nor "c", so
  // this also shows their defaults: no socket and charge 0.
  const auto absent = ProjectileEventsPacketCodec::decode(with_events(set("p", cbor_int(-1))));
  EXPECT_FALSE(absent->frame.events()[0].player);
  EXPECT_FALSE(absent->frame.events()[0].socket);
  EXPECT_EQ(absent->frame.events()[0].charge, 0);
}

}  // namespace

}  // namespace projectile_events_test
