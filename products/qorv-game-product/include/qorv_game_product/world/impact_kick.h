#pragma once
// The impact kick: when the local player's ship loses shield or armour the
// presented camera shakes with a short, decaying pattern whose strength
// follows the damage and whose direction follows the last collision. A hard
// new collision also becomes an impact event, presented as a hull impact or a
// shield flash with an impact sound.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_game_product::world {

// The owner's latest authoritative sample as the camera sees it.
struct ImpactSample {
  std::uint64_t tick = 0;
  std::uint32_t collision_flag = 0;
  std::array<std::int16_t, 2> impact_velocity{};  // x and z in tenths
  float shield = 0.0f;
  float armour = 0.0f;
  Vec3 position{};
  std::uint8_t slot = 0;
  std::optional<bool> alive;  // absent: not reported
  bool live_player_view = false;
};

struct ImpactEvent {
  Vec3 position{};
  Vec3 direction{};  // y = 0
  Vec3 normal{};     // the negated direction
  float speed = 0.0f;
  std::uint16_t strength_permille = 250;
  std::uint8_t slot = 0;
  std::uint8_t kind = 0;  // 1 with armour loss (hull impact), 0 without (shield flash)
};

struct KickOffsets {
  Vec3 eye{};
  Vec3 look{};
  float intensity = 0.0f;  // after this step's decay
  float applied = 0.0f;    // the intensity the offsets were made with; 0: no kick
};

struct ImpactKick {
  bool tracking = false;
  std::uint64_t last_tick = 0;
  bool collision_active = false;
  std::uint32_t collision_value = 0;
  std::array<float, 2> baseline{};  // shield, armour
  float shield_loss = 0.0f;
  float armour_loss = 0.0f;
  Vec3 sample_position{};
  std::uint8_t tracked_slot = 0;
  float intensity = 0.0f;
  Vec3 direction{};
  std::array<float, 6> channels{};
  std::uint8_t phase = 0;
  std::uint64_t samples = 0;
  std::uint64_t impacts = 0;
  // A (shield, armour) pair in percent that a built-in scenario stages on
  // purpose: the next newer sample showing it (within 0.0001) is taken as
  // the new baseline without a kick.
  std::optional<std::array<float, 2>> expected_vitality;

  // One rig step: takes the sample, writes `event` (absent unless this step
  // produced an impact in a live player view) and answers the kick.
  KickOffsets step(const ImpactSample& sample, std::optional<ImpactEvent>& event);
};

// The impact sound the presentation hands to the relay.
struct ImpactAudioFact {
  std::array<float, 4> values{};  // speed, strength 0..1
  std::uint64_t id = 0;           // slot + 1
  std::uint64_t sequence = 0;     // the kick's processed samples
  std::uint32_t mode = 1;
  Vec3 position{};
  Vec3 vector{};  // direction × speed
  std::uint32_t kind = 4;
};
ImpactAudioFact impact_audio_fact(const ImpactEvent& event, std::uint64_t samples);

}  // namespace qorv_game_product::world
