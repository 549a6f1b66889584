/*
 * Turns drops in shield and armour between samples into a short, fading shake of six offsets, and
 * into an impact event when a drop comes with a hard collision. Each call of step resets,
 * rebaselines or processes the sample, then shapes the offsets from the current intensity and lets
 * it fade. The baseline kept in ImpactKick moves on with every processed sample, so a drop counts
 * once. impact_audio_fact repacks an event for sound and changes no state.
 */
#include "qorv_game_product/world/impact_kick.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "veva_varu/numeric.h"

namespace qorv_game_product::world {

namespace {

constexpr std::array<float, 8> kPattern{0.32f, -0.2f, 0.12f, -0.28f, 0.24f, -0.08f, 0.16f, -0.16f};
constexpr float kDamageEpsilon = 0.0001f;
constexpr float kIdle = 0.00001f;

std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

void clear_kick(ImpactKick& kick) {
  kick.intensity = 0.0f;
  kick.direction = {};
  kick.channels = {};
  kick.phase = 0;
}

// Takes the sample as the new reference without reading a loss from it, so a changed slot or a
// tick running backwards does not show up as damage. A collision flag already set here counts as
// seen.
void rebaseline(ImpactKick& kick, const ImpactSample& sample) {
  kick.tracking = true;
  kick.last_tick = sample.tick;
  kick.baseline = {std::max(sample.shield, 0.0f), std::max(sample.armour, 0.0f)};
  kick.tracked_slot = sample.slot;
  kick.sample_position = sample.position;
  kick.collision_active = sample.collision_flag != 0;
  kick.collision_value = sample.collision_flag;
  clear_kick(kick);
}

bool finite_sample(const ImpactSample& sample) {
  return std::isfinite(sample.shield) && std::isfinite(sample.armour) && std::isfinite(sample.position[0]) &&
         std::isfinite(sample.position[1]) && std::isfinite(sample.position[2]);
}

// Processes a sample newer than the baseline; writes the event of an impact.
void process(ImpactKick& kick, const ImpactSample& sample, std::optional<ImpactEvent>& event) {
  // A flag held at one value is new only in its first sample; a change from one nonzero value to
  // another is new again.
  const bool new_collision =
      sample.collision_flag != 0 && (!kick.collision_active || kick.collision_value != sample.collision_flag);
  kick.collision_active = sample.collision_flag != 0;
  kick.collision_value = sample.collision_flag;
  kick.last_tick = sample.tick;
  kick.sample_position = sample.position;

  const float shield = std::max(sample.shield, 0.0f);
  const float armour = std::max(sample.armour, 0.0f);
  const float shield_loss = kick.baseline[0] - shield;
  const float armour_loss = kick.baseline[1] - armour;
  // The baseline moves before the early returns below, so a staged change or a refill is absorbed
  // and not measured again next time.
  kick.baseline = {shield, armour};
  kick.samples = saturating_increment(kick.samples);
  kick.shield_loss = kick.armour_loss = 0.0f;
  if (const auto& staged = kick.expected_vitality; staged && std::fabs((*staged)[0] - shield) <= kDamageEpsilon &&
                                                   std::fabs((*staged)[1] - armour) <= kDamageEpsilon) {
    // Staged, not damage.
    kick.expected_vitality.reset();
    return;
  }
  if (shield_loss < -kDamageEpsilon || armour_loss < -kDamageEpsilon) {
    // A rise in either value yields no loss for this sample, but only a rise in armour also ends
    // the running kick.
    if (armour_loss < -kDamageEpsilon) clear_kick(kick);
    return;
  }
  kick.shield_loss = shield_loss > kDamageEpsilon ? std::min(shield_loss, 100.0f) : 0.0f;
  kick.armour_loss = armour_loss > kDamageEpsilon ? std::min(armour_loss, 100.0f) : 0.0f;
  if (kick.shield_loss == 0.0f && kick.armour_loss == 0.0f) return;

  float vx = 0.0f;
  float vz = 0.0f;
  if (new_collision) {
    // The velocity comes in tenths: 180 along one axis gives 18.0, just enough for an impact.
    vx = static_cast<float>(sample.impact_velocity[0]) / 10.0f;
    vz = static_cast<float>(sample.impact_velocity[1]) / 10.0f;
  }
  const float speed = std::sqrt(vx * vx + vz * vz);
  const bool impact = std::isfinite(speed) && speed >= 18.0f;
  Vec3 d{};
  ImpactEvent candidate;
  if (impact) {
    d = {vx / speed, 0.0f, vz / speed};
    // A speed of 139 gives 121 / 242 = 0.5 and a loss of 6 gives 0.5, so the strength is 250 + 250
    // + 125 = 625.
    const float by_speed = std::clamp((speed - 18.0f) / 242.0f, 0.0f, 1.0f);
    const float by_damage = std::clamp(std::max(kick.shield_loss, kick.armour_loss) / 12.0f, 0.0f, 1.0f);
    const float strength = std::round(250.0f + 500.0f * by_speed + 250.0f * by_damage);
    candidate.strength_permille =
        static_cast<std::uint16_t>(std::clamp<std::int32_t>(veva_varu::numeric::f32_to_i32_saturating(strength),
                                                            250, 1000));
    candidate.speed = std::min(speed, 260.0f);
    candidate.kind = kick.armour_loss > 0.0f ? 1 : 0;
  }

  // Any armour loss shuts the shield loss out of the sum: 10 points of armour add 0.24, 10 points
  // of shield alone add 0.12.
  const float add = kick.armour_loss > 0.0f ? 0.024f * kick.armour_loss : 0.012f * kick.shield_loss;
  if (!std::isfinite(add) || add >= 1.0f) {
    if (kick.intensity <= kIdle) kick.phase = 0;
    kick.intensity = 1.0f;
  } else if (add > 0.0f) {
    // The pattern restarts only from rest; a further hit during a kick keeps the phase and adds to
    // the intensity.
    if (kick.intensity <= kIdle) kick.phase = 0;
    kick.intensity = std::min(kick.intensity + add, 1.0f);
    if (impact) kick.direction = d;
  }

  if (sample.live_player_view) {
    event.reset();
    if (impact) {
      candidate.position = kick.sample_position;
      candidate.direction = d;
      candidate.normal = {-d[0], -0.0f, -d[2]};
      candidate.slot = sample.slot;
      event = candidate;
      kick.impacts = saturating_increment(kick.impacts);
    }
  }
}

}  // namespace

KickOffsets ImpactKick::step(const ImpactSample& sample, std::optional<ImpactEvent>& event) {
  // An unknown alive state counts as dead, and the reset also wipes the counters and any staged
  // vitality.
  if (!sample.alive.value_or(false)) {
    *this = ImpactKick{};
    event.reset();
    return {};
  }
  if (!finite_sample(sample)) {
    // Dropping the tracking makes the next finite sample a new baseline, so nothing is compared
    // across the gap.
    tracking = false;
    baseline = {};
    clear_kick(*this);
  } else if (tracking && tracked_slot == sample.slot) {
    if (sample.tick < last_tick) {
      rebaseline(*this, sample);
    } else if (sample.tick > last_tick) {
      // An equal tick matches neither test: no loss is measured, yet the kick plays on below.
      process(*this, sample, event);
    }
  } else {
    rebaseline(*this, sample);
  }

  if (!sample.live_player_view || intensity <= kIdle) {
    clear_kick(*this);
    return {};
  }
  const float i = intensity;
  const auto a = [&](std::size_t offset) { return kPattern[(phase + offset) % 8]; };
  float a1 = a(0) * i;
  float a2 = 0.65625f * a(4) * i;
  float b1 = 0.35f * a(5) * i;
  float b2 = 2.1875f * a(2) * i;
  const float c = 0.55f * a(3) * i;
  const float e = 1.421875f * a(6) * i;
  const float dx = direction[0];
  const float dz = direction[2];
  if (std::sqrt(dx * dx + dz * dz) > kIdle) {
    // With a direction the pattern keeps only 0.3 of its weight. At full intensity along +X, b2
    // peaks at 0.49 + 0.3 * 0.7 = 0.7, its limit.
    a1 = std::clamp(0.176f * dx * i + 0.3f * a1, -0.32f, 0.32f);
    a2 = std::clamp(0.49f * dz * i + 0.3f * a2, -0.7f, 0.7f);
    b1 = std::clamp(0.176f * dz * i + 0.3f * b1, -0.32f, 0.32f);
    b2 = std::clamp(0.49f * dx * i + 0.3f * b2, -0.7f, 0.7f);
  }
  KickOffsets out{{a1, c, b1}, {b2, e, a2}, 0.0f, i};
  channels = {a1, c, b1, b2, e, a2};
  // A full kick fades out in about 24 calls, and the caller receives the intensity after this
  // decrement.
  intensity = std::max(i - 1.0f / 24.0f, 0.0f);
  phase = static_cast<std::uint8_t>((phase + 1) % 8);
  out.intensity = intensity;
  return out;
}

ImpactAudioFact impact_audio_fact(const ImpactEvent& event, std::uint64_t samples) {
  ImpactAudioFact fact;
  fact.values = {event.speed, static_cast<float>(event.strength_permille) / 1000.0f, 0.0f, 0.0f};
  // The shift by one keeps slot 0 from giving an id of zero.
  fact.id = std::uint64_t{event.slot} + 1;
  fact.sequence = samples;
  fact.position = event.position;
  fact.vector = {event.direction[0] * event.speed, event.direction[1] * event.speed,
                 event.direction[2] * event.speed};
  return fact;
}

}  // namespace qorv_game_product::world
