// The "input" message: golden bytes of the minimal message, a fully loaded
// round trip, and the decoder's rows for every control, frame and payload
// field.
#include "qorv_protocol/input_packet_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packet_bytes.h"
#include "qorv_protocol/client_packet_kind.h"

namespace input_packet_codec_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using qorv_simulation::ControlAxis;
using qorv_simulation::DeployableControlAction;
using qorv_simulation::GuidedPayload;
using qorv_simulation::PrimaryWeaponMode;

// A token has exactly 32 characters. The message rows shorten this one to 31 and lengthen it to 33
// to reach both refusals.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// Derived by hand from the wire form: sequence 300, one frame of tick 1 with
// only the seven required controls, last received snapshot tick -1.
const char* const kMinimalInputHex =
    "9f 65696e707574 bf 6873657175656e6365 19012c 627374 "
    "78203031323334353637383961626364656630313233343536373839616263646566 677061796c6f6164 bf "
    "68636c69656e744964 6770696c6f742d31 666672616d6573 9f bf 647469636b 01 6c636f6e74726f6c5374617465 bf "
    "66746872757374 f4 6b666972655072696d617279 f4 63796177 00 66737472616665 00 67666f7277617264 00 "
    "65626f6f7374 f4 6f6465706c6f79506f7765724e6f6465 f4 ff ff ff "
    "78186c6173745265636569766564536e617073686f745469636b 20 ff ff ff ";

// Unwraps the validated parts without checking them, so callers must pass one to four frames with
// strictly rising ticks. Refusals by InputCommand are tested separately at the end. The sequence
// goes in unchecked; the decoder refuses 0.
InputMessage message_of(std::uint32_t sequence, std::span<const InputFrame> frames, std::int64_t last_tick) {
  return InputMessage{sequence, *SessionToken::try_new(kToken),
                      *InputCommand::try_new(*ClientId::try_new("pilot-1"), frames, last_tick)};
}

// Checks encoder and decoder against the same fixed bytes, so a matching mistake in both cannot
// pass as it could in a round trip. In those bytes 19012c is 300, and the final 20 is -1, since
// CBOR stores a negative n as -1 - n.
TEST(InputPacketCodec, MinimalMessageMatchesItsGoldenBytes) {
  const InputFrame frame{1, ControlState{}};
  const InputMessage message = message_of(300, std::span(&frame, 1), -1);
  const auto encoded = InputPacketCodec::encode(message);
  ASSERT_TRUE(encoded);
  // Turning the golden text into bytes and back removes its spacing, so the comparison depends on
  // the bytes alone and a failure prints readable hex.
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(hex_bytes(kMinimalInputHex)));
  const auto decoded = InputPacketCodec::decode(hex_bytes(kMinimalInputHex));
  ASSERT_TRUE(decoded) << debug_string(decoded.error());
  EXPECT_EQ(*decoded, message);
  EXPECT_EQ(client_packet_kind::inspect(encoded->bytes()), ClientPacketKind::Input);
}

// A state with every control away from its default.
ControlState loaded_state(std::int32_t salt) {
  ControlState state;
  // Forward, strafe and yaw do not all share one sign, so a codec that loses or flips a direction
  // shows up in the round trip.
  state.flight = {ControlAxis::Positive, ControlAxis::Negative, ControlAxis::Positive, true, true};
  state.weapon.primary_fire = true;
  state.weapon.guided_ordnance = true;
  state.weapon.countermeasure = true;
  state.weapon.primary_weapon = PrimaryWeaponMode::ShieldBeam;
  state.weapon.rocket_warhead = GuidedPayload::Emp;
  // Salts 1 to 4 give -999 to -996. The value has to stay within -1000 to 1000, because the
  // decoder clamps beyond that and the round trip would no longer return an equal state.
  state.weapon.cannon_pitch.value = static_cast<std::int16_t>(-1000 + salt);
  state.deploy_power_node = true;
  state.capture_hangar = true;
  // The highest player id the decoder takes; 24 is refused in the control rows.
  state.target_player = 23;
  // The socket is above 65535 on purpose, which shows that a designation socket is not limited to
  // 16 bits as the deployable socket is. The revision is the largest signed 32-bit value.
  state.tactical_designation = TacticalDesignationRequest::at_socket(70000, 2147483647);
  DeployableControlAction place;
  place.kind = DeployableControlAction::Kind::Relocate;
  // Covers both ends of the signed 32-bit range. The lowest value is written as a subtraction
  // because 2147483648 by itself does not fit a 32-bit int. The salt makes the frames differ here
  // as well.
  place.position_mm = {-2147483647 - 1, 2147483647, salt};
  // The lowest yaw allowed. The range is half open: -180000 is accepted and 180000 is refused.
  place.yaw_millidegrees = -180000;
  // Fills the two bytes the request has for its socket.
  place.socket = 65535;
  // The configuration shares the flag byte with the action kind, where relocation is 4, so this
  // request starts with 4 + 3 = 07.
  place.configuration = 3;
  state.deployable_request = DeployableRequest{place, 2147483647};
  state.fc_value = 2147483647;
  return state;
}

