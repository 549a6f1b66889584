#pragma once
// The match rules record: every tunable number of the power-grid match in one
// fixed 240-byte little-endian record (sixty 32-bit words, some split into
// smaller fields). The runtime, the match, its network and its fleet each keep
// a copy; the weapon worlds and the bots read them through the match. Units:
// m = whole metres (planar), w = weapon-world units, milli = milli-units of
// energy or damage, permille of 1000, ticks = strategic ticks. The byte layout
// is described in docs/match-rules.md.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qorv_simulation {

inline constexpr std::size_t kMatchRulesBytes = 240;

// Index of the per-structure words (construction cost and time).
inline constexpr std::size_t kRelayRule = 0;
inline constexpr std::size_t kPowerCoreRule = 1;

// Field order follows the byte layout; each comment gives the offset.
struct MatchRules {
  std::uint32_t friendly_field_radius_metres = 480;       // 0: reach of a powered socket's friendly field
  std::uint32_t friendly_field_full_radius_metres = 240;  // 4: full strength inside this radius
  std::uint32_t friendly_field_peak_milli = 250;          // 8: milli per tick at full strength; per-socket service budget
  std::uint32_t emergency_supply_radius_metres = 180;     // 12: around an intact, powered own hangar root
  std::uint32_t emergency_supply_milli = 125;             // 16: least flow inside it; 0 switches it off
  std::uint32_t hostile_field_radius_metres = 960;        // 20: reach of an enemy structure's field and envelope
  std::uint32_t hostile_field_falloff_radius_metres = 420;  // 24: the hostile field grows inside it
  std::uint32_t hostile_field_base_milli = 75;            // 28: hostile drain within reach, milli per tick
  std::int32_t contested_drain_limit_milli = 50;          // 32: largest drain while contested; must be >= 0
  std::uint16_t contested_share_permille = 500;           // 36: friendly share kept when the friend is nearer; <= 1000
  std::uint8_t hostile_field_multiplier = 5;              // 38: field on top of a structure = base x multiplier
  std::uint8_t unused_39 = 0;                             // 39: carried, not read
  std::uint32_t designation_range_metres = 1200;          // 40: designating ship to designated socket
  std::uint32_t urgent_cut_squad_limit = 3;               // 44: low 8 bits: most bots on one urgent cut
  std::uint32_t max_energy_milli = 100000;                // 48: ship energy capacity and respawn energy
  std::uint32_t core_energy_milli = 60000;                // 52: energy filled before cells get a share
  std::uint32_t respawn_ticks = 120;                      // 56: respawn countdown after destruction
  std::uint32_t cell_charge_milli = 20000;                // 60: charge of a full ordnance cell
  std::uint32_t guided_launch_cost_milli = 8000;          // 64: reserved and spent per guided launch
  std::uint32_t decoy_flare_cost_milli = 5000;            // 68: energy per decoy flare
  std::uint32_t guided_commit_delay_ticks = 11;           // 72: reservation to earliest commit
  std::uint32_t guided_expiry_ticks = 30;                 // 76: reservation to expiry
  std::uint32_t guided_cadence_ticks = 32;                // 80: least time between committed guided launches
  std::uint16_t energy_share_permille = 600;              // 84: surplus share to energy when cells have room too
  std::uint16_t unread_86 = 3;                            // 86: carried, not read
  std::uint32_t lock_range_world = 900;                   // 88: guided-rocket lock range, w
  std::uint32_t speed_world_per_second = 320;             // 92: guided-rocket speed, w per s
  std::uint32_t guided_lifetime_ticks = 240;              // 96: guided-rocket lifetime
  std::uint32_t maximum_range_world = 2560;               // 100: guided-rocket range, w
  std::uint32_t maximum_turn_milliradians_per_second = 4000;  // 104: guided-rocket turn rate
  std::uint32_t decoy_flare_recovery_ticks = 120;         // 108: least time between decoy flares
  std::uint32_t decoy_flare_duration_ticks = 120;         // 112: flare lifetime
  std::uint32_t decoy_flare_rise_ticks = 12;              // 116: flare rise time; bots' flare reaction delay
  std::uint32_t decoy_flare_fade_ticks = 30;              // 120: flare fade time
  std::uint32_t decoy_flare_rise_height = 32;             // 124: flare rise height, w
  std::uint32_t decoy_flare_clearance_margin = 8;         // 128: added to the diversion clearance, w
  std::uint32_t decoy_reaction_margin_world = 240;        // 132: margin of the bots' flare reaction radius, w
  std::array<std::uint32_t, 2> construction_cost_milli{70000, 85000};  // 136, 140: relay, power core
  std::array<std::uint32_t, 2> construction_ticks{90, 150};            // 144, 148: relay, power core; never 0
  std::uint32_t relay_hull = 2500;                        // 152: relay hull, milli
  std::uint32_t relay_shield_capacity = 6000;             // 156: full relay shield, milli
  std::uint32_t shield_collapse_delay_ticks = 60;         // 160: recharge delay after the shield comes up or collapses
  std::uint32_t shield_damage_delay_ticks = 90;           // 164: recharge delay after shield damage
  std::uint32_t shield_recharge_per_tick = 20;            // 168: shield recharge, milli per tick
  std::uint32_t power_core_hull = 3750;                   // 172: power core hull, milli
  std::uint32_t hangar_integrity = 3000;                  // 176: hangar integrity at start and after a reclaim
  std::uint32_t socket_cooldown_ticks = 90;               // 180: no construction after a structure is destroyed
  std::uint32_t hangar_protection_ticks = 900;            // 184: hangars are protected before this match tick
  std::uint32_t socket_command_radius = 90;               // 188: ship to socket it builds on, m
  std::uint32_t defence_alert_radius_metres = 600;        // 192: an enemy this near makes a defence objective
  std::uint16_t relay_shield_margin_permille = 1080;      // 196: relay shield body relative to the deployment assembly
  std::uint16_t damage_warning_permille = 350;            // 198: hull-and-shield fraction at which a structure is in danger
  std::uint8_t hangar_defence_branches = 2;               // 200: relay neighbours each hangar root needs
  std::array<std::uint8_t, 3> unused_201{};               // 201: carried, not read
  std::uint32_t strategic_ticks_per_second = 30;          // 204: strategic tick rate; at most 60
  std::uint32_t match_duration_ticks = 9000;              // 208: match duration on a compact arena
  std::uint32_t compact_arena_radius_metres = 1800;       // 212: hangar roots nearer than this make an arena compact
  std::uint32_t extended_duration_factor = 2;             // 216: duration multiplier for other arenas
  std::uint32_t capture_radius = 90;                      // 220: capture range around a hangar root, m
  std::uint32_t capture_duration_ticks = 150;             // 224: capture time; never 0
  std::uint32_t structure_score_per_tick = 2;             // 228: score per held completed structure per tick
  std::uint32_t event_capacity = 512;                     // 232: capacity of the match event ring
  std::uint32_t structure_hit_damage = 100;               // 236: damage unit of hits on structures, milli

  bool operator==(const MatchRules&) const = default;
};

// The one default record of the system.
inline constexpr MatchRules kDefaultMatchRules{};

// The 240 little-endian bytes of `rules`, field by field at the offsets above.
std::array<std::uint8_t, kMatchRulesBytes> encode_match_rules(const MatchRules& rules);

// Reads a record back; every byte string of 240 bytes is a record (the unused
// bytes are carried), so decoding cannot fail.
MatchRules decode_match_rules(std::span<const std::uint8_t, kMatchRulesBytes> bytes);

}  // namespace qorv_simulation
