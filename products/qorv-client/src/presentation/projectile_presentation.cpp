// The 196 projectile presentation slots: snapshots, launch anchors and the
// per-frame extrapolation and blend.
#include "qorv_client/presentation/projectile_presentation.h"

#include <algorithm>
#include <cmath>

#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_client::presentation::projectile_presentation {
namespace {

using qorv_protocol::ReplicatedProjectile;
using qorv_protocol::ReplicatedProjectileKind;

// Maps each projectile identifier to a fixed slot and keeps there what is drawn for it.
// offer_snapshot fills, refreshes and empties slots from replicated records, while
// set_launch_anchor shifts a shot from its simulated launch point to the weapon that fired it.
// These two may come in either order, so an early anchor waits in anchors_ until a matching record
// appears. update then moves the occupied slots each frame by their velocity and pulls them toward
// the last snapshot. remove_detonated empties a rocket slot early and leaves a mark, so that a
// late snapshot can't bring the rocket back.
constexpr float kBlendTimeConstant = 0.045f;
constexpr float kMaxBlendStep = 0.25f;
constexpr float kPlasmaTrailLength = 10.0f;
constexpr float kRocketTrailLength = 18.0f;

void bump(std::uint64_t& counter) { counter = veva_varu::saturating_add<std::uint64_t>(counter, 1); }

std::uint8_t kind_byte(ReplicatedProjectileKind kind) { return static_cast<std::uint8_t>(kind); }

float initial_trail(ReplicatedProjectileKind kind) { return kind == ReplicatedProjectileKind::DecoyFlare ? 1.0f : 0.0f; }

// Plasma carries its charge and grows with it; the other kinds do not.
void take_charge(const ReplicatedProjectile& record, PresentedProjectile& p) {
  if (record.kind == ReplicatedProjectileKind::Plasma) {
    p.charge = record.charge;
    // Charge counts up to 1000 here, so the scale runs from 1.0 to 2.2; a charge of 500 gives 1.6.
    // The charge field above keeps the unclamped value.
    p.scale = 1.0f + 1.2f * veva_varu::numeric::u32_to_f32(std::min<std::uint16_t>(record.charge, 1000)) / 1000.0f;
  } else {
    p.charge = 0;
    p.scale = 1.0f;
  }
}

void add(std::array<float, 3>& a, const std::array<float, 3>& b) {
  for (std::size_t axis = 0; axis < 3; ++axis) a[axis] += b[axis];
}

}  // namespace

std::array<float, 3> metres_from_hundredths(const std::array<std::int32_t, 3>& hundredths) {
  return {veva_varu::numeric::i128_to_f32(hundredths[0]) / 100.0f,
          veva_varu::numeric::i128_to_f32(hundredths[1]) / 100.0f,
          veva_varu::numeric::i128_to_f32(hundredths[2]) / 100.0f};
}

// The three identifier ranges land on adjacent blocks: plasma on slots 0 to 99, rockets on 100 to
// 171 (1000 becomes 100), flares on 172 to 195 (2000 becomes 172). Both rocket kinds share one
// block, so a slot fixes the identifier but not the kind. An identifier outside its kind's range
// gets no slot.
std::optional<std::size_t> slot_of(ReplicatedProjectileKind kind, std::int32_t identifier) {
  switch (kind) {
    case ReplicatedProjectileKind::Plasma:
      if (identifier >= 0 && identifier <= 99) return static_cast<std::size_t>(identifier);
      break;
    case ReplicatedProjectileKind::KineticRocket:
    case ReplicatedProjectileKind::EmpRocket:
      if (identifier >= 1000 && identifier <= 1071) return static_cast<std::size_t>(identifier - 900);
      break;
    case ReplicatedProjectileKind::DecoyFlare:
      if (identifier >= 2000 && identifier <= 2023) return static_cast<std::size_t>(identifier - 1828);
      break;
  }
  return std::nullopt;
}

