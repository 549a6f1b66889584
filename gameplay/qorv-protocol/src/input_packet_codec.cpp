/*
 * Turns input messages into CBOR bytes and back. Encoding nests message, command, frames and
 * controls in one encoder; decoding mirrors that with one function per map, each of which fills
 * local slots and checks them once its map has been read. Some bad control values are refused,
 * while others are clamped or folded into a default, so the two treatments must not be mixed up
 * when a key is added. The deployable request is packed into a byte string instead of a map, and
 * its parser and writer must agree on the offsets.
 */
#include "qorv_protocol/input_packet_codec.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "field_reading.h"
#include "message_fields.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;
using PacketEncoder = Encoder<kMessageCapacity>;
using message_fields::assign;
using message_fields::read_i32;
using qorv_simulation::ControlAxis;
using qorv_simulation::DeployableControlAction;
using qorv_simulation::GuidedPayload;
using qorv_simulation::PrimaryWeaponMode;

constexpr std::string_view kKind = "input";
constexpr std::size_t kKindBytes = 16;
constexpr std::size_t kKeyBytes = 64;

// Wire keys. Except for the designation, they are also the field names the
// errors carry.
constexpr std::string_view kSequence = "sequence";
constexpr std::string_view kSessionToken = "st";
constexpr std::string_view kPayload = "payload";
constexpr std::string_view kClientId = "clientId";
constexpr std::string_view kFrames = "frames";
constexpr std::string_view kLastSnapshotTick = "lastReceivedSnapshotTick";
constexpr std::string_view kTick = "tick";
constexpr std::string_view kControlState = "controlState";
constexpr std::string_view kThrust = "thrust";
constexpr std::string_view kFirePrimary = "firePrimary";
constexpr std::string_view kYaw = "yaw";
constexpr std::string_view kStrafe = "strafe";
constexpr std::string_view kForward = "forward";
constexpr std::string_view kBoost = "boost";
constexpr std::string_view kDeployPowerNode = "deployPowerNode";
constexpr std::string_view kCaptureHangar = "captureHangar";
constexpr std::string_view kFireRocket = "fireRocket";
constexpr std::string_view kFireCountermeasure = "fireCountermeasure";
constexpr std::string_view kWeaponMode = "wm";
constexpr std::string_view kRocketWarhead = "rocketWarhead";
constexpr std::string_view kTargetPlayer = "targetPlayerId";
constexpr std::string_view kDesignationSocket = "tacticalDesignationSocketIndex";
constexpr std::string_view kDesignationRevision = "tacticalDesignationRevision";
constexpr std::string_view kDeployable = "d";
constexpr std::string_view kCannonPitch = "cp";
constexpr std::string_view kFcValue = "fc";

// Field names that differ from their keys.
constexpr std::string_view kDesignationSocketField = "designation socket";
constexpr std::string_view kDesignationRevisionField = "designation revision";
constexpr std::string_view kDeployableRequestField = "deployable request";
constexpr std::string_view kDeployableRevisionField = "deployable revision";
constexpr std::string_view kDeployableCancellationField = "deployable cancellation";
constexpr std::string_view kDeployablePlacementField = "deployable placement";

constexpr std::int32_t kCannonPitchLimit = 1000;
// Valid target players are 0 to 23.
constexpr std::uint8_t kPlayerSlots = 24;
// The range is half open, in thousandths of a degree: a half turn is spelled -180000 only, so each
// heading has one value.
constexpr std::int32_t kMinYaw = -180000;
constexpr std::int32_t kMaxYaw = 179999;

// The deployable byte string: one flag byte, the revision, and for a
// placement the position, yaw and 16-bit value, all big-endian.
constexpr std::size_t kCancellationBytes = 5;
constexpr std::size_t kPlacementBytes = 23;
// The flag byte holds the configuration in its low two bits, then the relocate bit (4) and the
// cancellation bit (8). A value of 6 is a relocation with configuration 2.
constexpr std::uint8_t kCancellationFlag = 8;
constexpr std::uint8_t kRelocateBit = 4;

