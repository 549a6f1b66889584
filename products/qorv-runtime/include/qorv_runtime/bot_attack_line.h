#pragma once
// The attack line of the bot liveness log ("[power-grid-bot-attack]"),
// written beside a bot's liveness line while its snapshot carries a
// structure attack record: where the bot is and which lane it heads for,
// its energy and vitality, the sortie's budget as the attack weighed it, and
// the target's hull, shield and shield support.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv_runtime {

class QorvRuntime;
struct BotPilotSnapshot;
struct BotStructureAttackSnapshot;

// What the line reads beyond the bot's attack record.
struct BotAttackSurroundings {
  std::array<float, 3> position{};  // the physical ship's, metres
  float shield = 0.0f;              // the physical ship's
  float armor = 0.0f;
  std::uint32_t energy = 0;         // the fleet entry's, milli
  std::uint32_t target_hull = 0;    // milli
  std::uint32_t target_shield = 0;  // milli
  // The target's shield support: for a hangar its defence word
  // ("fortified", "vulnerable", "exposed"); otherwise the socket of the
  // relay screening the target's shield, -1 when none does.
  std::string_view hangar_defence;
  std::int32_t support_socket = -1;
};

// "[power-grid-bot-attack] player=3 tick=1200 position=x,y,z lane=x,z
// ingress=true targetDistance=... fallbackDistance=... energy=... shield=...
// armor=... feasible=... shortfall=... commitEnergy=... sortieEnergy=...
// retreatEnergy=... plannedDrain=... outboundEnergy=... weaponEnergy=...
// returnEnergy=... targetHull=... targetShield=... shieldSupport=...".
// Position, lane, shield and armor print with three decimals; `lane` is the
// firing position (0,0 until one was found) and `ingress` says the bot heads
// for a firing position it has not reached. Energies are milli-units,
// distances world units, `plannedDrain` per tick. A record without a
// weighed budget (a disabled hangar is captured, not shot) prints its
// figures as 0 and feasible=false. `tick` is the match's tick.
std::string attack_line(const BotStructureAttackSnapshot& attack, const BotAttackSurroundings& around,
                        std::uint8_t player, std::uint64_t tick);

// The attack line of the bot in `slot`, its surroundings read from
// `runtime`: none without a structure attack record in `pilot`, without the
// slot's physical ship snapshot or its fleet entry, or when the target's
// shield support cannot be resolved (a socket beyond the network, a target
// that is neither a socket nor a hangar).
std::optional<std::string> bot_attack_line(const QorvRuntime& runtime, const BotPilotSnapshot& pilot,
                                           std::uint8_t slot, std::uint64_t tick);

}  // namespace qorv_runtime
