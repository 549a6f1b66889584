/*
 * Holds the fixed facts about each action in one compile-time table, indexed by the action's
 * number. Lookups read a row directly, and the default profile is built by walking the rows and
 * turning their key columns and control into bindings. Row order therefore matters beyond the
 * table itself: saved profiles store the row number, and code that tests ranges of actions, such
 * as the required run from MenuBack to UiActivate, depends on which rows are neighbours.
 */
#pragma once
// The action table: names, labels, groups, conflict classes and the
// compiled default bindings, one row per action in index order.
#include <array>
#include <cstdint>
#include <string_view>

#include "qorv_player_input/actions.h"
#include "qorv_player_input/bindings.h"

namespace qorv_player_input::detail {

// One action's row. The text columns view string literals, which live for the whole program, so
// views taken from a row never dangle.
struct ActionRow {
  std::string_view name;
  std::string_view label;
  ActionGroup group;
  ConflictClass conflict;
  // Signed so that a negative value can mean no key; default_key turns it into an empty optional.
  // Sixteen bits are needed because codes such as 340 do not fit in one byte.
  std::int16_t key1;  // -1: none
  std::int16_t key2;
  ControllerBinding control;
};

using G = ActionGroup;
using C = ConflictClass;
constexpr ControllerBinding kNone = ControllerBinding::unbound();
// These short forms keep a row on one line. neg and pos bind the two directions of an axis
// separately, so axis 0 gives StrafeLeft its negative half and StrafeRight its positive half.
constexpr ControllerBinding btn(std::uint8_t b) { return ControllerBinding::button(b); }
constexpr ControllerBinding neg(std::uint8_t a) { return ControllerBinding::axis_negative(a); }
constexpr ControllerBinding pos(std::uint8_t a) { return ControllerBinding::axis_positive(a); }

// The size is fixed by kActionCount: an extra row fails to compile, but a missing one is filled
// with empty text and zero keys. In these defaults a key or control repeats between conflict
// classes but not within one. Key 82, for example, serves GuidedOrdnance in Gameplay, LobbyReady
// in Lobby and ArchiveCycleState in Interface.
inline constexpr std::array<ActionRow, kActionCount> kActionTable = {{
    {"MoveForward", "Move Forward", G::Flight, C::Gameplay, 87, -1, neg(1)},
    {"MoveReverse", "Reverse", G::Flight, C::Gameplay, 83, -1, pos(1)},
    {"StrafeLeft", "Strafe Left", G::Flight, C::Gameplay, 65, -1, neg(0)},
    {"StrafeRight", "Strafe Right", G::Flight, C::Gameplay, 68, -1, pos(0)},
    {"YawLeft", "Yaw Left", G::Flight, C::Gameplay, 263, -1, neg(2)},
    {"YawRight", "Yaw Right", G::Flight, C::Gameplay, 262, -1, pos(2)},
    {"VerticalThrust", "Vertical Thrust", G::Flight, C::Gameplay, 265, -1, pos(4)},
    {"Boost", "Boost", G::Flight, C::Gameplay, 66, 340, btn(0)},
    {"PrimaryFire", "Primary Fire", G::Combat, C::Gameplay, 32, -1, pos(5)},
    {"GuidedOrdnance", "Guided Ordnance", G::Combat, C::Gameplay, 82, -1, btn(5)},
    {"CycleWarhead", "Cycle Warhead", G::Combat, C::Gameplay, 69, -1, btn(12)},
    {"AcquireTarget", "Acquire Target", G::Combat, C::Gameplay, 81, -1, btn(4)},
    {"PlaceRelay", "Place Relay", G::Tactical, C::Gameplay, 80, -1, btn(2)},
    {"CaptureHangar", "Capture Hangar", G::Tactical, C::Gameplay, -1, -1, kNone},
    {"CycleCamera", "Cycle Camera", G::Tactical, C::Gameplay, 86, -1, btn(10)},
    {"PreviousTarget", "Previous Target", G::Tactical, C::Gameplay, 91, -1, kNone},
    {"NextTarget", "Next Target", G::Tactical, C::Gameplay, 93, -1, kNone},
    {"LobbyReady", "Ready / Unready", G::Lobby, C::Lobby, 82, -1, btn(0)},
    {"ChangeTeam", "Change Team", G::Lobby, C::Lobby, 84, -1, btn(2)},
    {"MenuBack", "Menu / Back", G::Interface, C::Interface, 256, -1, btn(7)},
    {"UiUp", "Navigate Up", G::Interface, C::Interface, 265, 87, btn(11)},
    {"UiDown", "Navigate Down", G::Interface, C::Interface, 264, 83, btn(13)},
    {"UiLeft", "Navigate Left", G::Interface, C::Interface, 263, 65, btn(14)},
    {"UiRight", "Navigate Right", G::Interface, C::Interface, 262, 68, btn(12)},
    {"UiActivate", "Activate", G::Interface, C::Interface, 257, 335, btn(0)},
    {"UiDelete", "Delete / Clear", G::Interface, C::Interface, 259, 261, btn(2)},
    {"MusicPrevious", "Previous Music Track", G::Media, C::Media, 266, -1, kNone},
    {"MusicNext", "Next Music Track", G::Media, C::Media, 267, -1, kNone},
    {"MusicReplay", "Replay Music Track", G::Media, C::Media, 268, -1, kNone},
    {"MusicNowPlaying", "Show Now Playing", G::Media, C::Media, 77, -1, kNone},
    {"ToggleRecording", "Start / Stop Recording", G::Media, C::Media, 299, -1, kNone},
    {"ViewScoreboard", "View Scoreboard", G::Tactical, C::Gameplay, 258, -1, btn(11)},
    {"AimZoom", "Aim Zoom", G::Combat, C::Gameplay, 90, -1, btn(9)},
    {"DesignateTower", "Designate Tower", G::Tactical, C::Gameplay, 70, -1, btn(13)},
    {"AimCannonUp", "Aim Cannon Up", G::Combat, C::Gameplay, 73, -1, neg(3)},
    {"AimCannonDown", "Aim Cannon Down", G::Combat, C::Gameplay, 75, -1, pos(3)},
    {"DecoyFlare", "Decoy Flare", G::Combat, C::Gameplay, 67, -1, btn(1)},
    {"ArchiveOrbitLeft", "Archive Orbit Left", G::Interface, C::Interface, 74, -1, neg(2)},
    {"ArchiveOrbitRight", "Archive Orbit Right", G::Interface, C::Interface, 76, -1, pos(2)},
    {"ArchiveOrbitUp", "Archive Orbit Up", G::Interface, C::Interface, 73, -1, neg(3)},
    {"ArchiveOrbitDown", "Archive Orbit Down", G::Interface, C::Interface, 75, -1, pos(3)},
    {"ArchiveZoomIn", "Archive Zoom In", G::Interface, C::Interface, 61, 334, pos(5)},
    {"ArchiveZoomOut", "Archive Zoom Out", G::Interface, C::Interface, 45, 333, pos(4)},
    {"UiCancel", "Cancel / Back", G::Interface, C::Interface, -1, -1, btn(1)},
    {"ArchiveCycleState", "Archive Cycle Product State", G::Interface, C::Interface, 82, -1, btn(9)},
    {"TogglePrimaryWeapon", "Switch Plasma / Beam", G::Combat, C::Gameplay, 88, -1, btn(14)},
    {"DeployableRequest", "Deployable Request", G::Tactical, C::Gameplay, 71, -1, btn(3)},
}};

}  // namespace qorv_player_input::detail
