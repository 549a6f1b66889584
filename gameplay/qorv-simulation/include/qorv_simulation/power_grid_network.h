#pragma once
// PowerGridNetwork: the changing state of the grid beside its fixed topology.
// Power flows from the two hangar roots through completed, intact structures
// of the same team along edges. After every change of structures the network
// is recomputed from scratch in a fixed order, so powered flags, live edges,
// distances and screening depend only on the state, never on the order of
// the changes. Shields, delays and cooldowns carry history.
//
// Every vector is reserved at creation, and a copy keeps its reservations:
// ticks, recomputation, damage and construction allocate nothing.
// Single-threaded, owned by the match.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/network_records.h"
#include "qorv_simulation/power_grid_topology.h"
#include "qorv_simulation/team.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_simulation {

// The hop distance of a socket that power did not reach.
inline constexpr std::uint32_t kUnreachedDistance = std::numeric_limits<std::uint32_t>::max();

// What one strategic tick produced; views valid until the next mutation.
struct NetworkTickResult {
  std::span<const ConstructionCompleted> completed{};
  std::span<const NetworkTransition> transitions{};
};

class PowerGridNetwork {
 public:
  // Takes the topology over, copies the rules, reserves every vector and
  // resets to `side`.
  PowerGridNetwork(PowerGridTopology topology, const MatchRules& rules, SideAssignment side);

  // Empties every socket and edge, sets up both hangars (roots owned by their
  // team and powered, integrity from the rules) and recomputes; the
  // transitions of that recomputation are discarded.
  void reset(SideAssignment side);

  // One strategic tick: shields recharge, constructions count down and
  // complete; recomputes when something completed.
  NetworkTickResult advance_tick();

  // Starts a structure of `kind` for `team` on an empty relay or utility
  // socket next to a powered socket of the team.
  std::expected<ConstructionStarted, NetworkMutationError> begin_construction(SocketIndex socket, Team team,
                                                                             PowerGridStructureKind kind);

  // Applies `damage` (milli) from `attacker`: a raised shield takes it alone,
  // else the hull; a hull brought to 0 destroys the structure and recomputes.
  std::expected<StructureDamage, NetworkMutationError> damage_structure(SocketIndex socket, Team attacker,
                                                                       std::uint32_t damage);

  // Recomputes powered sockets, live edges, hop distances and relay
  // screening; appends the shield transitions that screening changes cause.
  void recompute_network();

  // Sets the integrity of hangar 0 or 1 (hangar damage, a reclaim).
  void set_hangar_integrity(std::size_t hangar, std::uint32_t integrity);
  // Hands hangar 0 or 1 and its root socket to `team` and recomputes (a
  // completed capture).
  void transfer_hangar(std::size_t hangar, Team team);

  // The defence of hangar 0 or 1 at match tick `tick`.
  HangarDefence hangar_defence(std::size_t hangar, std::uint64_t tick) const;

  // The relay shield of `socket`; none beyond the socket count.
  std::optional<RelayShieldView> relay_shield(std::size_t socket) const;

  // Built-in verification scenarios only. Begins construction and completes
  // it at once; returns the socket's state.
  std::expected<SocketState, NetworkMutationError> stage_commissioned_structure_for_acceptance(
      SocketIndex socket, Team team, PowerGridStructureKind kind);
  // As above; with `damage_hull`, then strips any shield and brings the hull
  // down to `damage_warning_permille` of the kind's full hull, with hits from
  // the other team.
  std::expected<SocketState, NetworkMutationError> stage_damage_warning_for_acceptance(
      SocketIndex socket, Team team, PowerGridStructureKind kind, bool damage_hull);
  // Destroys a completed, owned structure with hits from the other team;
  // InvalidDamage unless the socket ends empty and cooling down.
  std::expected<void, NetworkMutationError> destroy_damage_warning_for_acceptance(SocketIndex socket);

  const PowerGridTopology& topology() const { return topology_; }
  const MatchRules& rules() const { return rules_; }
  SideAssignment side_assignment() const { return side_; }
  std::span<const SocketState> sockets() const { return sockets_; }
  // One flag per edge: 1 when the edge carries power.
  std::span<const std::uint8_t> live_edges() const { return live_edges_; }
  // One hop distance per socket from its team's root; kUnreachedDistance
  // when power did not reach it.
  std::span<const std::uint32_t> distances() const { return distances_; }
  // Index = topology hangar (0 = side A).
  const std::array<HangarRecord, 2>& hangars() const { return hangars_; }

 private:
  void push_transition(SocketIndex socket, NetworkTransitionKind kind);
  void enqueue(SocketIndex socket);
  void power_pass();
  void distance_pass();
  void screening_pass();
  std::optional<SocketIndex> screening_neighbour(SocketIndex socket) const;
  bool holds_operational_powered_relay(SocketIndex socket) const;

  PowerGridTopology topology_;
  MatchRules rules_;
  SideAssignment side_ = SideAssignment::Normal;
  std::vector<SocketState> sockets_;
  std::vector<std::uint8_t> live_edges_;
  std::vector<std::uint32_t> distances_;
  std::array<HangarRecord, 2> hangars_{};
  // Scratch lists at their fixed capacities (a copy keeps them reserved).
  veva_varu::BoundedVec<SocketIndex> queue_;
  veva_varu::BoundedVec<ConstructionCompleted> completed_;
  veva_varu::BoundedVec<NetworkTransition> transitions_;
};

}  // namespace qorv_simulation