// Reads four big-endian bytes, so 00 00 01 F4 gives 500. The caller must make sure that at + 3 is
// inside the span. Widening before the shift keeps a high first byte out of the sign bit of an
// int.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The counterpart of read_u32: the shifts run 24, 16, 8, 0, so the highest byte lands first.
void write_u32(std::array<std::uint8_t, kPlacementBytes>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Checks from the front of the byte string to its end, and each length check comes before the
// reads that rely on it. Moving a read above its check could run past the span.
CodecResult<DeployableRequest> parse_deployable(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(Error::malformed());
  const std::uint8_t flags = bytes[0];
  if (flags > 15) return std::unexpected(Error::invalid_field(kDeployableRequestField));
  // Five bytes must be there before the revision is read. The tested bit is the revision's
  // highest, so accepted revisions stay at or below 2147483647.
  if (bytes.size() < kCancellationBytes || (bytes[1] & 0x80u) != 0) {
    return std::unexpected(Error::invalid_field(kDeployableRevisionField));
  }
  const std::uint32_t revision = read_u32(bytes, 1);
  // Flags 8 to 15 all have the cancellation bit, but only exactly 8 is accepted: a cancellation
  // carries no configuration or relocate bit, so 9 is refused, as is any length but 5.
  if (flags >= kCancellationFlag) {
    if (bytes.size() != kCancellationBytes || flags != kCancellationFlag) {
      return std::unexpected(Error::invalid_field(kDeployableCancellationField));
    }
    if (revision == 0) return std::unexpected(Error::invalid_field(kDeployableRequestField));
    return DeployableRequest{DeployableControlAction::cancel(), revision};
  }
  // From here the flags are 0 to 7. The exact length covers the reads below up to byte 22.
  if (bytes.size() != kPlacementBytes) return std::unexpected(Error::invalid_field(kDeployablePlacementField));
  // The cast brings back the sign that the writer stored as an unsigned pattern: 0xFFFFFFFF is -1.
  const auto yaw = static_cast<std::int32_t>(read_u32(bytes, 17));
  if (revision == 0 || yaw < kMinYaw || yaw > kMaxYaw) {
    return std::unexpected(Error::invalid_field(kDeployableRequestField));
  }
  DeployableControlAction action;
  action.kind = (flags & kRelocateBit) != 0 ? DeployableControlAction::Kind::Relocate
                                            : DeployableControlAction::Kind::Place;
  // The three coordinates start at bytes 5, 9 and 13, each a signed 32-bit number.
  for (std::size_t i = 0; i < 3; ++i) action.position_mm[i] = static_cast<std::int32_t>(read_u32(bytes, 5 + 4 * i));
  action.yaw_millidegrees = yaw;
  action.socket = static_cast<std::uint16_t>(bytes[21] << 8 | bytes[22]);
  action.configuration = flags & 3u;
  return DeployableRequest{action, revision};
}

// The byte string of a request and its length. Only the low two bits of the
// configuration travel.
std::pair<std::array<std::uint8_t, kPlacementBytes>, std::size_t> deployable_bytes(const DeployableRequest& request) {
  std::array<std::uint8_t, kPlacementBytes> bytes{};
  const auto& action = request.action;
  // Both forms carry the revision at the same place, so it is written before they part.
  write_u32(bytes, 1, request.revision);
  if (action.kind == DeployableControlAction::Kind::Cancel) {
    // The array keeps its full size, and the returned length of 5 tells the caller to send just
    // the front.
    bytes[0] = kCancellationFlag;
    return {bytes, kCancellationBytes};
  }
  // The mask keeps a larger configuration from spilling into the relocate and cancellation bits: 5
  // would be sent as 1. A relocation with configuration 2 gives 4 | 2 = 6, which parse_deployable
  // splits again.
  bytes[0] = static_cast<std::uint8_t>((action.configuration & 3u) |
                                       (action.kind == DeployableControlAction::Kind::Relocate ? kRelocateBit : 0u));
  for (std::size_t i = 0; i < 3; ++i) write_u32(bytes, 5 + 4 * i, static_cast<std::uint32_t>(action.position_mm[i]));
  write_u32(bytes, 17, static_cast<std::uint32_t>(action.yaw_millidegrees));
  bytes[21] = static_cast<std::uint8_t>(action.socket >> 8);
  bytes[22] = static_cast<std::uint8_t>(action.socket & 0xFF);
  return {bytes, kPlacementBytes};
}

// Only the sign counts: 57 and 1 both give Positive. The wire value may therefore be any 32-bit
// integer and needs no range check.
ControlAxis axis_of(std::int32_t value) {
  return value > 0 ? ControlAxis::Positive : value < 0 ? ControlAxis::Negative : ControlAxis::Neutral;
}

// Plain optional flags go straight into the state. Required controls and numbers that need further
// treatment wait in locals, because the map may bring its keys in any order and some results
// depend on two keys at once.
CodecResult<ControlState> decode_control_state(Decoder& decoder) {
  ControlState state;
  // The seven required controls, in the order their absence is reported.
  std::optional<std::int32_t> forward, strafe, yaw;
  std::optional<bool> thrust, boost, fire_primary, deploy_power_node;
  // These starting values stand for absent keys. encode_controls leaves out values that decode to
  // the same result, so changing a default here changes what shorter messages mean.
  std::int32_t cannon_pitch = 0, fc_value = 0, weapon_mode = 0, rocket_warhead = 0;
  std::int32_t designation_socket = -1, designation_revision = 0;

  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    auto set_bool = [&d](auto& slot) { return assign(slot, d.boolean()); };
    auto set_i32 = [&d](auto& slot, std::string_view field) { return assign(slot, read_i32(d, field)); };
    if (key == kThrust) return set_bool(thrust);
    if (key == kFirePrimary) return set_bool(fire_primary);
    if (key == kYaw) return set_i32(yaw, kYaw);
    if (key == kStrafe) return set_i32(strafe, kStrafe);
    if (key == kForward) return set_i32(forward, kForward);
    if (key == kBoost) return set_bool(boost);
    if (key == kDeployPowerNode) return set_bool(deploy_power_node);
    if (key == kCaptureHangar) return set_bool(state.capture_hangar);
    if (key == kFireRocket) return set_bool(state.weapon.guided_ordnance);
    if (key == kFireCountermeasure) return set_bool(state.weapon.countermeasure);
    if (key == kWeaponMode) return set_i32(weapon_mode, kWeaponMode);
    if (key == kRocketWarhead) return set_i32(rocket_warhead, kRocketWarhead);
    // An index outside the player slots is refused, not clamped, since clamping 24 to 23 would
    // pick a different player. Checking first also keeps the 8-bit cast exact.
    if (key == kTargetPlayer) {
      const auto value = read_i32(d, kTargetPlayer);
      if (!value) return std::unexpected(value.error());
      if (*value < 0 || *value >= kPlayerSlots) return std::unexpected(Error::invalid_field(kTargetPlayer));
      state.target_player = static_cast<std::uint8_t>(*value);
      return true;
    }
    if (key == kDesignationSocket) return set_i32(designation_socket, kDesignationSocketField);
    if (key == kDesignationRevision) return set_i32(designation_revision, kDesignationRevisionField);
    if (key == kDeployable) {
      // The limit is the longer of the two forms; parse_deployable tells from the flags which
      // exact length applies.
      const auto bytes = d.byte_string(kPlacementBytes);
      if (!bytes) return std::unexpected(bytes.error());
      return assign(state.deployable_request, parse_deployable(*bytes));
    }
    if (key == kCannonPitch) return set_i32(cannon_pitch, kCannonPitch);
    if (key == kFcValue) return set_i32(fc_value, kFcValue);
    return false;
  };
  if (auto r = read_map(decoder, kKeyBytes, on_key); !r) return std::unexpected(r.error());

  // Tested one by one in a fixed order, so a map that lacks several controls names the same one
  // whatever its key order. An empty map reports "forward".
  if (!forward) return std::unexpected(Error::missing_field(kForward));
  if (!strafe) return std::unexpected(Error::missing_field(kStrafe));
  if (!yaw) return std::unexpected(Error::missing_field(kYaw));
  if (!thrust) return std::unexpected(Error::missing_field(kThrust));
  if (!boost) return std::unexpected(Error::missing_field(kBoost));
  if (!fire_primary) return std::unexpected(Error::missing_field(kFirePrimary));
  if (!deploy_power_node) return std::unexpected(Error::missing_field(kDeployPowerNode));

  state.flight.forward = axis_of(*forward);
  state.flight.strafe = axis_of(*strafe);
  state.flight.yaw = axis_of(*yaw);
  state.flight.vertical_thrust = *thrust;
  state.flight.boost = *boost;
  state.weapon.primary_fire = *fire_primary;
  state.deploy_power_node = *deploy_power_node;
  // An excessive pitch is limited, not refused: 1500 becomes 1000 and -1500 becomes -1000. The
  // result then fits the 16-bit cast.
  state.weapon.cannon_pitch.value =
      static_cast<std::int16_t>(std::clamp(cannon_pitch, -kCannonPitchLimit, kCannonPitchLimit));
  // A negative value becomes 0; cast directly, it would wrap to a very large unsigned number.
  state.fc_value = static_cast<std::uint32_t>(std::max(fc_value, 0));
  // Only 1 selects the other mode. Any other number, such as 2 or -1, falls back to Plasma, and
  // the warhead below falls back to Kinetic in the same way.
  state.weapon.primary_weapon = weapon_mode == 1 ? PrimaryWeaponMode::ShieldBeam : PrimaryWeaponMode::Plasma;
  state.weapon.rocket_warhead = rocket_warhead == 1 ? GuidedPayload::Emp : GuidedPayload::Kinetic;
  // Both keys decide together, so this has to wait for the end of the map. Revision 3 with socket
  // 5 gives at_socket(5, 3), and revision 3 without a socket gives revision_only(3). A socket
  // without a revision gives none, because the revision then stays 0. After the first test both
  // casts are free of negative values, as -1 has its own branch.
  if (designation_revision < 1 || designation_socket < -1) {
    state.tactical_designation = TacticalDesignationRequest::none();
  } else if (designation_socket == -1) {
    state.tactical_designation = TacticalDesignationRequest::revision_only(static_cast<std::uint32_t>(designation_revision));
  } else {
    state.tactical_designation = TacticalDesignationRequest::at_socket(static_cast<std::uint32_t>(designation_socket),
                                                                       static_cast<std::uint32_t>(designation_revision));
  }
  return state;
}