TEST(InputPacketCodec, LoadedFramesRoundTrip) {
  // Ticks jump from 6 to 9 because they must rise but need not be consecutive.
  const InputFrame frames[] = {{5, loaded_state(1)}, {6, loaded_state(2)}, {9, loaded_state(3)}};
  // Uses the largest 32-bit sequence and a last tick one above the lowest 64-bit value, so both
  // integers take their longest encoding.
  const InputMessage message = message_of(4294967295u, frames, -9223372036854775807LL);
  const auto encoded = InputPacketCodec::encode(message);
  ASSERT_TRUE(encoded) << debug_string(encoded.error());
  EXPECT_LE(encoded->size(), kMessageCapacity);
  const auto decoded = InputPacketCodec::decode(encoded->bytes());
  ASSERT_TRUE(decoded) << debug_string(decoded.error());
  EXPECT_EQ(*decoded, message);

  // Four such frames do not fit in 1,120 bytes.
  const InputFrame four[] = {{5, loaded_state(1)}, {6, loaded_state(2)}, {7, loaded_state(3)}, {8, loaded_state(4)}};
  // Four frames are within the frame limit, so message_of can build the command, but their bytes
  // exceed the message limit. A legal command can therefore still fail to encode, and callers have
  // to handle that error.
  EXPECT_EQ(InputPacketCodec::encode(message_of(1, four, 0)).error(), ProtocolCodecError::capacity());
}

// A placement is 1 flag byte, 4 of revision, 12 of position, 4 of yaw and 2 of socket, 23 in all;
// a cancellation stops after the revision. Numbers are big-endian, with negatives in two's
// complement, so -2 travels as fffffffe.
TEST(InputPacketCodec, DeployableRequestsTravelAsFiveOrTwentyThreeBytes) {
  ControlState cancel;
  cancel.deployable_request = DeployableRequest{DeployableControlAction::cancel(), 9};
  ControlState place;
  DeployableControlAction action;
  action.kind = DeployableControlAction::Kind::Place;
  action.position_mm = {1, -2, 3};
  action.yaw_millidegrees = 90000;
  action.socket = 0x0102;
  // Has no byte of its own: it appears as the 02 in the flag byte of the expected placement.
  action.configuration = 2;
  place.deployable_request = DeployableRequest{action, 0x01020304};
  struct Row {
    const char* name;
    ControlState state;
    // Includes the CBOR head: 45 is a byte string of length 5, and 57 is 0x40 + 23. The d_value
    // helper further down takes the contents without that head.
    const char* d_hex;
  };
  const Row rows[] = {
      {"cancellation", cancel, "45 08 00000009"},
      {"placement", place, "57 02 01020304 00000001 fffffffe 00000003 00015f90 0102"},
  };
  for (const Row& row : rows) {
    const InputFrame frame{1, row.state};
    const auto encoded = InputPacketCodec::encode(message_of(1, std::span(&frame, 1), 0));
    ASSERT_TRUE(encoded) << row.name;
    // Searches for the key together with its value, so the test does not depend on where the
    // encoder places the request among the other controls.
    const std::string expected = hex_of(concat({cbor_text("d"), hex_bytes(row.d_hex)}));
    EXPECT_NE(hex_of(encoded->bytes()).find(expected), std::string::npos) << row.name;
    EXPECT_EQ(InputPacketCodec::decode(encoded->bytes())->payload.frames()[0].controls, row.state) << row.name;
  }
}

// Control pairs of a frame, editable per row.
using Pairs = std::vector<std::pair<std::string, Bytes>>;

// The order differs from the encoder's, which starts with thrust, so rows built on this list also
// show that decoding does not depend on key order.
Pairs required_controls() {
  return {{"forward", cbor_int(0)},  {"strafe", cbor_int(0)},         {"yaw", cbor_int(0)},
          {"thrust", cbor_bool(false)}, {"boost", cbor_bool(false)}, {"firePrimary", cbor_bool(false)},
          {"deployPowerNode", cbor_bool(false)}};
}

// Appends without looking for an existing key. Used on a key already present it makes a duplicate,
// which the repeated-key rows rely on; to replace a value, call without first. The list is taken
// by value, so a shared base stays unchanged.
Pairs with(Pairs pairs, const std::string& key, const Bytes& value) {
  pairs.emplace_back(key, value);
  return pairs;
}

