/*
 * Maps the lobby enums to their wire texts and back, and builds LobbyState values that keep the
 * roster rules. Both directions use the same name tables. The lobby codec relies on the names for
 * single fields and on try_new for the rules that join slots, teams and countdown.
 */
#include "qorv_protocol/lobby_state.h"

#include <algorithm>

#include "wire_names.h"

namespace qorv_protocol {

namespace {

// Each name sits at the numeric value of its enumerator, here and in the tables below. Reordering
// a table or its enum alone would change what is sent.
constexpr std::string_view kPhaseNames[] = {"lobby", "playing", "gameover", "deploying"};
constexpr std::string_view kIntermissionNames[] = {"autonomous", "waiting", "lock-in", "map-preparing", "forced-start"};
constexpr std::string_view kSideNames[] = {"normal", "swapped"};
constexpr std::string_view kControllerNames[] = {"bot", "human"};
constexpr std::string_view kTeamNames[] = {"none", "team-a", "team-b"};

// The table size is deduced from the array, so the bound follows the table. A value past the end
// gives an empty text instead of reading outside it, for example 2 in the two side names.
template <std::size_t N, typename Enum>
std::string_view name_of(const std::string_view (&names)[N], Enum value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view{};
}

}  // namespace

std::string_view wire_name(LobbyPhase phase) { return name_of(kPhaseNames, phase); }
std::string_view wire_name(IntermissionState state) { return name_of(kIntermissionNames, state); }
std::string_view wire_name(SideAssignment side) { return name_of(kSideNames, side); }
std::string_view wire_name(LobbyController controller) { return name_of(kControllerNames, controller); }
std::string_view lobby_team_name(ReplicatedTeam team) { return name_of(kTeamNames, team); }

std::optional<LobbyPhase> lobby_phase_from(std::string_view text) {
  return from_wire_name<LobbyPhase>(kPhaseNames, text);
}
std::optional<IntermissionState> intermission_state_from(std::string_view text) {
  return from_wire_name<IntermissionState>(kIntermissionNames, text);
}
std::optional<SideAssignment> side_assignment_from(std::string_view text) {
  return from_wire_name<SideAssignment>(kSideNames, text);
}
std::optional<LobbyController> lobby_controller_from(std::string_view text) {
  return from_wire_name<LobbyController>(kControllerNames, text);
}
std::optional<ReplicatedTeam> lobby_team_from(std::string_view text) {
  return from_wire_name<ReplicatedTeam>(kTeamNames, text);
}

std::string_view message(LobbyStateError error) {
  switch (error) {
    case LobbyStateError::RosterCapacity:
      return "lobby roster capacity is invalid";
    case LobbyStateError::Countdown:
      return "lobby countdown exceeds signed 32-bit range";
    case LobbyStateError::PlayerIds:
      return "lobby player ids are not contiguous and sorted";
    case LobbyStateError::SlotIdentity:
      return "lobby slot identity is invalid";
  }
  // Reached when the value matches no enumerator. Having no default case lets compilers warn when
  // a new enumerator lacks its text.
  return "lobby slot identity is invalid";
}

// Checks everything before a state is created, so a caller gets either a complete state or the
// first rule broken.
std::expected<LobbyState, LobbyStateError> LobbyState::try_new(std::span<const LobbySlot> slots,
                                                               std::int32_t countdown_millis,
                                                               const ProtocolText<128>& arena_id,
                                                               IntermissionState intermission, LobbyPhase phase,
                                                               const std::optional<Sha256Digest>& arena_gameplay_digest,
                                                               SideAssignment side) {
  // Two teams of equal size need an even count. Zero is even as well, so the lower bound of 2 is
  // what refuses an empty roster.
  if (slots.size() % 2 != 0 || slots.size() < 2 || slots.size() > kMaxSlots) {
    return std::unexpected(LobbyStateError::RosterCapacity);
  }
  // The decoder reinterprets an unsigned 32-bit number, so a countdown of 2^31 or more arrives
  // here as a negative one.
  if (countdown_millis < 0) return std::unexpected(LobbyStateError::Countdown);
  const std::size_t half = slots.size() / 2;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Matching each id to its index proves in one pass that ids are sorted, unique and without
    // gaps.
    if (slots[i].player_id != i) return std::unexpected(LobbyStateError::PlayerIds);
    // The first half belongs to team A and the rest to team B: with four slots, ids 0 and 1 are A,
    // 2 and 3 are B.
    const ReplicatedTeam expected = i < half ? ReplicatedTeam::A : ReplicatedTeam::B;
    if (slots[i].team != expected || slots[i].display_name.empty()) {
      return std::unexpected(LobbyStateError::SlotIdentity);
    }
  }
  LobbyState state(arena_id);
  // The copy has no bound of its own and relies on the kMaxSlots check above.
  std::ranges::copy(slots, state.slots_.begin());
  state.slot_count_ = static_cast<std::uint8_t>(slots.size());
  state.countdown_millis_ = countdown_millis;
  state.arena_gameplay_digest_ = arena_gameplay_digest;
  state.phase_ = phase;
  state.intermission_ = intermission;
  state.side_ = side;
  return state;
}

}  // namespace qorv_protocol