// Decodes one element of the frames array. The tick is read signed and must be at least 1, which
// makes the unsigned cast exact. Order between frames is not judged here but in
// InputCommand::try_new.
CodecResult<InputFrame> decode_frame(Decoder& decoder) {
  std::optional<std::int64_t> tick;
  std::optional<ControlState> controls;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kTick) return assign(tick, d.integer());
    if (key == kControlState) return assign(controls, decode_control_state(d));
    return false;
  };
  if (auto r = read_map(decoder, kKeyBytes, on_key); !r) return std::unexpected(r.error());
  if (!tick) return std::unexpected(Error::missing_field(kTick));
  if (*tick < 1) return std::unexpected(Error::invalid_field(kTick));
  if (!controls) return std::unexpected(Error::missing_field(kControlState));
  return InputFrame{static_cast<std::uint64_t>(*tick), *controls};
}

// The frames of one "frames" value, at most four.
using FrameList = BoundedList<InputFrame, InputCommand::kMaxFrames>;

// Collects the three payload keys, then checks the client id before the frames and the snapshot
// tick. Errors inside a frame come up during the map read, so they win over a missing client id.
CodecResult<InputCommand> decode_payload(Decoder& decoder) {
  std::optional<std::string_view> client_id;
  std::optional<FrameList> frames;
  std::optional<std::int64_t> last_snapshot_tick;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kClientId) return assign(client_id, d.text(ClientId::kMaxBytes));
    if (key == kFrames) return assign(frames, read_bounded_array<InputFrame, InputCommand::kMaxFrames>(d, decode_frame));
    if (key == kLastSnapshotTick) return assign(last_snapshot_tick, d.integer());
    return false;
  };
  if (auto r = read_map(decoder, kKeyBytes, on_key); !r) return std::unexpected(r.error());
  if (!client_id) return std::unexpected(Error::missing_field(kClientId));
  const auto id = ClientId::try_new(*client_id);
  if (!id) return std::unexpected(Error::invalid_field(kClientId));
  if (!frames) return std::unexpected(Error::missing_field(kFrames));
  // Required but not range checked: zero and negative ticks pass through to the command.
  if (!last_snapshot_tick) return std::unexpected(Error::missing_field(kLastSnapshotTick));
  // in_use covers only the frames that were read, so unused slots do not count as frames. try_new
  // copies them, so the command does not refer to the local list.
  auto command =
      InputCommand::try_new(*id, frames->in_use(), *last_snapshot_tick);
  // No frame and frames out of order; more than four was refused while reading.
  if (!command) return std::unexpected(Error::invalid_field(kFrames));
  return *command;
}

