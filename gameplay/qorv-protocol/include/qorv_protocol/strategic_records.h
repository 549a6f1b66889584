#pragma once
// The records of the strategic state (strategic_state.h): one per grid
// socket, hangar, ship, deployable and team designation. Plain values with
// public fields; each field's comment gives its wire key (strategic_codec.h),
// unit and range. Teams use the replicated numbering: 0 none, 1 A, 2 B.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_protocol/replicated_projectile.h"
#include "qorv_protocol/strategic_actor_id.h"
#include "qorv_protocol/strategic_state_value_error.h"

namespace qorv_protocol {

// One grid socket, index = topology socket index. The defaults are the
// all-zero socket.
struct StrategicSocketState {
  ReplicatedTeam owner = ReplicatedTeam::None;  // "so"
  // "ss": the structure standing on the socket: 0 none, 1 relay, 2 power core.
  std::uint8_t structure = 0;
  // "sc": construction progress in permille, 0..=1000; 1000 when complete.
  std::uint16_t construction_permille = 0;
  std::int32_t health = 0;  // "sh": structure health, >= 0; 0 without a standing structure
  bool powered = false;     // "sp"
  // "sd": construction cooldown, >= 0; no structure may be started while not 0.
  std::int32_t construction_cooldown = 0;
  // "se": the relay's shield is on (the network turns it on for a relay that
  // feeds a downstream socket).
  bool shield_active = false;
  // "sg": relay shield value, >= 0: while not 0 a hit only lowers the shield
  // (the excess is lost), never the relay's health.
  std::int32_t shield = 0;
  // "sr": shield break countdown in strategic ticks, >= 0: set when a hit
  // empties the shield; while not 0 the shield does not recover.
  std::int32_t shield_break_countdown = 0;
  // "sx": shield recovery delay in strategic ticks, >= 0: set by every hit on
  // the shield; the shield regenerates only while this and "sr" are 0.
  std::int32_t shield_recovery_delay = 0;
  // "su": the adjacent socket farther from the hangar root that this powered
  // relay feeds.
  std::optional<std::uint16_t> downstream;
  bool operator==(const StrategicSocketState&) const = default;
};

// One team's hangar.
struct StrategicHangarState {
  std::int32_t health = 0;                   // "hh", >= 0
  std::uint16_t capture_permille = 0;        // "hc": capture progress, 0..=1000
  ReplicatedTeam owner = ReplicatedTeam::A;  // "ho": A or B, never none
  // "ht": the team capturing the hangar now; none when nobody is.
  ReplicatedTeam capturing_team = ReplicatedTeam::None;
  bool operator==(const StrategicHangarState&) const = default;
};

// The status of the latest deployable request of the player bound to a ship.
// Kind 1: an accepted placement (first: the new deployable's id; second,
// when present: the deployable it replaced). Kind 2: an accepted withdrawal
// (first: the withdrawn deployable's id; no second). Kind 3 and above: a
// refused request, 3 plus the refusal code; no values.
struct StrategicDeployableRequest {
  std::int32_t revision = 1;  // the request's revision, >= 1
  std::uint8_t kind = 1;
  std::optional<std::int64_t> first;   // >= 1 when present
  std::optional<std::int64_t> second;  // >= 1 when present
  bool operator==(const StrategicDeployableRequest&) const = default;
};

// A ship's strategic record. The launch fields ("ci", "lp", "ls", "lr",
// "lc", "lx") are present together exactly while the ship holds a pending
// guided launch, and "fa" with "fx"; the constructor does not check that.
// Sequence numbers count from 1 and wrap to 1 after 2^63 - 1.
struct StrategicShip {
  StrategicActorId actor;                      // "a": a player identity, unique among the ships
  ReplicatedTeam team = ReplicatedTeam::None;  // "t": A or B
  std::int32_t x = 0;                          // "x": planar position, whole metres
  std::int32_t z = 0;                          // "z"
  std::int32_t energy = 0;                     // "e": milli-units, >= 0
  bool alive = false;                          // "l": in play
  // "r": strategic ticks until respawn, >= 0; counted down while the ship is
  // down and its team's hangar still has health.
  std::int32_t respawn_countdown = 0;
  // "oc": three ordnance cell charges, >= 0; a full cell feeds a guided
  // launch or a decoy flare, which empties it.
  std::array<std::int32_t, 3> ordnance_cells{};
  // "om": what the energy service gave at the last strategic tick: 0
  // nothing, 1 energy, 2 energy and cells, 3 cells only.
  std::uint8_t energy_service = 0;
  std::int32_t reserved_energy = 0;                              // "er": held for the pending launch, >= 0
  std::optional<std::uint8_t> reserved_cell;                     // "ci": the cell (0..=2) held for it
  std::optional<std::uint8_t> launch_payload;                    // "lp": its payload flag, 0..=1
  std::optional<std::int64_t> reservation_sequence;              // "ls"
  std::optional<std::int64_t> reservation_tick;                  // "lr": match tick it was reserved at
  std::optional<std::int64_t> commit_tick;                       // "lc": first tick it may launch
  std::optional<std::int64_t> expiry_tick;                       // "lx": tick from which it cannot
  std::optional<std::int64_t> last_reservation;                  // "ll": latest reservation's sequence
  std::optional<std::int64_t> last_launch_tick;                  // "lo": tick of the latest launch
  std::optional<std::int64_t> last_flare;                        // "fl": latest decoy flare's sequence
  std::optional<std::int64_t> last_flare_tick;                   // "fc": its tick; the cooldown runs from it
  std::optional<std::int64_t> flare_on_record;                   // "fa": the flare the fleet ship keeps
  std::optional<std::int64_t> flare_expiry;                      // "fx": tick that flare expires at
  std::optional<StrategicDeployableRequest> deployable_request;  // "dc"