// Removes all pairs with the key and does nothing if there are none. A replacement made with this
// and with moves the key to the end of the map.
Pairs without(Pairs pairs, const std::string& key) {
  std::erase_if(pairs, [&key](const auto& p) { return p.first == key; });
  return pairs;
}

// Gives the pairs without any map head, so the caller chooses the framing: map_of in the usual
// case, or a hand-written a7 head for a definite map of seven pairs. Duplicates and order are kept
// as listed.
Bytes pairs_bytes(const Pairs& pairs) {
  Bytes out;
  for (const auto& [key, value] : pairs) out = concat({out, pair(key, value)});
  return out;
}

// Takes arbitrary pairs so that rows can leave out the tick or the control state, which frame_of
// cannot do.
Bytes frame_map(const Pairs& frame_pairs) { return map_of(pairs_bytes(frame_pairs)); }
// The tick is signed so that rows can send 0 and -1, which the decoder must refuse.
Bytes frame_of(std::int64_t tick, const Pairs& controls) {
  return frame_map({{"tick", cbor_int(tick)}, {"controlState", map_of(pairs_bytes(controls))}});
}
// Writes an indefinite array, opened by 9F and closed by FF. No count is announced, so the decoder
// can find a fifth frame only by reading on. Rows that need a definite array write its head by
// hand.
Bytes frames_of(std::initializer_list<Bytes> frames) {
  Bytes out{0x9F};
  for (const auto& frame : frames) out = concat({out, frame});
  out.push_back(0xFF);
  return out;
}

// Expects frames already encoded, so a row can put something other than a valid array there, such
// as 80 for an empty one.
Pairs payload_pairs(const Bytes& frames) {
  return {{"clientId", cbor_text("pilot-1")}, {"frames", frames}, {"lastReceivedSnapshotTick", cbor_int(0)}};
}

// The sequence comes before the payload, so a row about a payload error has already passed a good
// sequence unless it removes that pair.
Pairs top_pairs(const Pairs& payload) {
  return {{"sequence", cbor_uint(1)}, {"st", cbor_text(kToken)}, {"payload", map_of(pairs_bytes(payload))}};
}

// Does no validation, so repeated, absent or malformed fields reach the decoder exactly as the row
// lists them.
Bytes input_packet(const Pairs& top) { return message("input", pairs_bytes(top)); }

// One frame of tick 1 with the given controls, in an otherwise valid packet.
Bytes packet_with_controls(const Pairs& controls) {
  // Everything around the controls is valid here, so an error in such a row comes from the control
  // map.
  return input_packet(top_pairs(payload_pairs(frames_of({frame_of(1, controls)}))));
}

struct Row {
  std::string name;
  Bytes packet;
  // The whole error is compared, including the field name it carries, so a row fixes which check
  // reports the problem as well as the refusal itself.
  std::optional<ProtocolCodecError> error;  // none: decodes
  ControlState expected{};                  // the first frame's controls, when it decodes
};

// Decodes the rows in turn and compares either the exact error or the first frame's controls. The
// fatal assertions need a void function and return from this helper, so the first one that fails
// skips the remaining rows; the name in its message tells which row it was.
void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const auto decoded = InputPacketCodec::decode(row.packet);
    if (row.error) {
      ASSERT_FALSE(decoded.has_value()) << row.name;
      EXPECT_EQ(decoded.error(), *row.error) << row.name << ": " << debug_string(decoded.error());
      // A refused packet has no message, so the value checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << row.name << ": " << debug_string(decoded.error());
    // Looks at the first frame alone. In rows with several frames, the later ones are covered by
    // the round trip below, not by an expected value.
    EXPECT_EQ(decoded->payload.frames()[0].controls, row.expected) << row.name;
    // What was accepted re-encodes to bytes that decode to the same message.
    const auto again = InputPacketCodec::encode(*decoded);
    ASSERT_TRUE(again) << row.name;
    // Compares messages rather than bytes, because an accepted packet may have its keys in another
    // order, repeat some, or carry unknown ones that the encoder does not write back.
    EXPECT_EQ(InputPacketCodec::decode(again->bytes()), *decoded) << row.name;
  }
}

// Starts from a default state and applies the edit, so a row names just the controls it expects to
// have changed and the comparison still covers the rest.
ControlState state_where(auto edit) {
  ControlState state;
  edit(state);
  return state;
}

