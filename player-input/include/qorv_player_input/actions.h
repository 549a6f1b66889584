#pragma once
// The vocabulary of player input: the 47 actions, the groups the settings
// pages show them in and the conflict classes inside which one key or control
// serves only one action. An action's index is its identity everywhere (the
// binding arrays, the action states and the stored profile line).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qorv_player_input {

inline constexpr std::size_t kActionCount = 47;

enum class QorvAction : std::uint8_t {
  MoveForward = 0, MoveReverse, StrafeLeft, StrafeRight, YawLeft, YawRight, VerticalThrust, Boost,
  PrimaryFire, GuidedOrdnance, CycleWarhead, AcquireTarget, PlaceRelay, CaptureHangar, CycleCamera,
  PreviousTarget, NextTarget, LobbyReady, ChangeTeam, MenuBack, UiUp, UiDown, UiLeft, UiRight, UiActivate,
  UiDelete, MusicPrevious, MusicNext, MusicReplay, MusicNowPlaying, ToggleRecording, ViewScoreboard, AimZoom,
  DesignateTower, AimCannonUp, AimCannonDown, DecoyFlare, ArchiveOrbitLeft, ArchiveOrbitRight, ArchiveOrbitUp,
  ArchiveOrbitDown, ArchiveZoomIn, ArchiveZoomOut, UiCancel, ArchiveCycleState, TogglePrimaryWeapon,
  DeployableRequest,
};

enum class ActionGroup : std::uint8_t { Flight = 0, Combat = 1, Tactical = 2, Lobby = 3, Interface = 4, Media = 5 };
inline constexpr std::size_t kActionGroupCount = 6;

enum class ConflictClass : std::uint8_t { Gameplay = 0, Lobby = 1, Interface = 2, Media = 3 };

constexpr std::size_t index(QorvAction action) { return static_cast<std::size_t>(action); }

// The action of index 0..46; any other index is no action.
constexpr std::optional<QorvAction> action_from_index(std::size_t i) {
  if (i >= kActionCount) return std::nullopt;
  return static_cast<QorvAction>(i);
}

// Every action in index order.
std::span<const QorvAction> all_actions();

// The enumerator name ("MoveForward"), also the diagnostic form.
std::string_view name(QorvAction action);
// The display label ("Move Forward").
std::string_view label(QorvAction action);
ActionGroup group(QorvAction action);
ConflictClass conflict_class(QorvAction action);
// "FLIGHT", "COMBAT", "TACTICAL", "LOBBY", "INTERFACE", "MEDIA".
std::string_view label(ActionGroup group);

// The six actions that must always keep a binding: MenuBack and the
// interface navigation with UiActivate (indices 19 to 24).
constexpr bool is_required(QorvAction action) {
  return index(action) >= index(QorvAction::MenuBack) && index(action) <= index(QorvAction::UiActivate);
}

// The 25 actions that fly the ship (0 to 16, 31 to 36, 45, 46).
constexpr bool is_pilot_action(QorvAction action) {
  const std::size_t i = index(action);
  return i <= 16 || (i >= 31 && i <= 36) || i == 45 || i == 46;
}

}  // namespace qorv_player_input