// Writes only the pairs; encode_command opens and closes the map around them. The seven controls
// that decode_control_state requires are written in every case, the rest only when they differ
// from what an absent key decodes to.
CodecResult<void> encode_controls(PacketEncoder& out, const ControlState& state) {
  const auto& flight = state.flight;
  const auto& weapon = state.weapon;
  if (auto r = pair_bool(out, kThrust, flight.vertical_thrust); !r) return r;
  if (auto r = pair_bool(out, kFirePrimary, weapon.primary_fire); !r) return r;
  if (auto r = pair_integer(out, kYaw, static_cast<std::int8_t>(flight.yaw)); !r) return r;
  if (auto r = pair_integer(out, kStrafe, static_cast<std::int8_t>(flight.strafe)); !r) return r;
  if (auto r = pair_integer(out, kForward, static_cast<std::int8_t>(flight.forward)); !r) return r;
  if (auto r = pair_bool(out, kBoost, flight.boost); !r) return r;
  if (auto r = pair_bool(out, kDeployPowerNode, state.deploy_power_node); !r) return r;
  if (state.capture_hangar) {
    if (auto r = pair_bool(out, kCaptureHangar, true); !r) return r;
  }
  if (weapon.guided_ordnance) {
    if (auto r = pair_bool(out, kFireRocket, true); !r) return r;
  }
  if (weapon.countermeasure) {
    if (auto r = pair_bool(out, kFireCountermeasure, true); !r) return r;
  }
  // 1 is the number the decoder maps to ShieldBeam. Plasma needs no key, as decoding falls back to
  // it, and the warhead below follows the same pattern.
  if (weapon.primary_weapon == PrimaryWeaponMode::ShieldBeam) {
    if (auto r = pair_unsigned(out, kWeaponMode, 1); !r) return r;
  }
  if (weapon.rocket_warhead == GuidedPayload::Emp) {
    if (auto r = pair_unsigned(out, kRocketWarhead, 1); !r) return r;
  }
  if (state.target_player) {
    if (auto r = pair_unsigned(out, kTargetPlayer, *state.target_player); !r) return r;
  }
  const auto& designation = state.tactical_designation;
  // A socket designation writes both keys, a revision alone writes only the second, and None
  // writes neither. The decoder tells the three apart by which keys are absent.
  if (designation.kind == TacticalDesignationRequest::Kind::Socket) {
    if (auto r = pair_unsigned(out, kDesignationSocket, designation.socket); !r) return r;
  }
  if (designation.kind != TacticalDesignationRequest::Kind::None) {
    if (auto r = pair_unsigned(out, kDesignationRevision, designation.revision); !r) return r;
  }
  if (state.deployable_request) {
    // The array is a local copy that lives until the end of this block, long enough for the span.
    // The length cuts it to 5 or 23 bytes.
    const auto [bytes, length] = deployable_bytes(*state.deployable_request);
    if (auto r = pair_bytes(out, kDeployable, std::span(bytes.data(), length)); !r) return r;
  }
  if (weapon.cannon_pitch.value != 0) {
    if (auto r = pair_integer(out, kCannonPitch, weapon.cannon_pitch.value); !r) return r;
  }
  if (state.fc_value != 0) {
    if (auto r = pair_unsigned(out, kFcValue, state.fc_value); !r) return r;
  }
  return {};
}