// Separates three outcomes: a wrong CBOR type is malformed, an integer beyond signed 32 bits is an
// invalid field, and an in-range value may be reduced. Axes keep their sign, so yaw 7 becomes
// Positive; a pitch of 5000 is clamped to 1000; an fc of -3 gives the default state.
TEST(InputPacketCodec, ControlStateRows) {
  using E = ProtocolCodecError;
  // Rows that add an optional control append to this list, while rows that change a required one
  // remove it first, so that the packet does not hold the key twice.
  const Pairs base = required_controls();
  const auto rev_only = [](std::uint32_t r) { return TacticalDesignationRequest::revision_only(r); };
  // A designation needs a positive revision. Socket -1 counts as no socket, so with revision 5 it
  // becomes a revision-only request, while socket -7 or revision 0 drops the request without an
  // error. An integer outside 32 bits still refuses the packet. Unknown keys are skipped with
  // their whole value, nested or not, as long as the key has at most 64 bytes.
  check_rows({
      {"seven required controls", packet_with_controls(base), std::nullopt, ControlState{}},
      {"yaw 7 is positive", packet_with_controls(with(without(base, "yaw"), "yaw", cbor_int(7))), std::nullopt,
       state_where([](ControlState& s) { s.flight.yaw = ControlAxis::Positive; })},
      {"strafe -2^31 is negative",
       packet_with_controls(with(without(base, "strafe"), "strafe", cbor_int(-2147483648LL))), std::nullopt,
       state_where([](ControlState& s) { s.flight.strafe = ControlAxis::Negative; })},
      {"yaw -2^31 - 1", packet_with_controls(with(without(base, "yaw"), "yaw", cbor_int(-2147483649LL))),
       E::invalid_field("yaw")},
      {"forward 2^31", packet_with_controls(with(without(base, "forward"), "forward", cbor_int(2147483648LL))),
       E::invalid_field("forward")},
      {"forward as a boolean", packet_with_controls(with(without(base, "forward"), "forward", cbor_bool(true))),
       E::malformed()},
      {"thrust as an integer", packet_with_controls(with(without(base, "thrust"), "thrust", cbor_int(1))),
       E::malformed()},
      {"cut inside the control map",
       concat({Bytes{0x9F}, cbor_text("input"), Bytes{0xBF}, cbor_text("payload"), Bytes{0xBF}, cbor_text("frames"),
               Bytes{0x9F, 0xBF}, cbor_text("controlState"), Bytes{0xBF}, cbor_text("boost")}),
       E::unexpected_end()},
      {"forward missing", packet_with_controls(without(base, "forward")), E::missing_field("forward")},
      {"strafe missing", packet_with_controls(without(base, "strafe")), E::missing_field("strafe")},
      {"yaw missing", packet_with_controls(without(base, "yaw")), E::missing_field("yaw")},
      {"thrust missing", packet_with_controls(without(base, "thrust")), E::missing_field("thrust")},
      {"boost missing", packet_with_controls(without(base, "boost")), E::missing_field("boost")},
      {"firePrimary missing", packet_with_controls(without(base, "firePrimary")), E::missing_field("firePrimary")},
      {"deployPowerNode missing", packet_with_controls(without(base, "deployPowerNode")),
       E::missing_field("deployPowerNode")},
      {"all missing: forward first", packet_with_controls({}), E::missing_field("forward")},
      {"cp 5000", packet_with_controls(with(base, "cp", cbor_int(5000))), std::nullopt,
       state_where([](ControlState& s) { s.weapon.cannon_pitch.value = 1000; })},
      {"cp -5000", packet_with_controls(with(base, "cp", cbor_int(-5000))), std::nullopt,
       state_where([](ControlState& s) { s.weapon.cannon_pitch.value = -1000; })},
      {"cp -2^31 - 1", packet_with_controls(with(base, "cp", cbor_int(-2147483649LL))), E::invalid_field("cp")},
      {"fc -3", packet_with_controls(with(base, "fc", cbor_int(-3))), std::nullopt, ControlState{}},
      {"fc 2^31 - 1", packet_with_controls(with(base, "fc", cbor_int(2147483647))), std::nullopt,
       state_where([](ControlState& s) { s.fc_value = 2147483647; })},
      {"fc 2^31", packet_with_controls(with(base, "fc", cbor_int(2147483648LL))), E::invalid_field("fc")},
      {"wm 2 is plasma", packet_with_controls(with(base, "wm", cbor_int(2))), std::nullopt, ControlState{}},
      {"wm 1 is the shield beam", packet_with_controls(with(base, "wm", cbor_int(1))), std::nullopt,
       state_where([](ControlState& s) { s.weapon.primary_weapon = PrimaryWeaponMode::ShieldBeam; })},
      {"wm 2^40", packet_with_controls(with(base, "wm", cbor_int(1LL << 40))), E::invalid_field("wm")},
      {"rocketWarhead 0 is kinetic", packet_with_controls(with(base, "rocketWarhead", cbor_int(0))), std::nullopt,
       ControlState{}},
      {"rocketWarhead 1 is EMP", packet_with_controls(with(base, "rocketWarhead", cbor_int(1))), std::nullopt,
       state_where([](ControlState& s) { s.weapon.rocket_warhead = GuidedPayload::Emp; })},
      {"targetPlayerId 23", packet_with_controls(with(base, "targetPlayerId", cbor_int(23))), std::nullopt,
       state_where([](ControlState& s) { s.target_player = 23; })},
      {"targetPlayerId 24", packet_with_controls(with(base, "targetPlayerId", cbor_int(24))),
       E::invalid_field("targetPlayerId")},
      {"targetPlayerId -1", packet_with_controls(with(base, "targetPlayerId", cbor_int(-1))),
       E::invalid_field("targetPlayerId")},
      {"captureHangar false as sent", packet_with_controls(with(base, "captureHangar", cbor_bool(false))),
       std::nullopt, ControlState{}},
      {"fire flags", packet_with_controls(with(with(with(base, "captureHangar", cbor_bool(true)), "fireRocket", cbor_bool(true)),
                                               "fireCountermeasure", cbor_bool(true))),
       std::nullopt, state_where([](ControlState& s) {
         // The wire names differ from the fields: fireRocket sets guided_ordnance and
         // fireCountermeasure sets countermeasure.
         s.capture_hangar = true;
         s.weapon.guided_ordnance = true;
         s.weapon.countermeasure = true;
       })},
      {"designation revision 5 without socket",
       packet_with_controls(with(base, "tacticalDesignationRevision", cbor_int(5))), std::nullopt,
       state_where([&](ControlState& s) { s.tactical_designation = rev_only(5); })},
      {"designation socket 3, revision 5",
       packet_with_controls(with(with(base, "tacticalDesignationSocketIndex", cbor_int(3)),
                                 "tacticalDesignationRevision", cbor_int(5))),
       std::nullopt,
       state_where([](ControlState& s) { s.tactical_designation = TacticalDesignationRequest::at_socket(3, 5); })},
      {"designation socket -1 given, revision 5",
       packet_with_controls(with(with(base, "tacticalDesignationSocketIndex", cbor_int(-1)),
                                 "tacticalDesignationRevision", cbor_int(5))),
       std::nullopt, state_where([&](ControlState& s) { s.tactical_designation = rev_only(5); })},
      {"designation socket -7", packet_with_controls(with(with(base, "tacticalDesignationSocketIndex", cbor_int(-7)),
                                                          "tacticalDesignationRevision", cbor_int(5))),
       std::nullopt, ControlState{}},
      {"designation revision 0", packet_with_controls(with(with(base, "tacticalDesignationSocketIndex", cbor_int(3)),
                                                           "tacticalDesignationRevision", cbor_int(0))),
       std::nullopt, ControlState{}},
      {"designation socket 2^31", packet_with_controls(with(base, "tacticalDesignationSocketIndex", cbor_int(1LL << 31))),
       E::invalid_field("designation socket")},
      {"designation revision -2^31 - 1",
       packet_with_controls(with(base, "tacticalDesignationRevision", cbor_int(-2147483649LL))),
       E::invalid_field("designation revision")},
      {"unknown control skipped", packet_with_controls(with(base, "future", hex_bytes("a1 6161 82 f93c00 c0 60"))),
       std::nullopt, ControlState{}},
      {"a repeated control keeps its last value",
       packet_with_controls(with(with(base, "cp", cbor_int(10)), "cp", cbor_int(-20))), std::nullopt,
       state_where([](ControlState& s) { s.weapon.cannon_pitch.value = -20; })},
      {"control key of 65 bytes", packet_with_controls(with(base, std::string(65, 'k'), cbor_int(0))), E::capacity()},
      {"control key of 64 bytes skipped", packet_with_controls(with(base, std::string(64, 'k'), cbor_int(0))),
       std::nullopt, ControlState{}},
      {"definite control map",
       input_packet(top_pairs(payload_pairs(frames_of({frame_map(
           {{"tick", cbor_int(1)}, {"controlState", concat({hex_bytes("a7"), pairs_bytes(base)})}})})))),
       std::nullopt, ControlState{}},
      {"control state not a map",
       input_packet(top_pairs(payload_pairs(frames_of({frame_map({{"tick", cbor_int(1)}, {"controlState", hex_bytes("80")}})})))),
       E::malformed()},
  });
}

