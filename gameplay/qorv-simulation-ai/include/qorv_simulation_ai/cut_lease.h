#pragma once
// CutLease: which enemy socket a team keeps cutting, how much damage it has
// dealt there, and which socket it has given up on for a while. The team
// director keeps a current and a pending lease; the revision counts changes
// so that stale damage observations can be told apart. Ticks are match
// (strategic) ticks; progress is in the structure's hull and shield units.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qorv_simulation/power_grid_objective.h"
#include "qorv_simulation/power_grid_topology.h"

namespace qorv_simulation_ai {

enum class CutLeaseErrorKind : std::uint8_t {
  SocketNotInMatch = 0,   // first: the socket
  StaleObservation = 1,   // first: observed, second: current
  CounterOverflow = 2,
};

struct CutLeaseError {
  CutLeaseErrorKind kind = CutLeaseErrorKind::CounterOverflow;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  bool operator==(const CutLeaseError&) const = default;
};

// e.g. "cut lease counter overflowed".
std::string message(const CutLeaseError& error);

// A socket given up on until a tick.
struct CutBan {
  std::uint64_t until_tick = 0;
  qorv_simulation::SocketIndex socket = 0;
  bool operator==(const CutBan&) const = default;
};

struct CutLease {
  std::optional<std::uint64_t> progress_tick{};  // tick of the last progress on the leased socket
  std::optional<CutBan> ban{};
  std::uint64_t progress = 0;        // damage dealt to the leased socket
  std::uint64_t switch_counter = 0;  // times the lease was given up
  std::uint64_t revision = 0;
  std::optional<qorv_simulation::SocketIndex> leased_socket{};
  bool confirmed = false;  // damage on it was observed

  // Every field but the revision.
  bool same_state(const CutLease& other) const;
  bool operator==(const CutLease&) const = default;

  // `next` with the revision of `previous`, raised by one when any other
  // field differs.
  static std::expected<CutLease, CutLeaseError> finish(CutLease next, const CutLease& previous);
};

// Whether the team could cut elsewhere: some non-urgent Cut on a socket
// other than `socket` whose structure is not under a shield. False for an
// empty roster or list.
bool alternate_cut_exists(std::span<const qorv_simulation::PowerGridObjective> objectives,
                          qorv_simulation::SocketIndex socket, std::size_t roster_count);

}  // namespace qorv_simulation_ai
