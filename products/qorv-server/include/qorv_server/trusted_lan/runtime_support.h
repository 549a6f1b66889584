#pragma once
// What the lane asks of the runtime before it stages the guided-weapon
// verification pair for a guided input, and the optional ship position its
// staging line prints.
#include <cstdint>
#include <string>

namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::trusted_lan {

// Whether the pair of `attacker` and `target` may be staged now: both
// ships in the physical world, in play with armour and flying (300 ticks
// materialised), on opposing teams in two slots; the combat and guided
// worlds running; the attacker's launcher present with its trigger up. A
// pair that could not be staged is never ready, so a guided input that
// names a teammate or its own ship is passed over instead of failing the
// update.
bool guided_acceptance_pair_is_ready(const qorv_runtime::QorvRuntime& runtime, std::uint8_t attacker,
                                     std::uint8_t target);

// The ship of `slot`'s position as an optional three-float array:
// "Some([x, y, z])" in shortest decimals, "None" without a physical ship.
std::string optional_ship_position(const qorv_runtime::QorvRuntime& runtime, std::uint8_t slot);

}  // namespace qorv_server::trusted_lan