// Takes the contents alone and adds the byte-string head itself, so rows can give lengths other
// than 5 and 23 without working out a head.
Bytes d_value(const char* hex) { return cbor_bytes(hex_bytes(hex)); }

// The first byte selects the form: 8 cancels, and for a placement 4 means relocation while the low
// bits hold the configuration. A cancellation must be exactly 5 bytes and a placement 23. The
// revision must lie between 1 and 2^31 - 1.
TEST(InputPacketCodec, DeployableRows) {
  using E = ProtocolCodecError;
  const Pairs base = required_controls();
  // Builds the action that the placement text should decode to. Position, yaw and socket are
  // repeated there in hex, so a change here needs the same change there.
  const auto action_of = [](DeployableControlAction::Kind kind, std::uint8_t configuration) {
    DeployableControlAction action;
    action.kind = kind;
    action.position_mm = {1, 2, 3};
    action.yaw_millidegrees = -180000;
    action.socket = 7;
    action.configuration = configuration;
    return action;
  };
  // byte 0, revision 9, position 1 2 3, yaw -180000, value 7
  const auto placement = [](const char* flags, const char* yaw) {
    // The flag text must be one byte and the yaw four to reach the required 23. A yaw of fffd40e0
    // is -180000 and 0002bf20 is 180000, the two ends of the range.
    return std::string(flags) + " 00000009 00000001 00000002 00000003 " + yaw + " 0007";
  };
  // The rows also fix which check comes first. Flag byte 16 with 2 bytes reports the request, not
  // the revision, so the flag is judged before the length. An empty string is malformed, and 24
  // bytes exceed the capacity before the contents matter.
  check_rows({
      {"cancellation", packet_with_controls(with(base, "d", d_value("08 00000009"))), std::nullopt,
       state_where([](ControlState& s) { s.deployable_request = DeployableRequest{DeployableControlAction::cancel(), 9}; })},
      {"cancellation flag 9", packet_with_controls(with(base, "d", d_value("09 00000009"))),
       E::invalid_field("deployable cancellation")},
      {"cancellation of 23 bytes", packet_with_controls(with(base, "d", d_value(placement("08", "fffd40e0").c_str()))),
       E::invalid_field("deployable cancellation")},
      {"cancellation of revision 0", packet_with_controls(with(base, "d", d_value("08 00000000"))),
       E::invalid_field("deployable request")},
      {"placement of 5 bytes", packet_with_controls(with(base, "d", d_value("04 00000009"))),
       E::invalid_field("deployable placement")},
      {"placement yaw 180000", packet_with_controls(with(base, "d", d_value(placement("00", "0002bf20").c_str()))),
       E::invalid_field("deployable request")},
      {"placement yaw -180000",
       packet_with_controls(with(base, "d", d_value(placement("00", "fffd40e0").c_str()))), std::nullopt,
       state_where([&](ControlState& s) {
         // Flag byte 00 has neither the relocation bit nor a configuration, hence Place with 0.
         s.deployable_request = DeployableRequest{action_of(DeployableControlAction::Kind::Place, 0), 9};
       })},
      {"placement flag 5: relocation with value 1",
       packet_with_controls(with(base, "d", d_value(placement("05", "fffd40e0").c_str()))), std::nullopt,
       state_where([&](ControlState& s) {
         // Flag byte 05 is 4 + 1: relocation with configuration 1.
         s.deployable_request = DeployableRequest{action_of(DeployableControlAction::Kind::Relocate, 1), 9};
       })},
      {"placement of revision 0",
       packet_with_controls(with(base, "d", d_value("00 00000000 00000001 00000002 00000003 00000000 0007"))),
       E::invalid_field("deployable request")},
      {"flag byte 16", packet_with_controls(with(base, "d", d_value("10 00000009"))),
       E::invalid_field("deployable request")},
      {"flag byte 16 of 2 bytes", packet_with_controls(with(base, "d", d_value("10 00"))),
       E::invalid_field("deployable request")},
      {"4 bytes", packet_with_controls(with(base, "d", d_value("08 000000"))), E::invalid_field("deployable revision")},
      {"revision with its top bit", packet_with_controls(with(base, "d", d_value("08 80000009"))),
       E::invalid_field("deployable revision")},
      {"empty", packet_with_controls(with(base, "d", d_value(""))), E::malformed()},
      {"24 bytes", packet_with_controls(with(base, "d", d_value((placement("00", "00000000") + " 00").c_str()))),
       E::capacity()},
      {"as a text", packet_with_controls(with(base, "d", cbor_text("08"))), E::malformed()},
  });
}

