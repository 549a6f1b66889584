#pragma once
// Teams and hangar sides of the power-grid match. Hangars are addressed by
// their physical side; which team holds which side is the side assignment.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorv_simulation {

// One byte: 0 team A, 1 team B; 2 stands for no team (neutral) wherever a
// team is optional (a socket's owner, an event's team).
enum class Team : std::uint8_t { A = 0, B = 1, None = 2 };

// The opposing team; None has no opponent and stays None.
constexpr Team opponent(Team team) {
  switch (team) {
    case Team::A: return Team::B;
    case Team::B: return Team::A;
    default: return Team::None;
  }
}

// The hangar side of the arena (0 A, 1 B), printed as its letter.
enum class PhysicalSide : std::uint8_t { A = 0, B = 1 };

// "A" or "B".
std::string_view side_letter(PhysicalSide side);

// Which team holds the side-A hangar: Normal gives it to team A, Swapped to
// team B; the side-B hangar goes to the other team.
enum class SideAssignment : std::uint8_t { Normal = 0, Swapped = 1 };

// The team holding the hangar of topology index `hangar` (0 = side A, 1 = side B).
constexpr Team hangar_team(SideAssignment assignment, std::size_t hangar) {
  const unsigned bit = (assignment == SideAssignment::Swapped ? 1u : 0u) ^ (hangar == 0 ? 0u : 1u);
  return bit == 0 ? Team::A : Team::B;
}

}  // namespace qorv_simulation