// Writes the payload as a map with an array of frame maps, each holding a map of controls. Frames
// go out in the command's order, which is already strictly rising, so the receiving check accepts
// them.
CodecResult<void> encode_command(PacketEncoder& out, const InputCommand& command) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_text(out, kClientId, command.client_id().as_str()); !r) return r;
  if (auto r = out.text(kFrames); !r) return r;
  if (auto r = out.begin_indefinite(cbor::kArray); !r) return r;
  for (const InputFrame& frame : command.frames()) {
    if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
    if (auto r = pair_unsigned(out, kTick, frame.tick); !r) return r;
    if (auto r = out.text(kControlState); !r) return r;
    if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
    if (auto r = encode_controls(out, frame.controls); !r) return r;
    // The first end closes the controls, the second the frame. Dropping one would make the
    // following items part of the wrong container.
    if (auto r = out.end_indefinite(); !r) return r;
    if (auto r = out.end_indefinite(); !r) return r;
  }
  if (auto r = out.end_indefinite(); !r) return r;
  // Uses the signed writer, because the command takes this tick without a lower bound.
  if (auto r = pair_integer(out, kLastSnapshotTick, command.last_received_snapshot_tick()); !r) return r;
  return out.end_indefinite();
}

// Writes the envelope pairs around the payload. The payload key must be followed directly by
// encode_command, whose map is that key's value.
CodecResult<void> encode_message(PacketEncoder& out, const InputMessage& message) {
  if (auto r = write_message_start(out, kKind); !r) return r;
  if (auto r = pair_unsigned(out, kSequence, message.sequence); !r) return r;
  if (auto r = pair_text(out, kSessionToken, message.session_token.as_str()); !r) return r;
  if (auto r = out.text(kPayload); !r) return r;
  if (auto r = encode_command(out, message.payload); !r) return r;
  return write_message_end(out);
}