// Covers the frame list and the payload around it, including which error wins when a packet has
// two. Senders may get a different error if the decoder's checks are reordered, so these rows
// guard that order.
TEST(InputPacketCodec, FrameAndPayloadRows) {
  using E = ProtocolCodecError;
  const Pairs base = required_controls();
  const Bytes one = frame_of(1, base);
  // Takes the raw frames value, so a row can supply an empty array, a definite one or a map in its
  // place.
  const auto packet_of_frames = [](const Bytes& frames) { return input_packet(top_pairs(payload_pairs(frames))); };
  // The array headed 85 holds just four frames and still exceeds the capacity, so the announced
  // count is judged before the frames are read. When frames occurs twice, the lists must not be
  // joined: ticks 7, 8 and then 1 would fall and be refused. Fields are checked as they are read,
  // so tick 0 is reported ahead of an absent controlState or sequence, whereas an empty list is
  // judged after the payload's required fields.
  check_rows({
      {"four frames", packet_of_frames(frames_of({frame_of(1, base), frame_of(2, base), frame_of(3, base), frame_of(4, base)})),
       std::nullopt, ControlState{}},
      {"five frames", packet_of_frames(frames_of({frame_of(1, base), frame_of(2, base), frame_of(3, base),
                                                  frame_of(4, base), frame_of(5, base)})),
       E::capacity()},
      {"a definite array announcing five frames", packet_of_frames(concat({hex_bytes("85"), one, one, one, one})),
       E::capacity()},
      {"zero frames", packet_of_frames(hex_bytes("80")), E::invalid_field("frames")},
      {"equal ticks", packet_of_frames(frames_of({frame_of(5, base), frame_of(5, base)})), E::invalid_field("frames")},
      {"falling ticks", packet_of_frames(frames_of({frame_of(6, base), frame_of(5, base)})), E::invalid_field("frames")},
      {"tick 0", packet_of_frames(frames_of({frame_of(0, base)})), E::invalid_field("tick")},
      {"tick -1", packet_of_frames(frames_of({frame_of(-1, base)})), E::invalid_field("tick")},
      {"tick missing", packet_of_frames(frames_of({frame_map({{"controlState", map_of(pairs_bytes(base))}})})),
       E::missing_field("tick")},
      {"controlState missing", packet_of_frames(frames_of({frame_map({{"tick", cbor_int(1)}})})),
       E::missing_field("controlState")},
      {"tick 0 is judged before the missing controlState",
       packet_of_frames(frames_of({frame_map({{"tick", cbor_int(0)}})})), E::invalid_field("tick")},
      {"frame not a map", packet_of_frames(frames_of({hex_bytes("80")})), E::malformed()},
      {"frames not an array", packet_of_frames(map_of({})), E::malformed()},
      {"definite frames array", packet_of_frames(concat({hex_bytes("82"), frame_of(1, base), frame_of(2, base)})),
       std::nullopt, ControlState{}},
      {"frames given twice: the second replaces the first",
       input_packet(top_pairs(with(payload_pairs(frames_of({frame_of(7, base), frame_of(8, base)})), "frames",
                                   frames_of({frame_of(1, base)})))),
       std::nullopt, ControlState{}},
      {"client id missing", input_packet(top_pairs(without(payload_pairs(frames_of({one})), "clientId"))),
       E::missing_field("clientId")},
      {"client id refused", input_packet(top_pairs(with(without(payload_pairs(frames_of({one})), "clientId"), "clientId",
                                                        cbor_text("pilot\n")))),
       E::invalid_field("clientId")},
      {"client id of 65 bytes", input_packet(top_pairs(with(without(payload_pairs(frames_of({one})), "clientId"),
                                                            "clientId", cbor_text(std::string(65, 'p'))))),
       E::capacity()},
      {"frames missing", input_packet(top_pairs(without(payload_pairs(frames_of({one})), "frames"))),
       E::missing_field("frames")},
      {"last tick missing",
       input_packet(top_pairs(without(payload_pairs(frames_of({one})), "lastReceivedSnapshotTick"))),
       E::missing_field("lastReceivedSnapshotTick")},
      {"last tick missing is judged before zero frames",
       input_packet(top_pairs(without(payload_pairs(hex_bytes("80")), "lastReceivedSnapshotTick"))),
       E::missing_field("lastReceivedSnapshotTick")},
      {"last tick as unsigned 2^63", input_packet(top_pairs(with(without(payload_pairs(frames_of({one})),
                                                                          "lastReceivedSnapshotTick"),
                                                                  "lastReceivedSnapshotTick", cbor_uint(1ULL << 63)))),
       E::malformed()},
      {"payload error before the missing sequence",
       input_packet(without(top_pairs(payload_pairs(frames_of({frame_of(0, base)}))), "sequence")),
       E::invalid_field("tick")},
      {"payload not a map", input_packet({{"sequence", cbor_uint(1)}, {"st", cbor_text(kToken)}, {"payload", hex_bytes("80")}}),
       E::malformed()},
  });
}

