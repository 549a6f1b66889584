#pragma once
// The sustained beam world: every ship's beam, the alternative primary
// weapon. Created once when the physical world starts; dropped with it.
// Allocates nothing.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_runtime/player_roster.h"

namespace qorv_runtime {

// A hold's private counters; all zero while the trigger is released.
struct SustainedBeamTimeline {
  std::uint16_t countdown = 0;       // ticks to the next pulse
  std::uint16_t elapsed = 0;         // emitting ticks since the trigger was pressed
  std::uint16_t ramp_permille = 0;
  bool locked = false;               // the hold may not emit any more
  bool energy_locked = false;        // the lock came from missing energy
  friend bool operator==(const SustainedBeamTimeline&, const SustainedBeamTimeline&) = default;
};

enum class SustainedBeamState : std::uint32_t { Idle = 0, Emitting = 1 };

// One ship slot's beam. The frame fields are world metres and unit axes,
// meaningful while emitting.
struct SustainedBeamPlayerState {
  SustainedBeamState state = SustainedBeamState::Idle;
  std::array<float, 3> origin{};
  std::array<float, 3> direction{};
  std::array<float, 3> up{};
  float length = 0.0f;  // metres; 0 while not emitting
  bool has_contact = false;
  std::uint8_t contact_player_id = 0;
  std::uint16_t ramp_permille = 0;
  std::uint16_t pulse_countdown = 0;
  std::uint8_t flags = 0;  // bit 0 emitting, 1 energy locked, 2 pulse paid, 3 locked
  std::uint8_t reserved = 0;
  SustainedBeamTimeline timeline{};
  friend bool operator==(const SustainedBeamPlayerState&, const SustainedBeamPlayerState&) = default;
};

class AuthoritativeSustainedBeamWorld {
 public:
  // Idle beams for slots below min(player_count, 24); the next pulse
  // sequence 1.
  explicit AuthoritativeSustainedBeamWorld(std::uint8_t player_count);

  const std::optional<SustainedBeamPlayerState>& player(std::size_t slot) const { return players_.at(slot); }
  std::uint64_t next_sequence() const { return next_sequence_; }

 private:
  std::array<std::optional<SustainedBeamPlayerState>, kRosterSlots> players_{};
  std::uint64_t next_sequence_ = 1;
};

}  // namespace qorv_runtime