// Leaves marks_ alone, because a removal mark has to outlive the projectile it removed. Clearing
// the offset's kind is enough to disable the offset, since it is applied only on a kind match.
void ProjectilePresentationState::empty_slot(std::size_t index) {
  if (slots_[index]) bump(counters_.projectiles_removed);
  slots_[index].reset();
  anchors_[index] = PendingLaunchAnchor{};
  offsets_[index].kind = kNoKind;
  skip_[index] = false;
}

void ProjectilePresentationState::offer_snapshot(std::uint64_t tick, std::span<const ReplicatedProjectile> records) {
  std::array<bool, kSlotCount> seen{};
  for (const auto& record : records.first(std::min(records.size(), kSlotCount))) {
    const auto index = slot_of(record.kind, record.identity);
    if (!index) {
      bump(counters_.records_rejected);
      continue;
    }
    const std::size_t s = *index;
    seen[s] = true;
    if (marks_[s].set) {
      // After a detonation at tick 120, a record from tick 120 is stale and one from 121 clears
      // the mark and may fill the slot again. While a mark is set the slot stays empty.
      if (tick <= marks_[s].tick) {
        bump(counters_.records_stale);
        continue;
      }
      marks_[s] = RemovalMark{};
    }
    auto& slot = slots_[s];
    if (!slot) {
      PresentedProjectile p;
      p.identifier = static_cast<std::uint32_t>(record.identity);
      p.snapshot = metres_from_hundredths(record.position);
      p.presented = p.snapshot;
      p.velocity = metres_from_hundredths(record.velocity);
      take_charge(record, p);
      p.trail_progress = initial_trail(record.kind);
      p.kind = record.kind;
      p.team = static_cast<std::uint8_t>(record.team);
      p.owner = record.owner;
      slot = p;
      bump(counters_.projectiles_created);
    } else {
      // Only the two rocket kinds can replace each other in a slot. The old offset belonged to the
      // other kind's launch, so it is dropped.
      if (slot->kind != record.kind) offsets_[s].kind = kNoKind;
      slot->kind = record.kind;
      slot->team = static_cast<std::uint8_t>(record.team);
      slot->owner = record.owner;
      slot->snapshot = metres_from_hundredths(record.position);
      slot->velocity = metres_from_hundredths(record.velocity);
      take_charge(record, *slot);
      slot->extrapolation_time = 0.0f;
    }
    // The snapshot was just overwritten with the raw position, so the launch offset has to be
    // added again for every record. Without it the projectile would drift from the weapon's line
    // back to the simulated one.
    if (offsets_[s].kind == kind_byte(record.kind)) add(slot->snapshot, offsets_[s].offset);
    auto& anchor = anchors_[s];
    // An anchor that arrived before its projectile is used up here, once. Drawing starts at the
    // weapon, and the skip flag makes the next update leave it there for one frame.
    if (anchor.kind != kNoKind && anchor.kind == kind_byte(record.kind)) {
      slot->presented = anchor.anchor;
      slot->extrapolation_time = 0.0f;
      slot->distance = 0.0f;
      slot->trail_progress = initial_trail(record.kind);
      offsets_[s] = LaunchOffset{anchor.offset, anchor.kind};
      anchor = PendingLaunchAnchor{};
      skip_[s] = true;
    }
  }
  for (std::size_t s = 0; s < kSlotCount; ++s) {
    // A snapshot is the full set, so a projectile missing from it is gone. Empty slots are passed
    // over, which keeps their pending anchors.
    if (slots_[s] && !seen[s]) empty_slot(s);
  }
  bump(counters_.snapshots_offered);
}

void ProjectilePresentationState::set_launch_anchor(std::int32_t identifier, ReplicatedProjectileKind kind,
                                                    const std::array<float, 3>& launch_position,
                                                    const std::array<float, 3>& weapon_position, bool skip) {
  const auto index = slot_of(kind, identifier);
  if (!index) {
    bump(counters_.records_rejected);
    return;
  }
  const std::size_t s = *index;
  const std::array<float, 3> offset{weapon_position[0] - launch_position[0], weapon_position[1] - launch_position[1],
                                    weapon_position[2] - launch_position[2]};
  // Stored before the slot is examined, so later snapshots get the offset in both cases. A weapon
  // at x 12 and a launch at x 10 give +2.
  offsets_[s] = LaunchOffset{offset, kind_byte(kind)};
  auto& slot = slots_[s];
  if (slot && slot->kind == kind) {
    add(slot->snapshot, offset);
    slot->presented = weapon_position;
    slot->extrapolation_time = 0.0f;
    slot->distance = 0.0f;
    slot->trail_progress = initial_trail(kind);
    anchors_[s] = PendingLaunchAnchor{};
    // The flag counts only when the projectile already exists; an anchor that has to wait always
    // causes a skipped frame.
    if (skip) skip_[s] = true;
    return;
  }
  anchors_[s] = PendingLaunchAnchor{weapon_position, offset, kind_byte(kind)};
}

