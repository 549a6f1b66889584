/*
 * Turns the runtime's replication snapshot of floats and counters into the bounded integer frames
 * of the protocol. Ships and projectiles are mapped one by one, validated by the protocol types,
 * then gathered into a world frame and cut into projectile frames; the first bad value fails the
 * whole snapshot with a labelled error. A second step, run per owner, takes a finished world frame
 * and adds that player's exact motion and input acknowledgement to their ship. Floats are tested
 * for being finite before they are rounded, since clamping does not remove a NaN.
 */
#include "qorv_server/runtime_snapshot_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "qorv_protocol/quantize_centimetres.h"
#include "qorv_runtime/physical_ship_world/shields.h"

namespace qorv_server {
namespace {

using qorv_protocol::ReplicatedProjectile;
using qorv_protocol::ReplicatedShip;
using qorv_protocol::SnapshotValueError;
using Error = RuntimeSnapshotMappingError;
using Kind = RuntimeSnapshotMappingErrorKind;

// The last member is a filler: message reads the protocol error only for Kind::Protocol.
constexpr Error non_finite(NonFiniteLabel label) { return {Kind::NonFinite, label, SnapshotValueError::Timeline}; }
// Here the label is the filler, read only for Kind::NonFinite.
constexpr Error protocol(SnapshotValueError e) { return {Kind::Protocol, NonFiniteLabel::ShipPosition, e}; }

template <std::size_t N>
bool all_finite(const std::array<float, N>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Three metre values in hundredths, or NonFinite with `label`.
std::expected<std::array<std::int32_t, 3>, Error> centimetres(const std::array<float, 3>& v, NonFiniteLabel label) {
  // Tests the three components together, so the label names the vector and not the axis at fault.
  if (!all_finite(v)) return std::unexpected(non_finite(label));
  return std::array<std::int32_t, 3>{qorv_protocol::quantize_centimetres(v[0]),
                                     qorv_protocol::quantize_centimetres(v[1]),
                                     qorv_protocol::quantize_centimetres(v[2])};
}

// A percent value as permille 0..=1000.
std::expected<std::uint16_t, Error> percent_permille(float percent, NonFiniteLabel label) {
  // The finite test has to come first because a NaN passes through clamp. Finite values out of
  // range are not errors: 130 percent becomes 1000 and a negative one 0.
  if (!std::isfinite(percent)) return std::unexpected(non_finite(label));
  const std::int32_t q = qorv_protocol::quantize_scaled(std::clamp(percent, 0.0f, 100.0f), 10.0f);
  return static_cast<std::uint16_t>(std::clamp(q, 0, 1000));
}

// min(value, capacity) × 1000 / capacity rounded down; 0 without capacity.
std::uint64_t permille_of(std::uint32_t value, std::uint32_t capacity) {
  if (capacity == 0) return 0;
  // Widened to 64 bits before multiplying, as a 32-bit value times 1000 can overflow. 2 of 3 gives
  // 2000 / 3 = 666.
  return static_cast<std::uint64_t>(std::min(value, capacity)) * 1000u / capacity;
}

// A ship without an impact gets the default value. Otherwise only the horizontal parts x and z are
// sent, in tenths, although a y that is not finite still fails the ship.
std::expected<qorv_protocol::CollisionImpact, Error> collision_impact(const RuntimeShipEntry& entry) {
  if (!entry.collision_impact) return qorv_protocol::CollisionImpact{};
  const RuntimeCollisionImpact& impact = *entry.collision_impact;
  if (!all_finite(impact.impulse_velocity)) return std::unexpected(non_finite(NonFiniteLabel::CollisionImpulseVelocity));
  const std::int32_t x = qorv_protocol::quantize_scaled(impact.impulse_velocity[0], 10.0f);
  const std::int32_t z = qorv_protocol::quantize_scaled(impact.impulse_velocity[2], 10.0f);
  const auto fits16 = [](std::int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
  // A value that does not fit is refused, not clamped: a velocity of 3300 scales to 33000, above
  // the 16-bit limit of 32767. The sequence must be positive, which also makes the cast to
  // unsigned below exact.
  if (impact.sequence <= 0 || !fits16(x) || !fits16(z)) {
    return std::unexpected(protocol(SnapshotValueError::CollisionImpact));
  }
  return qorv_protocol::CollisionImpact{static_cast<std::uint32_t>(impact.sequence), static_cast<std::int16_t>(x),
                                        static_cast<std::int16_t>(z)};
}

// Cannon pitch in units of 2 milliradians as a two's-complement byte.
std::expected<std::uint32_t, Error> pitch_byte(float radians) {
  if (!std::isfinite(radians)) return std::unexpected(non_finite(NonFiniteLabel::CannonPitch));
  const std::int32_t milliradians = qorv_protocol::quantize_scaled(radians, 1000.0f);
  // The division drops the remainder towards zero. A pitch of -0.1 rad is -100 milliradians, so
  // -50 units, sent as byte 206. The clamp limits the range to -256 to 254 milliradians.
  const std::int32_t units = std::clamp(milliradians / 2, -128, 127);
  // Passing through the unsigned byte keeps the upper 24 bits zero; a sign-extended negative pitch
  // would overwrite the other fields in mechanical_state.
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(static_cast<std::int8_t>(units)));
}

// Packs the ship's mechanical fields into one word: pitch in bits 0 to 7, the low part of t in 8
// to 15, four flags in 16 to 19, beams in 20 to 24, the ninth bit of t in 25 and the flight flag
// in 26. The pitch must already be reduced to a byte.
std::uint32_t mechanical_state(const RuntimeShipEntry& e, std::uint32_t pitch) {
  // Runs from 1 to 301 and so needs nine bits, which are split. 299 elapsed ticks give 300, or
  // 0x12C: 0x2C goes to bits 8 to 15 and the remaining 1 to bit 25.
  const std::uint32_t t = std::min<std::uint32_t>(e.materialization_elapsed_ticks, 300u) + 1u;
  // Zero stands for no beam count, so a real count is sent plus one. The cap of 30 keeps the
  // result within five bits.
  const std::uint32_t beams = e.beam_count ? std::min<std::uint32_t>(*e.beam_count, 30u) + 1u : 0u;
  return pitch | (t & 0xffu) << 8 | std::uint32_t{e.materialization_queued} << 16 |
         std::uint32_t{e.control_flag} << 17 | std::uint32_t{e.beam_flag_1} << 18 |
         std::uint32_t{e.beam_flag_2} << 19 | beams << 20 | (t >> 8 & 1u) << 25 | std::uint32_t{e.flight_flag} << 26;
}

// Packs three cell charges into bits 0 to 29, ten bits each, then energy in 30 to 39, payload in
// 40 and 41, the count in 42 to 47 and the code from 48 up. Ten bits are enough because
// permille_of returns at most 1000.
std::uint64_t ordnance_state(const RuntimeShipEntry& e) {
  std::uint64_t packed = 0;
  for (std::size_t cell = 0; cell < 3; ++cell) packed |= permille_of(e.cell_charge[cell], e.cell_capacity) << (10 * cell);
  packed |= permille_of(e.ordnance_energy, e.energy_capacity) << 30;
  // Payloads 0 to 2 are sent as 1 to 3, leaving 0 for none; a value of 3 or more is also sent as
  // none, since it would not fit the two bits.
  const std::uint64_t payload = e.guided_payload && *e.guided_payload < 3 ? *e.guided_payload + 1u : 0u;
  packed |= payload << 40;
  // Capped at 63, the largest six-bit value, so a larger count cannot spill into the code.
  packed |= std::uint64_t{std::min<std::uint32_t>(e.ordnance_count, 63u)} << 42;
  packed |= std::uint64_t{e.ordnance_code} << 48;
  return packed;
}

// Lets the protocol type judge the assembled ship and converts its refusal into this file's error
// type.
std::expected<ReplicatedShip, Error> validated(const ReplicatedShip& ship) {
  auto checked = ReplicatedShip::try_new(ship);
  if (!checked) return std::unexpected(protocol(checked.error()));
  return *checked;
}

}  // namespace

// Copies the motion as unrounded floats without testing them; personalize_owner_motion does the
// finite checks and the rounding later.
OwnerMotionCheckpoint owner_motion_checkpoint(const qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot& ship,
                                              std::uint64_t input_tick, std::uint8_t player_id) {
  const auto& transform = ship.transform;
  OwnerMotionCheckpoint checkpoint;
  checkpoint.rotation = {transform.orientation.w, transform.orientation.x, transform.orientation.y,
                         transform.orientation.z};
  checkpoint.position = {transform.position.x, transform.position.y, transform.position.z};
  checkpoint.velocity = {transform.linear_velocity.x, transform.linear_velocity.y, transform.linear_velocity.z};
  // An input tick beyond the signed range is held at the maximum, so it cannot turn into a
  // negative acknowledgement.
  checkpoint.acknowledged_input =
      static_cast<std::int64_t>(std::min<std::uint64_t>(input_tick, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  checkpoint.player_id = player_id;
  checkpoint.active = ship.active;
  return checkpoint;
}

// The switch has no default, so a compiler can warn about a label without a text; the return after
// it serves values outside the enumeration.
std::string_view label_text(NonFiniteLabel label) {
  switch (label) {
    case NonFiniteLabel::ShipPosition: return "ship position";
    case NonFiniteLabel::ShipRotation: return "ship rotation";
    case NonFiniteLabel::ShipVelocity: return "ship velocity";
    case NonFiniteLabel::ShipShield: return "ship shield";
    case NonFiniteLabel::ShipArmor: return "ship armor";
    case NonFiniteLabel::CollisionImpulseVelocity: return "collision impulse velocity";
    case NonFiniteLabel::CannonPitch: return "cannon pitch";
    case NonFiniteLabel::BeamPresentationLength: return "Beam presentation length";
    case NonFiniteLabel::ProjectilePosition: return "projectile position";
    case NonFiniteLabel::ProjectileVelocity: return "projectile velocity";
    case NonFiniteLabel::OwnerCheckpointPosition: return "owner checkpoint position";
    case NonFiniteLabel::OwnerCheckpointVelocity: return "owner checkpoint velocity";
  }
  return "value";
}

// For a non-finite value the text is put together in the caller's buffer, so the returned view is
// valid only as long as that buffer. The view has a length but no terminator.
std::string_view message(const RuntimeSnapshotMappingError& error, std::span<char, 64> buffer) {
  switch (error.kind) {
    case Kind::MissingOwner: return "runtime snapshot owner ship is missing";
    case Kind::Protocol: return qorv_protocol::message(error.protocol);
    case Kind::NonFinite: break;
  }
  constexpr std::string_view prefix = "runtime snapshot ";
  constexpr std::string_view suffix = " is not finite";
  const std::string_view label = label_text(error.label);
  std::size_t n = 0;
  // The copies are not bounds-checked. Prefix and suffix take 31 characters, leaving 33 for a
  // label; the longest now, "collision impulse velocity", has 26. A longer label than 33 needs a
  // larger buffer.
  for (const std::string_view part : {prefix, label, suffix}) {
    std::memcpy(buffer.data() + n, part.data(), part.size());
    n += part.size();
  }
  return {buffer.data(), n};
}

// The clamp absorbs components slightly past one, so 1.0 and 1.2 both give 32767 and the result
// stays within a signed 16-bit range.
std::expected<std::array<std::int32_t, 4>, Error> quantize_rotation(const std::array<float, 4>& rotation) {
  if (!all_finite(rotation)) return std::unexpected(non_finite(NonFiniteLabel::ShipRotation));
  std::array<std::int32_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = qorv_protocol::quantize_scaled(std::clamp(rotation[i], -1.0f, 1.0f), 32767.0f);
  }
  return out;
}

// Maps one ship, stopping at the first value that cannot be sent, so an error names the earliest
// fault in this order. A ship is returned only after the protocol type has accepted it.
std::expected<ReplicatedShip, Error> map_ship(const RuntimeShipEntry& e) {
  ReplicatedShip ship;
  ship.player_id = e.player_id;
  ship.v_flag = e.active;
  auto position = centimetres(e.position, NonFiniteLabel::ShipPosition);
  if (!position) return std::unexpected(position.error());
  auto rotation = quantize_rotation(e.rotation);
  if (!rotation) return std::unexpected(rotation.error());
  auto velocity = centimetres(e.velocity, NonFiniteLabel::ShipVelocity);
  if (!velocity) return std::unexpected(velocity.error());
  ship.motion = {*position, *rotation, *velocity};
  auto shield = percent_permille(e.shield, NonFiniteLabel::ShipShield);
  if (!shield) return std::unexpected(shield.error());
  auto armour = percent_permille(e.armor, NonFiniteLabel::ShipArmor);
  if (!armour) return std::unexpected(armour.error());
  ship.shield = *shield;
  ship.armour = *armour;
  ship.energy = static_cast<std::uint16_t>(permille_of(e.energy, e.energy_capacity));
  auto impact = collision_impact(e);
  if (!impact) return std::unexpected(impact.error());
  ship.impact = *impact;
  auto pitch = pitch_byte(e.cannon_pitch_radians);
  if (!pitch) return std::unexpected(pitch.error());
  // Checked before the clamp, which would turn an infinite length into a plausible 300. The limit
  // of 300 becomes 30000 in hundredths and fits the 16-bit field.
  if (!std::isfinite(e.beam_length)) return std::unexpected(non_finite(NonFiniteLabel::BeamPresentationLength));
  ship.beam_presentation_length = static_cast<std::uint16_t>(
      std::clamp(qorv_protocol::quantize_scaled(std::clamp(e.beam_length, 0.0f, 300.0f), 100.0f), 0, 30000));
  ship.beam_value = e.beam_permille;
  // The charge is sent whenever a plasma state is present, even a false one. Without a state the
  // charge keeps its default and the flag below is false.
  if (e.plasma_state) ship.pc_value = e.plasma_charge_permille;
  ship.ps_flag = e.plasma_state.value_or(false);
  // Four counters are sent, and the last one comes from index 4; index 3 is skipped.
  ship.counters = {e.combat_counters[0], e.combat_counters[1], e.combat_counters[2], e.combat_counters[4]};
  ship.mechanical_state = mechanical_state(e, *pitch);
  ship.ordnance_state = static_cast<std::int64_t>(ordnance_state(e));
  return validated(ship);
}

// Maps one projectile with the same rule as the ships: the first bad value ends it, and the
// protocol type has the last word.
std::expected<ReplicatedProjectile, Error> map_projectile(const RuntimeProjectileEntry& e) {
  auto position = centimetres(e.position, NonFiniteLabel::ProjectilePosition);
  if (!position) return std::unexpected(position.error());
  // The kind comes as a raw byte and indexes kBases below, so an unknown one has to be refused
  // first.
  if (e.kind > static_cast<std::uint8_t>(RuntimeProjectileKind::DecoyFlare)) {
    return std::unexpected(protocol(SnapshotValueError::ProjectileIdentity));
  }
  // Gives each kind a range of identities: pool index 7 becomes 7 for kind 0, 1007 for kinds 1 and
  // 2, and 2007 for kind 3. Kinds 1 and 2 share a range, so among them the pool index alone must
  // tell projectiles apart. Indices of 1000 or more would run into the next range.
  constexpr std::array<std::int32_t, 4> kBases{0, 1000, 1000, 2000};
  auto velocity = centimetres(e.velocity, NonFiniteLabel::ProjectileVelocity);
  if (!velocity) return std::unexpected(velocity.error());
  ReplicatedProjectile p;
  p.identity = kBases[e.kind] + e.pool_index;
  p.kind = static_cast<qorv_protocol::ReplicatedProjectileKind>(e.kind);
  p.position = *position;
  p.velocity = *velocity;
  p.charge = e.charge_permille;
  // The state byte is the side (0 or 1) and travels plus one; any other
  // value names no team.
  p.team = e.state < 2 ? static_cast<qorv_protocol::ReplicatedTeam>(e.state + 1) : qorv_protocol::ReplicatedTeam::None;
  // The owner is copied only when marked present; otherwise the default stays and the raw value is
  // ignored.
  if (e.owner_present) p.owner = e.owner;
  auto checked = ReplicatedProjectile::try_new(p);
  if (!checked) return std::unexpected(protocol(checked.error()));
  return *checked;
}

// Maps the ships and builds the world frame first, then maps the projectiles and cuts them into
// frames with the same tick. One entry that cannot be mapped fails the whole snapshot, so no
// partial one is returned.
std::expected<MappedRuntimeSnapshot, Error> MappedRuntimeSnapshot::try_from_runtime(
    const RuntimeReplicationSnapshot& snapshot) {
  std::array<ReplicatedShip, RuntimeReplicationSnapshot::kMaxShips> ships{};
  // Limits the count to the array before indexing; entries beyond it are not mapped. Just the
  // filled part is passed on below, so default entries do not reach the frame.
  const std::size_t ship_count = std::min<std::size_t>(snapshot.ship_count, ships.size());
  for (std::size_t i = 0; i < ship_count; ++i) {
    auto ship = map_ship(snapshot.ships[i]);
    if (!ship) return std::unexpected(ship.error());
    ships[i] = *ship;
  }
  auto world = qorv_protocol::WorldFrame::try_new(snapshot.tick, std::span(ships.data(), ship_count));
  if (!world) return std::unexpected(protocol(world.error()));

  std::array<ReplicatedProjectile, RuntimeReplicationSnapshot::kMaxProjectiles> projectiles{};
  const std::size_t projectile_count = std::min<std::size_t>(snapshot.projectile_count, projectiles.size());
  for (std::size_t i = 0; i < projectile_count; ++i) {
    auto projectile = map_projectile(snapshot.projectiles[i]);
    if (!projectile) return std::unexpected(projectile.error());
    projectiles[i] = *projectile;
  }
  // The chunk count of 1 is a start value, replaced below by the number that cut returns after
  // filling projectile_frames.
  MappedRuntimeSnapshot mapped{*world, {}, 1};
  auto count = qorv_protocol::ProjectileFrame::cut(snapshot.tick, std::span(projectiles.data(), projectile_count),
                                                  mapped.projectile_frames);
  if (!count) return std::unexpected(protocol(count.error()));
  mapped.projectile_chunk_count = *count;
  return mapped;
}

// Returns a new frame in which the owner's ship also carries its checkpoint; the shared world
// frame is left unchanged, so it can serve other owners. There are three results: a frame, an
// empty optional if the checkpoint does not apply, and an error.
std::expected<std::optional<qorv_protocol::WorldFrame>, Error> MappedRuntimeSnapshot::personalize_owner_motion(
    const qorv_protocol::WorldFrame& world, const OwnerMotionCheckpoint& checkpoint) {
  const auto ships = world.ships();
  const auto found = std::find_if(ships.begin(), ships.end(),
                                  [&](const ReplicatedShip& s) { return s.player_id == checkpoint.player_id; });
  if (found == ships.end()) return std::unexpected(Error{Kind::MissingOwner});
  // Frame and checkpoint disagree on whether the ship is active, so their motions do not describe
  // the same state. This is reported as an empty result and not as a failure.
  if (found->v_flag != checkpoint.active) return std::optional<qorv_protocol::WorldFrame>{};
  ReplicatedShip ship = *found;
  ship.owner_acknowledgement = checkpoint.acknowledged_input;
  // Position and velocity have labels of their own, which tells a bad checkpoint from a bad ship;
  // a bad rotation is reported under the ship's label.
  auto position = centimetres(checkpoint.position, NonFiniteLabel::OwnerCheckpointPosition);
  if (!position) return std::unexpected(position.error());
  auto rotation = quantize_rotation(checkpoint.rotation);
  if (!rotation) return std::unexpected(rotation.error());
  auto velocity = centimetres(checkpoint.velocity, NonFiniteLabel::OwnerCheckpointVelocity);
  if (!velocity) return std::unexpected(velocity.error());
  ship.owner_checkpoint = qorv_protocol::ShipMotion{*position, *rotation, *velocity};
  auto checked = validated(ship);
  if (!checked) return std::unexpected(checked.error());
  // The ship was found above, so a refused replacement is reported with the same error as a
  // missing owner.
  auto replaced = world.with_replacement_ship(*checked);
  if (!replaced) return std::unexpected(Error{Kind::MissingOwner});
  return std::optional<qorv_protocol::WorldFrame>{*replaced};
}

}  // namespace qorv_server
