#pragma once
// Projectile presentation: the remote projectiles of the replicated frames,
// each drawn smoothly between frames (extrapolated at most 0.12 s past its
// last snapshot and blended toward it), a locally fired one anchored at the
// firing weapon, and a removal mark that keeps a detonated rocket from being
// revived by an older frame. 196 fixed slots indexed by kind and identifier;
// nothing allocates. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "qorv_protocol/replicated_projectile.h"

namespace qorv_client::presentation::projectile_presentation {

inline constexpr std::size_t kSlotCount = 196;
// The kind byte of an offset or anchor that applies to no kind.
inline constexpr std::uint8_t kNoKind = 255;
// How far past its last snapshot a projectile is drawn, seconds.
inline constexpr float kMaxExtrapolation = 0.12f;

// The slot of an identifier: plasma 0..=99 in slots 0..=99, rockets of
// either kind 1000..=1071 in 100..=171, decoy flares 2000..=2023 in
// 172..=195; none for any other identifier of the kind.
std::optional<std::size_t> slot_of(qorv_protocol::ReplicatedProjectileKind kind, std::int32_t identifier);

// Replicated hundredths as metres (or metres per second).
std::array<float, 3> metres_from_hundredths(const std::array<std::int32_t, 3>& hundredths);

struct PresentedProjectile {
  std::uint32_t identifier = 0;
  std::array<float, 3> presented{};  // drawn position, metres
  std::array<float, 3> snapshot{};   // last replicated position (plus the launch offset)
  std::array<float, 3> velocity{};   // metres per second
  float scale = 1.0f;
  float trail_progress = 0.0f;      // 0..=1
  float extrapolation_time = 0.0f;  // seconds past the snapshot, at most 0.12
  float distance = 0.0f;            // travelled since it appeared, metres
  std::uint16_t charge = 0;         // plasma only
  qorv_protocol::ReplicatedProjectileKind kind = qorv_protocol::ReplicatedProjectileKind::Plasma;
  std::uint8_t team = 0;             // the record's "m", unchanged
  std::optional<std::uint8_t> owner;  // the record's "o", unchanged
  bool operator==(const PresentedProjectile&) const = default;
};

struct RemovalMark {
  bool set = false;
  std::uint64_t tick = 0;  // server tick at which the projectile was removed
};

struct LaunchOffset {
  std::array<float, 3> offset{};
  std::uint8_t kind = kNoKind;
};

struct PendingLaunchAnchor {
  std::array<float, 3> anchor{};
  std::array<float, 3> offset{};
  std::uint8_t kind = kNoKind;
};

struct ProjectilePresentationCounters {
  std::uint64_t snapshots_offered = 0;
  std::uint64_t projectiles_created = 0;
  std::uint64_t projectiles_removed = 0;
  std::uint64_t records_rejected = 0;  // identifier outside its kind's slots
  std::uint64_t records_stale = 0;     // older than the slot's removal mark
  bool operator==(const ProjectilePresentationCounters&) const = default;
};

class ProjectilePresentationState {
 public:
  // Takes one tick's replicated projectiles (at most 196 are read). A slot
  // the frame does not bring is emptied; a removed one comes back only with
  // a frame newer than its removal.
  void offer_snapshot(std::uint64_t tick, std::span<const qorv_protocol::ReplicatedProjectile> records);
  // Anchors a projectile at the firing weapon: every replicated position of
  // it is shifted by weapon − launch until its slot empties or changes kind.
  // Applied at once to a live projectile of that kind, else kept for the
  // frame that brings it. With `skip`, the next update leaves the slot be.
  void set_launch_anchor(std::int32_t identifier, qorv_protocol::ReplicatedProjectileKind kind,
                         const std::array<float, 3>& launch_position, const std::array<float, 3>& weapon_position,
                         bool skip);
  // Advances every live projectile by the frame time in seconds.
  void update(float dt);
  // A detonation fact: marks the rocket's slot removed at `tick` and empties
  // it. False (and counted as rejected) for an identifier outside the rocket
  // slots.
  bool remove_detonated(std::int32_t identifier, std::uint64_t tick);
  // Every slot empty, no marks, offsets, anchors or skips, counters zero.
  void reset() { *this = ProjectilePresentationState{}; }

  const std::optional<PresentedProjectile>& slot(std::size_t index) const { return slots_.at(index); }
  // The first live projectile with this identifier, in slot order.
  const PresentedProjectile* find(std::uint32_t identifier) const;
  const RemovalMark& removal_mark(std::size_t index) const { return marks_.at(index); }
  const LaunchOffset& launch_offset(std::size_t index) const { return offsets_.at(index); }
  const PendingLaunchAnchor& pending_anchor(std::size_t index) const { return anchors_.at(index); }
  bool skips_next_update(std::size_t index) const { return skip_.at(index); }
  const ProjectilePresentationCounters& counters() const { return counters_; }
  std::size_t live_count() const;

 private:
  void empty_slot(std::size_t index);

  std::array<std::optional<PresentedProjectile>, kSlotCount> slots_{};
  std::array<RemovalMark, kSlotCount> marks_{};
  std::array<LaunchOffset, kSlotCount> offsets_{};
  std::array<PendingLaunchAnchor, kSlotCount> anchors_{};
  std::array<bool, kSlotCount> skip_{};
  ProjectilePresentationCounters counters_;
};

}  // namespace qorv_client::presentation::projectile_presentation
