#pragma once
// GameFrontend: the title frontend's state that the application core writes
// and reads. The screens' drawing, navigation and actions belong to the
// frontend itself; this null keeps what it is told and answers it back, and
// its update yields no action.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_game_product/presentation_camera.h"
#include "qorv_host_api/gameplay_recording.h"
#include "qorv_host_api/graphics_settings.h"

namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_game_product {

class ClientApplication;
namespace arena_owner {
struct GameArenaCandidate;
}
using arena_owner::GameArenaCandidate;

// Frontend screens: 0 title, 2 direct endpoint, 3 official, 4 settings, 5
// systems archive, 6 live match.
namespace screen {
inline constexpr std::uint8_t kTitle = 0;
inline constexpr std::uint8_t kDirectEndpoint = 2;
inline constexpr std::uint8_t kOfficial = 3;
inline constexpr std::uint8_t kSettings = 4;
inline constexpr std::uint8_t kSystemsArchive = 5;
inline constexpr std::uint8_t kLiveMatch = 6;
}  // namespace screen

// The tag byte 0 to 16 of a frontend action; its payload is the frontend's.
struct FrontendAction {
  std::uint8_t tag = 255;
};

// One arena of the map selector: its display text and artifact digest.
struct FrontendArenaEntry {
  std::string display;
  std::array<std::uint8_t, 32> artifact_sha256{};
  friend bool operator==(const FrontendArenaEntry&, const FrontendArenaEntry&) = default;
};

// How the archive frames the entry it shows for the selected subject.
struct ArchiveFraming {
  std::string entry;  // the entry's id ("plasma-cannon-left")
  // The point the orbit turns around, resolved by the archive from its ship;
  // the origin while it holds no archive ship.
  Vec3 anchor{};
  float subject_distance = 10.0f;  // metres
  float yaw = 0.0f;                // radians, added to the orbit's
  float pitch = 0.0f;
  float scale = 1.0f;
  bool compact = false;  // shown small, without the sideways shift
};

// The systems archive's selection and orbit.
struct SystemsArchiveState {
  std::uint8_t subject = 0;
  std::uint8_t focus = 0;
  std::uint8_t state = 0;
  bool clean_capture = false;
  float orbit_zoom = 1.0f;
  float orbit_yaw = 0.0f;  // radians
  float orbit_pitch = 0.0f;
  // The archive's category of the selected subject.
  std::string category;
  ArchiveFraming framing;
};

struct TitleCinematicState {
  float time_scale = 1.0f;
  bool reduced = false;
};

// The frontend's map change: the arena it leaves, the one it asked for and
// the one prepared for it; state 0 when none is under way.
struct ArenaTransition {
  std::uint8_t state = 0;
  std::optional<std::string> origin;
  std::optional<std::string> target;
  std::optional<std::string> prepared;
};

// The gameplay-capture status the frontend keeps for the capture panel:
// 0 unavailable, 1 clip saved, 2 preparing, 3 recording, 4 finalizing, 5
// failed (the recorder's states; the panel never shows 0).
namespace capture {
inline constexpr std::uint8_t kUnavailable = 0;
inline constexpr std::uint8_t kClipSaved = 1;
inline constexpr std::uint8_t kPreparing = 2;
inline constexpr std::uint8_t kRecording = 3;
inline constexpr std::uint8_t kFinalizing = 4;
inline constexpr std::uint8_t kFailed = 5;
// F10, the default binding of start / stop recording.
inline constexpr std::uint16_t kDefaultKey = 299;
}  // namespace capture

// What the community lobby shows the frontend.
struct CommunitySnapshot {
  bool http_supported = false;
  bool linked = false;
};

class GameFrontend {
 public:
  virtual ~GameFrontend() = default;

  // Back to a new frontend: the title screen, nothing selected.
  virtual void reset() { state = State{}; }
  virtual std::optional<FrontendAction> update(ClientApplication&, const GameArenaCandidate*) { return std::nullopt; }
  virtual void synchronize_community(const CommunitySnapshot& snapshot) { state.community = snapshot; }
  virtual void accept_recording_snapshot(const qorv_host_api::GameplayRecordingSnapshot&, double) {}
  // The pending title verification lines, taken once.
  virtual std::optional<std::string> take_title_shot_log() { return std::nullopt; }
  virtual std::optional<std::string> take_title_capture_log() { return std::nullopt; }
  virtual void enter_quick_play_recovery(std::string_view code, std::string_view detail) {
    state.recovery_code = std::string(code);
    state.recovery_detail = std::string(detail);
  }
  virtual void open_settings(std::uint8_t page) {
    state.screen = screen::kSettings;
    state.settings_page = page;
  }
  // No map change under way, starting from `arena_id` (none: no arena).
  virtual void reset_arena_transition(std::optional<std::string_view> arena_id) {
    state.arena_transition = ArenaTransition{};
    if (arena_id) state.arena_transition.origin = std::string(*arena_id);
  }
  // The settings verification's opened line, when its scenario asks for one.
  virtual std::optional<std::string> settings_acceptance_opened_log() { return std::nullopt; }
  // Draws the current screen (never the live match's) into the draft's
  // interface, with the local player's ship when the client holds one; an
  // error code when a push was refused. This null draws nothing.
  virtual std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft&, const ClientApplication*,
                                                     const vevo_daza_dove::PreparedShip*,
                                                     const qorv_arena_data::PreparedArenaData&) const {
    return {};
  }

  struct State {
    std::uint8_t screen = screen::kTitle;
    std::string status_copy;
    std::optional<std::string> status_text;
    std::string direct_endpoint_text;
    // The track now playing (catalogue index, play position and duration as
    // float bits; zeros when nothing plays) and whether its notice shows (1
    // shows, 0 hidden, 255 nothing plays).
    std::array<std::uint32_t, 3> now_playing{};
    std::uint8_t now_playing_notice = 255;
    std::uint8_t settings_page = 0;
    std::optional<qorv_host_api::GraphicsSettings> graphics;
    // The recorder's latest snapshot, as accepted.
    std::optional<qorv_host_api::GameplayRecordingSnapshot> recording;
    // The gameplay-capture status (capture::k*), the seconds the saved-clip
    // notice still shows, whether the recording indicator is on, the
    // current clip's seconds, the start / stop key (GLFW key code; none:
    // unbound), the bytes recorded and whether game audio is recorded.
    std::uint8_t capture_kind = capture::kUnavailable;
    float capture_notice = 0.0f;
    bool capture_indicator = false;
    double capture_elapsed = 0.0;
    std::optional<std::uint16_t> capture_key = capture::kDefaultKey;
    std::uint64_t capture_bytes = 0;
    bool capture_game_audio = true;
    SystemsArchiveState archive;
    TitleCinematicState title_cinematic;
    // The title cinematic's camera of this frame, when it holds one.
    std::optional<Camera> title_camera;
    std::optional<std::uint8_t> community_visual_state;
    std::optional<std::uint8_t> code_entry_fixture;
    std::string status_message;
    std::string recovery_code;
    std::string recovery_detail;
    CommunitySnapshot community;
    // The map selector's arenas, in catalogue order, and the selected one.
    std::vector<FrontendArenaEntry> arenas;
    std::size_t selected_arena = 0;
    ArenaTransition arena_transition;
  };
  State state;
};

}  // namespace qorv_game_product
