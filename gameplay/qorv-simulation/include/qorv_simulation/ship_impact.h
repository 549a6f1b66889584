#pragma once
// The two impact laws of the ship world: the ram between two ships and the
// planar impact of one ship against static geometry. Both are pure: they
// return new planar velocities and damage amounts; applying them belongs to
// the callers. Single precision with the fused multiply-adds noted.
#include <expected>

#include "qorv_simulation/simulation_input_error.h"

namespace qorv_simulation {

// A horizontal vector: world x and z.
struct PlanarVector {
  float x = 0.0f;
  float z = 0.0f;
  friend bool operator==(const PlanarVector&, const PlanarVector&) = default;
};

struct RamImpact {
  PlanarVector velocity_a;
  PlanarVector velocity_b;
  float closing_speed = 0.0f;  // along the normal, units per second
  float alignment = 0.0f;      // closing speed / relative speed, 0..1
  float impulse = 0.0f;        // velocity change x mass along the normal
  float severity = 0.0f;       // 0..1, from the alignment and closing-speed windows
  float damage_a = 0.0f;       // 0..12
  float damage_b = 0.0f;       // 0..12
};

struct PlanarStaticImpact {
  PlanarVector velocity;
  float inward_speed = 0.0f;  // speed into the wall before the impact, 0 when not moving into it
};

// The ram of ship A and ship B. `normal` points from B toward A and need not
// be unit length; masses below 0.01 count as 0.01. Ships that are not closing,
// or a normal shorter than 0.0001, give the velocities back unchanged with
// every other field 0. Errors: a non-finite velocity ("planar impact"), a
// non-finite normal or mass ("ram impact").
std::expected<RamImpact, SimulationInputError> resolve_ram_impact(PlanarVector velocity_a, PlanarVector velocity_b,
                                                                  PlanarVector normal, float mass_a, float mass_b);

// A ship hitting a wall whose `normal` points out of the wall (need not be
// unit length): the inward part bounces back at 0.15 of it, at most 16; the
// tangential part keeps 0.995. Error: a non-finite component ("planar impact").
std::expected<PlanarStaticImpact, SimulationInputError> resolve_planar_static_impact(PlanarVector velocity,
                                                                                     PlanarVector normal);

}  // namespace qorv_simulation