// Reads the envelope map and then checks sequence, token and payload in that order. The payload is
// decoded as soon as its key turns up, so an error inside it is returned even when the sequence is
// also missing.
CodecResult<InputMessage> decode_message_map(Decoder& decoder) {
  std::optional<std::uint64_t> sequence;
  std::optional<std::string_view> session_token;
  std::optional<InputCommand> payload;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kSequence) return assign(sequence, d.unsigned_integer());
    if (key == kSessionToken) return assign(session_token, d.text(SessionToken::kChars));
    if (key == kPayload) return assign(payload, decode_payload(d));
    return false;
  };
  if (auto r = read_map(decoder, kKeyBytes, on_key); !r) return std::unexpected(r.error());
  if (!sequence) return std::unexpected(Error::missing_field(kSequence));
  // The sequence is read with 64 bits and refused when it does not fit in 32, so 4294967296 fails
  // here instead of being cut to 0.
  if (*sequence == 0 || *sequence > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::invalid_field(kSequence));
  }
  if (!session_token) return std::unexpected(Error::missing_field(kSessionToken));
  const auto token = SessionToken::try_new(*session_token);
  if (!token) return std::unexpected(Error::invalid_field(kSessionToken));
  if (!payload) return std::unexpected(Error::missing_field(kPayload));
  return InputMessage{static_cast<std::uint32_t>(*sequence), *token, *payload};
}

}  // namespace

// Hands back the encoder itself, which holds the finished bytes. On failure the partly filled
// encoder is dropped and only the error leaves.
CodecResult<PacketEncoder> InputPacketCodec::encode(const InputMessage& message) {
  PacketEncoder out;
  if (auto r = encode_message(out, message); !r) return std::unexpected(r.error());
  return out;
}

// Runs in three steps: begin_message opens the packet and checks it against the kind, the map
// decoder builds the message, and finish_message closes the frame. A message that decoded well is
// still refused when the last step fails.
CodecResult<InputMessage> InputPacketCodec::decode(std::span<const std::uint8_t> packet) {
  auto reader = begin_message(packet, kKind, MessageBounds{.datagram = kMessageCapacity, .kind_text = kKindBytes});
  if (!reader) return std::unexpected(reader.error());
  // The body map is read and checked as a whole before the frame is closed.
  auto message = decode_message_map(reader->decoder);
  if (!message) return message;
  if (auto r = finish_message(*reader); !r) return std::unexpected(r.error());
  return message;
}

}  // namespace qorv_protocol