TEST(InputPacketCodec, MessageRows) {
  using E = ProtocolCodecError;
  const Pairs top = top_pairs(payload_pairs(frames_of({frame_of(1, required_controls())})));
  // The message map without its outer array, for rows that write the array head and the kind
  // themselves.
  const Bytes body = map_of(pairs_bytes(top));
  const Bytes valid = input_packet(top);
  Bytes trailing = valid;
  // Adds a byte after a complete message; the decoder must consume the whole input and not stop at
  // the closing break.
  trailing.push_back(0x00);
  // Removes the old sequence before adding the new one, so the decoder sees a single value. The
  // rows that repeat the key call with directly.
  auto top_with_sequence = [&top](const Bytes& value) { return with(without(top, "sequence"), "sequence", value); };
  // Repeated sequences are validated one by one and the last is kept, so a 0 after a valid 1 still
  // refuses the packet. Length limits come before meaning: a 17-byte kind is over capacity, while
  // 16 bytes are read and found to be the wrong kind. The 1,121 bytes of 9f would otherwise be an
  // unfinished nest of arrays, so the capacity error shows that the total size is judged first.
  check_rows({
      {"sequence given twice keeps the second", input_packet(with(top, "sequence", cbor_uint(2))), std::nullopt,
       ControlState{}},
      {"sequence 0 after a valid one", input_packet(with(top, "sequence", cbor_uint(0))), E::invalid_field("sequence")},
      {"sequence 2^32", input_packet(top_with_sequence(cbor_uint(1ULL << 32))), E::invalid_field("sequence")},
      {"sequence -1", input_packet(top_with_sequence(cbor_int(-1))), E::malformed()},
      {"sequence missing", input_packet(without(top, "sequence")), E::missing_field("sequence")},
      {"token missing", input_packet(without(top, "st")), E::missing_field("st")},
      {"token of 31 characters", input_packet(with(without(top, "st"), "st", cbor_text(kToken.substr(1)))),
       E::invalid_field("st")},
      {"token of 33 characters", input_packet(with(without(top, "st"), "st", cbor_text(kToken + "0"))),
       E::capacity()},
      {"payload missing", input_packet(without(top, "payload")), E::missing_field("payload")},
      {"field checks run before the frame is closed", concat({hex_bytes("9f"), cbor_text("input"), map_of({}), hex_bytes("00")}),
       E::missing_field("sequence")},
      {"definite outer array of one item", concat({hex_bytes("81"), cbor_text("input")}),
       E::missing_field("message body")},
      {"definite outer array of no items", hex_bytes("80"), E::missing_field("message kind")},
      {"indefinite outer array closed at once", hex_bytes("9fff"), E::missing_field("message kind")},
      {"indefinite outer array head only", hex_bytes("9f"), E::unexpected_end()},
      {"indefinite outer array without body", concat({hex_bytes("9f"), cbor_text("input"), hex_bytes("ff")}),
       E::missing_field("message body")},
      {"kind of 17 bytes", concat({hex_bytes("82"), cbor_text(std::string(17, 'i')), body}), E::capacity()},
      {"kind of 16 bytes", concat({hex_bytes("82"), cbor_text(std::string(16, 'i')), body}), E::wrong_message_kind()},
      {"heartbeat kind", concat({hex_bytes("82"), cbor_text("heartbeat"), body}), E::wrong_message_kind()},
      {"definite outer array", concat({hex_bytes("82"), cbor_text("input"), body}), std::nullopt, ControlState{}},
      {"definite outer array of three", concat({hex_bytes("83"), cbor_text("input"), body, hex_bytes("00")}),
       E::malformed()},
      {"one trailing byte", trailing, E::malformed()},
      {"indefinite outer array not closed", Bytes(valid.begin(), valid.end() - 1), E::unexpected_end()},
      {"1,121 bytes", Bytes(1121, 0x9f), E::capacity()},
      {"empty", {}, E::unexpected_end()},
      {"key of 65 bytes", input_packet(with(top, std::string(65, 'k'), cbor_int(1))), E::capacity()},
  });
}

// Tests the command's own checks without any bytes, as they also apply to a sender building a
// command. The decoder rows report the same problems as codec errors instead.
TEST(InputCommand, RefusesFramesItCannotCarry) {
  const ClientId id = *ClientId::try_new("pilot-1");
  // The ticks rise correctly, so the number of frames is the one thing to refuse.
  const InputFrame five[] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}};
  EXPECT_EQ(InputCommand::try_new(id, {}, 0).error(), InputCommandError::NoFrame);
  EXPECT_EQ(InputCommand::try_new(id, five, 0).error(), InputCommandError::TooManyFrames);
  // Two frames are within the limit, so the refusal can come only from the order; equal ticks
  // count as out of order.
  const InputFrame same[] = {{5, {}}, {5, {}}};
  EXPECT_EQ(InputCommand::try_new(id, same, 0).error(), InputCommandError::FramesOutOfOrder);
  EXPECT_EQ(message(InputCommandError::FramesOutOfOrder), "input command frames must be strictly ordered");
  EXPECT_EQ(message(InputCommandError::TooManyFrames), "input command exceeds frame capacity");
  EXPECT_EQ(message(InputCommandError::NoFrame), "input command must contain a frame");
}

}  // namespace

}  // namespace input_packet_codec_test