  // The record unchanged, or the first failure of: team not A or B Team;
  // actor not a player identity Identity; energy service above 3 or launch
  // payload above 1 Enum; energy, respawn, reserved energy or a cell
  // negative Counter; one of the ten optional 64-bit values negative
  // Timeline; a request record with revision 0 Timeline, negative Counter, a
  // present value below 1 Timeline, or values against its kind's rule Enum.
  static std::expected<StrategicShip, StrategicStateValueError> try_new(const StrategicShip& ship);

  bool operator==(const StrategicShip&) const = default;
};

// A deployable turret; fields in the order of its wire array. The defaults
// are the filler of unused places (id 1, team A, empty operator).
struct StrategicDeployable {
  std::uint64_t id = 1;                     // 1..=2^63 - 1, unique among the deployables
  StrategicActorId operator_id;             // the player who placed it
  ReplicatedTeam team = ReplicatedTeam::A;  // A or B
  std::uint8_t configuration = 0;           // 0 cannon, 1 laser, 2 ballistic, 3 EMP
  std::array<std::int32_t, 3> position{};   // x, y, z in millimetres
  std::int32_t yaw = 0;                     // thousandths of a degree, -180000..=179999
  // The socket whose power serves it: served only while that socket is its
  // team's, powered, has health and is fully built.
  std::uint16_t supporting_node = 0;
  std::uint16_t efficiency = 0;  // permille of the socket's service that reaches it, 0..=1000
  std::uint8_t lifecycle = 0;    // 0 fabricating, 1 commissioning, 2 live, 3 down, 4 retired
  // 0 running; 1 paused for lack of power while fabricating or
  // commissioning; 2 held just short of becoming solid because a ship
  // occupies its footprint.
  std::uint8_t pause = 0;
  std::int32_t fabrication = 0;            // 0..=fabrication_required
  std::int32_t fabrication_required = 1;   // >= 1
  std::int32_t health = 0;                 // 0..=maximum_health
  std::int32_t maximum_health = 1;         // >= 1
  bool collision = false;                  // solid: ships collide with it
  std::int32_t commissioning = 0;          // >= 0
  std::int32_t charge = 0;                 // 0..=capacity
  std::int32_t capacity = 1;               // >= 1
  std::int32_t cadence = 0;                // >= 0
  std::optional<StrategicActorId> target;  // a player or a deployable
  std::int32_t aim_yaw = 0;                // thousandths of a degree, -180000..=179999
  std::int32_t aim_pitch = 0;              // thousandths of a degree, -90000..=90000
  std::uint64_t fire_sequence = 0;         // 0..=2^63 - 1
  std::int32_t cooldown = 0;               // >= 0

  // The record unchanged, or the first failure of: id 0 or above 2^63 - 1
  // Timeline; team not A or B Team; operator not a player, or a target that
  // names nothing, Identity; configuration above 3, lifecycle above 4, pause
  // above 2, efficiency above 1000, yaw or aim yaw outside
  // -180000..=179999, aim pitch outside -90000..=90000 Enum; fire sequence
  // above 2^63 - 1 Timeline; a negative count, fabrication above its
  // requirement, health above its maximum, charge above capacity, or a
  // requirement, maximum or capacity of 0 Counter.
  static std::expected<StrategicDeployable, StrategicStateValueError> try_new(const StrategicDeployable& deployable);

  bool operator==(const StrategicDeployable&) const = default;
};

// One team's current tactical target designation; a team without one has
// every field absent and tick 0.
struct StrategicDesignation {
  std::optional<std::uint32_t> revision;  // "dr": >= 1 when present
  std::int64_t tick = 0;                  // "di": match tick it was made at, >= 0
  // "dt": the designated socket (the match accepts only one of the other
  // team carrying a standing structure).
  std::optional<std::uint16_t> target_socket;
  std::optional<StrategicActorId> designator;  // "du": the player who made it
  bool operator==(const StrategicDesignation&) const = default;
};

}  // namespace qorv_protocol