void ProjectilePresentationState::update(float dt) {
  // A negative or NaN step fails the comparison and becomes 0.
  const float d = dt > 0.0f ? dt : 0.0f;
  const float quotient = std::min(d, kMaxBlendStep) / kBlendTimeConstant;
  // Exponential smoothing, so that the pull depends on elapsed time and not on frame rate. A step
  // of 0.016 s closes about 30% of the gap; the 0.25 s cap closes about 99.6%.
  const float k = veva_varu::numeric::f64_to_f32(1.0 - std::exp(-static_cast<double>(quotient)));
  for (std::size_t s = 0; s < kSlotCount; ++s) {
    auto& slot = slots_[s];
    if (!slot) continue;
    if (skip_[s]) {
      skip_[s] = false;
      continue;
    }
    PresentedProjectile& p = *slot;
    const float e0 = p.extrapolation_time;
    // Once the cap is reached, e1 - e0 is 0 and the projectile stops advancing until a snapshot
    // resets the time. It still blends toward the fixed target.
    const float e1 = std::min(e0 + d, kMaxExtrapolation);
    p.extrapolation_time = e1;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      // Presented 10, snapshot 12, velocity 100 and a first step of 0.016 s: advanced is 11.6,
      // target 13.6, and with k at 0.30 the result is 12.2.
      const float advanced = p.presented[axis] + (e1 - e0) * p.velocity[axis];
      const float target = p.snapshot[axis] + e1 * p.velocity[axis];
      p.presented[axis] = advanced + k * (target - advanced);
    }
    // Flares keep the full trail that initial_trail gave them.
    if (p.kind == ReplicatedProjectileKind::DecoyFlare) continue;
    const float speed = std::sqrt(p.velocity[0] * p.velocity[0] + p.velocity[1] * p.velocity[1] +
                                  p.velocity[2] * p.velocity[2]);
    p.distance += speed * d;
    const float length = p.kind == ReplicatedProjectileKind::Plasma ? kPlasmaTrailLength : kRocketTrailLength;
    // A distance that overflowed or became NaN counts as a full trail, since clamp can't mend a
    // NaN.
    p.trail_progress = std::isfinite(p.distance) ? std::clamp(p.distance / length, 0.0f, 1.0f) : 1.0f;
  }
}

bool ProjectilePresentationState::remove_detonated(std::int32_t identifier, std::uint64_t tick) {
  // Either rocket kind would do for the lookup, as both share the same range.
  const auto index = slot_of(ReplicatedProjectileKind::KineticRocket, identifier);
  if (!index) {
    bump(counters_.records_rejected);
    return false;
  }
  RemovalMark& mark = marks_[*index];
  // Keeps the later tick, so a repeated or late detonation can't weaken the mark. It is set even
  // when the slot is empty, which stops a delayed snapshot from creating the rocket.
  mark.tick = mark.set ? std::max(mark.tick, tick) : tick;
  mark.set = true;
  empty_slot(*index);
  return true;
}

// The pointer leads into the slot itself, so callers must copy what they need before the slot is
// emptied.
const PresentedProjectile* ProjectilePresentationState::find(std::uint32_t identifier) const {
  for (const auto& slot : slots_) {
    if (slot && slot->identifier == identifier) return &*slot;
  }
  return nullptr;
}

std::size_t ProjectilePresentationState::live_count() const {
  return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s.has_value(); }));
}

}  // namespace qorv_client::presentation::projectile_presentation
