#pragma once
// GameFrontend: the title frontend's menu state machine. Once a frame the
// application core hands it the client's input; it changes its own state
// (screen, selection, status copy, typed text) and asks for at most one
// FrontendAction, which the application carries out. Drawing is separate
// (`publish`) and reads the same state.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_game_product/community/community_snapshot.h"
#include "qorv_game_product/frontend/official_ui.h"
#include "qorv_game_product/frontend/settings_menu.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_game_product/presentation_camera.h"
#include "qorv_host_api/gameplay_recording.h"
#include "qorv_host_api/graphics_settings.h"

namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_arena_data {
struct PreparedArenaData;
struct PreparedArena;
}
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_game_product {

class ClientApplication;
struct PlayerSettings;
namespace music {
struct MusicCommand;
}
namespace arena_owner {
struct GameArenaCandidate;
}
using arena_owner::GameArenaCandidate;

// Frontend screens: 0 title, 1 LAN directory, 2 direct endpoint, 3
// official, 4 settings, 5 systems archive, 6 live match, 7 in-match system
// menu.
namespace screen {
inline constexpr std::uint8_t kTitle = 0;
inline constexpr std::uint8_t kLanDirectory = 1;
inline constexpr std::uint8_t kDirectEndpoint = 2;
inline constexpr std::uint8_t kOfficial = 3;
inline constexpr std::uint8_t kSettings = 4;
inline constexpr std::uint8_t kSystemsArchive = 5;
inline constexpr std::uint8_t kLiveMatch = 6;
inline constexpr std::uint8_t kSystemMenu = 7;
}  // namespace screen

// The frontend's action tags.
namespace action {
inline constexpr std::uint8_t kStartLocalWar = 0;
inline constexpr std::uint8_t kHostLanWar = 1;
inline constexpr std::uint8_t kCycleArena = 2;
inline constexpr std::uint8_t kSearchLan = 3;
inline constexpr std::uint8_t kConnectTrusted = 4;
inline constexpr std::uint8_t kCommunityRequest = 5;
inline constexpr std::uint8_t kOpenSettings = 6;
inline constexpr std::uint8_t kSaveSettings = 7;
inline constexpr std::uint8_t kMusicCommand = 8;
inline constexpr std::uint8_t kToggleRecording = 9;
inline constexpr std::uint8_t kRecordingAction = 10;
inline constexpr std::uint8_t kGraphicsStep = 11;
inline constexpr std::uint8_t kCopyDiagnostics = 12;
inline constexpr std::uint8_t kCodeClipboard = 13;
inline constexpr std::uint8_t kCopyText = 14;
inline constexpr std::uint8_t kReturnToTitle = 15;
inline constexpr std::uint8_t kQuit = 16;
inline constexpr std::uint8_t kNone = 255;
}  // namespace action

// What the frontend asks of the application this frame: the tag (action::k*)
// and the payload fields its tag uses; the others keep their defaults.
struct FrontendAction {
  std::uint8_t tag = action::kNone;
  std::uint8_t team_size = 0;          // start local war, host LAN war
  std::int8_t direction = 0;           // cycle arena, graphics step: -1 or +1
  std::string host;                    // connect trusted: 1..63 bytes
  std::uint16_t port = 0;              // connect trusted
  std::uint8_t community_kind = 0;     // community request kind 0..13
  std::uint8_t community_flag = 0;     // community request kind 11
  // Community request kinds 1 and 5: the typed code; copy diagnostics and
  // copy text: the text.
  std::string text;
  std::uint8_t settings_origin = 0;    // open settings: 0 title, 1 system menu
  std::shared_ptr<const PlayerSettings> settings;      // save settings
  std::shared_ptr<const music::MusicCommand> music;    // music command
  std::uint8_t recording_action = 0;   // recording action 0..3
  std::uint8_t clipboard_operation = 0;  // code clipboard: 11 copy, 12 cut, 13 paste
};

// One server row of the LAN directory.
struct LanServerRow {
  std::string label;
  std::string host;  // at most 63 bytes
  std::uint16_t port = 0;
  friend bool operator==(const LanServerRow&, const LanServerRow&) = default;
};

// One arena of the map selector: its arena id and artifact digest.
struct FrontendArenaEntry {
  std::string display;  // the arena id
  std::array<std::uint8_t, 32> artifact_sha256{};
  friend bool operator==(const FrontendArenaEntry&, const FrontendArenaEntry&) = default;
};

// The built-in title scenario's hold on the title cinematic: its time
// scale, and `reduced` holds the camera on the first shot's end pose.
// `active` only while such a scenario runs.
struct TitleCinematicState {
  float time_scale = 1.0f;
  bool reduced = false;
  bool active = false;
};

// The title's looping camera sequence over the active arena (five shots:
// overview orbit, two fly-throughs, the showcase ship, a dark return).
struct TitleCinematic {
  // The arena the sequence was set up for, and the hold it ran under; a
  // change of either starts the sequence afresh.
  const void* bound_arena = nullptr;
  std::optional<TitleCinematicState> bound_override;
  std::uint8_t shot = 0;
  float shot_time = 0.0f;
  float loading_fade = 0.0f;
  float dwell_a = 0.0f;
  float dwell_b = 0.0f;
  // Bit 0 overview capture point passed, 1 overview capture requested, 2
  // hull capture point passed, 3 hull capture requested.
  std::uint8_t capture_flags = 0;
  std::uint8_t last_reported_kind = 255;
  struct ShotReport {
    std::uint8_t shot = 0;
    float lighting = 1.0f;
    float near_clip = 2.0f;
    std::uint8_t kind = 0;
    bool ship_shot = false;
  };
  std::optional<ShotReport> pending_report;
  // The showcase ship's place off the arena's edge, and whether the
  // current shot shows it.
  Vec3 ship_position{};
  bool ship_shot = false;
  float lighting = 1.0f;
};

// The shot kinds in loop order and their lengths in seconds.
inline constexpr std::array<std::uint8_t, 5> kTitleShotKinds = {3, 1, 2, 0, 4};
// Seconds of each shot kind (0 hull reveal, 1 and 2 fly-throughs, 3
// overview, 4 dark return).
inline constexpr std::array<float, 5> kTitleKindSeconds = {7.0f, 9.0f, 9.0f, 10.0f, 1.5f};

// The arena QUICK WAR would start: its display name, how many the map
// selector offers and which of them it is.
struct ArenaSelection {
  std::string name;
  std::size_t count = 0;
  std::size_t index = 0;
};

// Status colours.
namespace status_colour {
inline constexpr std::uint32_t kDanger = 0xFF5B6CFFu;
inline constexpr std::uint32_t kWarning = 0xFFBE4CFFu;
inline constexpr std::uint32_t kNormal = 0x5CE88FFFu;
}  // namespace status_colour

// The official screen's editor key kinds (Tab to Alt).
inline constexpr std::size_t kEditorKeyKinds = 23;

// The longest direct endpoint text, in characters.
inline constexpr std::size_t kEndpointCharacters = 260;
// The most LAN rows the directory lists.
inline constexpr std::size_t kMaxLanRows = 6;

// The frontend's map change: the arena it leaves, the one it asked for and
// the one prepared for it; state 0 when none is under way (0 idle, 1
// queued, 2 preparing, 3 committing, 4 activate, 5 activating, 6 fading
// back in).
struct ArenaTransition {
  std::uint8_t state = 0;
  bool preparation_started = false;
  float progress = 1.0f;  // 1 fully shown, 0 fully covered
  float dwell = 0.0f;     // seconds spent queued
  std::optional<std::string> origin;
  std::optional<std::string> target;
  std::optional<std::string> prepared;
  std::string label;
  // The carousel's held choice: whether the entry is among the frontend's
  // arenas, and its catalogue index. None: follow the active arena.
  std::optional<std::pair<bool, std::size_t>> selection;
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

class GameFrontend {
 public:
  GameFrontend() = default;
  GameFrontend(GameFrontend&&) = default;
  GameFrontend& operator=(GameFrontend&&) = default;
  virtual ~GameFrontend() = default;

  // Back to a new frontend: the title screen, nothing selected, the
  // official screen's document empty.
  virtual void reset() {
    state = State{};
    official_ = OfficialUi();
  }
  // One frame of the frontend: the action the application carries out, if
  // any. `arena` is the active arena (none while there is none); `delta`
  // the frame time in seconds.
  virtual std::optional<FrontendAction> update(ClientApplication& client, const GameArenaCandidate* arena,
                                               float delta);

  // The selected option of the current screen, activated.
  std::optional<FrontendAction> activate();
  // LEFT (-1) or RIGHT (+1) on the selected option.
  std::optional<FrontendAction> adjust_horizontal(std::int8_t direction);
  // The options of the current screen.
  std::size_t option_count() const;
  // The help line of the current screen.
  std::string_view help() const;
  // The colour of the status line (status_colour::k*).
  std::uint32_t status_color() const;
  // The arena QUICK WAR would start, given the active one.
  ArenaSelection arena_selection(const qorv_arena_data::PreparedArena* arena) const;
  // An event of the settings screen as an action, or a screen change.
  std::optional<FrontendAction> apply_settings_event(SettingsEvent event);
  // The title cinematic's step for one frame: `arena` the active arena.
  void advance_title_cinematic(const qorv_arena_data::PreparedArena* arena, float delta);
  // The lobby's snapshot of this frame: clears the typed code once the
  // player is linked or a party appears, shows its status on the official
  // screen and keeps the official selection within the options.
  virtual void synchronize_community(const CommunitySnapshot& snapshot);
  // The recorder's snapshot of this frame (or after a recording command),
  // `delta` the seconds since the last one: the saved-clip notice runs
  // down, and starts again for 5 s when a new clip was saved; the capture
  // status and the settings screen read the snapshot.
  virtual void accept_recording_snapshot(const qorv_host_api::GameplayRecordingSnapshot& snapshot, double delta);
  // On the title, the title cinematic's pending shot report as its
  // "[title-cinematic] shot=" line, taken once; none elsewhere.
  virtual std::optional<std::string> take_title_acceptance_shot_log();
  // On the title, one capture request of the title cinematic as its
  // "[title-cinematic] capture=" line, the overview's first; the request is
  // cleared. None elsewhere or without a request.
  virtual std::optional<std::string> take_title_acceptance_capture_log();
  // Quick play stopped for `reason`: the official screen shows how to
  // recover, with `diagnostics` to copy.
  virtual void enter_quick_play_recovery(std::string_view reason, std::string_view diagnostics);
  // The capture panel follows the player's recording settings: the
  // recording indicator, the game audio flag and the start / stop key (the
  // primary key bound to ToggleRecording, else its second one).
  void accept_capture_settings(const PlayerSettings& settings);
  // The host's graphics record (none: the host offers none), for the
  // settings screen's graphics page.
  void accept_graphics_settings(const std::optional<qorv_host_api::GraphicsSettings>& graphics);
  // The scripted start-up's settings page: the screen shows page `page`
  // (SettingsPage) of the settings menu as it stands, with its entry notice.
  virtual void open_settings(std::uint8_t page);
  // Opens the settings screen on the hub with a working copy of `settings`,
  // not armed until every menu key is let go (origin 0 from the title, 1
  // from the in-match system menu).
  virtual void open_settings(const PlayerSettings& settings, ClientApplication& client, std::uint8_t origin);
  // No map change under way, starting from `arena_id` (none: no arena).
  virtual void reset_arena_transition(std::optional<std::string_view> arena_id) {
    state.arena_transition = ArenaTransition{};
    if (arena_id) state.arena_transition.origin = std::string(*arena_id);
  }
  // The map change failed: no target nor prepared arena, idle, the current
  // map kept, and the failure copy shown.
  virtual void fail_arena_transition() {
    auto& t = state.arena_transition;
    t.target.reset();
    t.prepared.reset();
    t.state = 0;
    t.preparation_started = false;
    t.selection.reset();
    t.label = "MAP CHANGE FAILED // CURRENT MAP RETAINED";
    state.status_copy = t.label;
  }
  // The outcome of a clipboard write for the official screen's notice.
  virtual void clipboard_feedback(bool copied);
  // Shows the official screen's code entry for the visual scenarios: the
  // party invite code when `party_entry`, else the device link code.
  void configure_code_entry_fixture(bool party_entry);
  // The official screen's options of the current state with the labels of
  // the frontend's option list.
  std::vector<std::pair<OfficialOption, std::string>> official_options() const;
  // The selected official option, activated; none past the last one.
  std::optional<FrontendAction> activate_official();
  // Whether a pasted text holds only the code's characters (2..9, A..Z);
  // the empty text passes.
  static bool community_clipboard(std::string_view text);
  // The official screen's document.
  OfficialUi& official_ui() { return official_; }
  const OfficialUi& official_ui() const { return official_; }
  // On the settings screen, the line that says it opened and on which page
  // ("[graphics-settings] opened ..." on the graphics page, else
  // "[player-settings] opened ..."); none on any other screen.
  virtual std::optional<std::string> settings_acceptance_opened_log();
  // Draws the current screen (the live match's is empty) into the draft's
  // interface, with the local player's ship when the client holds one; an
  // error code when a push was refused (the drawing stops there).
  virtual std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft& draft,
                                                     const ClientApplication* client,
                                                     const vevo_daza_dove::PreparedShip* ship,
                                                     const qorv_arena_data::PreparedArena& arena) const;

  struct State {
    std::uint8_t screen = screen::kTitle;
    // The selected option of the title, LAN, direct endpoint, official and
    // system menu screens.
    std::size_t selected = 0;
    // The status line under the options.
    std::string status_copy = "SELECT A DEPLOYMENT MODE";
    // The connection notice, shown while set (for instance while a secure
    // connection is prepared).
    std::optional<std::string> status_text;
    // Players per team of QUICK WAR and HOST LAN WAR, 1..12.
    std::uint8_t team_size = 6;
    // The client holds a local launch with an admitted arena.
    bool local_play_available = false;
    // The title environment is resident (the application sets it each
    // frame); while false the title shows "LOADING ENVIRONMENT".
    bool title_resident = true;
    std::vector<LanServerRow> lan_rows;
    std::uint8_t settings_origin = 0;
    std::string direct_endpoint_text = "127.0.0.1:47070";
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
    // unbound) and the bytes recorded.
    std::uint8_t capture_kind = capture::kUnavailable;
    float capture_notice = 0.0f;
    bool capture_indicator = false;
    double capture_elapsed = 0.0;
    std::optional<std::uint16_t> capture_key = capture::kDefaultKey;
    std::uint64_t capture_bytes = 0;
    SystemsArchive archive;
    // The built-in title scenario's hold, when one runs.
    TitleCinematicState title_cinematic;
    TitleCinematic cinematic;
    // The title cinematic's camera of this frame, when it holds one, and
    // the title's light level (0.035..1).
    std::optional<Camera> title_camera;
    std::optional<float> title_light;
    std::optional<std::uint8_t> community_visual_state;
    std::optional<std::uint8_t> code_entry_fixture;
    std::string status_message;
    // Why quick play stopped, while its recovery is shown.
    std::optional<QuickPlayRecoverySurface> recovery;
    // The code last checked on the official screen (8 bytes when set).
    std::string typed_code;
    // The lobby's last snapshot; none until the first is handed in.
    std::optional<CommunitySnapshot> community;
    // The official screen's editor keys held last frame (one per editor
    // key kind), so that a key acts once per press.
    std::array<bool, kEditorKeyKinds> editor_keys{};
    // The map selector's arenas, in catalogue order; the held choice is the
    // transition's selection.
    std::vector<FrontendArenaEntry> arenas;
    ArenaTransition arena_transition;
    // The settings screen.
    PlayerSettingsMenu settings_menu;
  };
  State state;

 private:
  // The official screen's document; drawing takes it for the time it
  // publishes, and a second taking is a programming error.
  mutable OfficialUi official_;
  mutable bool official_taken_ = false;
  // The events of one official frame, kept to be reused.
  std::vector<OfficialEvent> official_events_;
  std::optional<FrontendAction> update_official(ClientApplication& client);
  std::optional<FrontendAction> official_effect(OfficialMessage message);
  std::expected<void, std::uint32_t> publish_official(qorv_presentation::PresentationDraft& draft) const;
  std::optional<FrontendAction> pointer_step(ClientApplication& client);
  // The systems archive's frame after the back keys: its keys, orbit,
  // clock and buttons; false when its back button was clicked.
  bool update_archive(ClientApplication& client, float delta);
  std::optional<FrontendAction> navigation_step(ClientApplication& client);
  void rebuild_lan_rows(ClientApplication& client);
  void type_endpoint(ClientApplication& client);
  void close_settings();
  void show_title(std::size_t selected);
};

// Draws the showcase ship (hull, and its cannon when the ship data names
// one) at `position`; refuses a ship other than "re-d2-erozivadev", drawing
// nothing. An error code when the draft refused a push.
std::expected<void, std::uint32_t> publish_title_ship(qorv_presentation::PresentationDraft& draft,
                                                      const vevo_daza_dove::PreparedShip& ship, const Vec3& position,
                                                      bool visible);

}  // namespace qorv_game_product
