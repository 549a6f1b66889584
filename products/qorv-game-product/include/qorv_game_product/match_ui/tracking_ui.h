#pragma once
// TrackingUi: the live match interface's model of everything tied to the
// world or to events rather than to a fixed panel: the timed notification
// stack, the launch-bay status, the elimination message, hangar-core and
// relay-request feedback, the control hints line, and the world-anchored
// results (target marker, cannon sight, minimap with the radar and minimap
// contacts, objective marker, teammate labels).
//
// The session glue calls `update` once per frame of a live match view with
// a `TrackingInput` and `deactivate` when the view ends; `MatchUi::publish`
// draws the record through `publish`; the cockpit instruments read the
// radar contacts and the minimap.
//
// Coordinates on screen are interface canvas pixels; world positions are
// metres (y up, the ground plane is x and z).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_game_product/match_ui/input_copy.h"
#include "qorv_game_product/match_ui/primitives.h"
#include "qorv_host_api/input_values.h"
#include "qorv_presentation/asset_locator.h"

namespace qorv_presentation {
class PresentationDraft;
class UiPaintList;
}  // namespace qorv_presentation
namespace qorv_protocol {
class StrategicState;
struct StrategicSocketState;
}  // namespace qorv_protocol
namespace qorv_arena_data {
struct PreparedArena;
struct PreparedArenaData;
}  // namespace qorv_arena_data
namespace qorv_simulation {
enum class MatchCommandRejectionKind : std::uint8_t;
}
namespace qorv_player_input {
struct InputBindingProfile;
}

namespace qorv_game_product {
class MatchUi;
}

namespace qorv_game_product::match_ui {

struct LobbyView;
class TrackingUi;

namespace tracking {

inline constexpr std::size_t kMaxShips = 24;
inline constexpr std::size_t kMaxNotifications = 8;
// Notification texts keep at most this many characters (scalar values).
inline constexpr std::size_t kNotificationCharacters = 256;
inline constexpr float kNotificationSeconds = 5.0f;
inline constexpr float kEliminationSecondsCap = 60.0f;
// Periods of the teammate-label refresh and of the structure scan.
inline constexpr float kTeammateRefreshSeconds = 0.1f;
inline constexpr float kObjectiveScanSeconds = 0.15f;

// Ship presence kinds.
inline constexpr std::uint8_t kShipAbsent = 0;
inline constexpr std::uint8_t kShipPresent = 1;

// One ship as the live play presents it.
struct ShipEntry {
  std::uint8_t presence = kShipAbsent;
  std::uint8_t slot = 0;  // player slot 0..23
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  // Orientation quaternion, w first.
  float qw = 1.0f;
  float qx = 0.0f;
  float qy = 0.0f;
  float qz = 0.0f;
  float hull = 0.0f;          // 100 full; above 0 alive
  float cannon_pitch = 0.0f;  // radians
  std::uint8_t active = 0;
  std::uint8_t materialization_queued = 0;  // waiting for a clear launch bay
  std::uint8_t materializing = 0;
  std::uint16_t materialization_ticks = 0;  // elapsed, 60 per second
  bool operator==(const ShipEntry&) const = default;
};

// The frame's presented ships; `count` above 24 is a broken invariant.
struct ShipList {
  std::array<ShipEntry, kMaxShips> entries{};
  std::uint8_t count = 0;
  std::span<const ShipEntry> view() const { return {entries.data(), count < kMaxShips ? count : kMaxShips}; }
  // The first entry of `slot`, or null.
  const ShipEntry* find(std::uint8_t slot) const;
  bool operator==(const ShipList&) const = default;
};

struct Notification {
  std::string text;  // at most 256 characters
  float remaining = kNotificationSeconds;
  bool operator==(const Notification&) const = default;
};

// A teammate's name label.
struct TeammateHud {
  std::string label;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 22;
  std::uint8_t slot = 0;
  bool operator==(const TeammateHud&) const = default;
};

struct TargetMarker {
  std::string label;  // "LOCK NAME 120M"
  // The bracket; zeroed when the target is off screen.
  std::int32_t bracket_x = 0;
  std::int32_t bracket_y = 0;
  std::int32_t bracket_width = 0;
  std::int32_t bracket_height = 0;
  // The label box, 300 by 36.
  std::int32_t label_x = 0;
  std::int32_t label_y = 0;
  std::int32_t label_width = 300;
  std::int32_t label_height = 36;
  // "<" or ">", only while the target is off screen.
  std::optional<std::string> edge_arrow;
  float outline_width = 0.0f;  // min(half size, 2)
  float hull_fraction = 0.0f;  // min(hull / 100, 1)
  bool operator==(const TargetMarker&) const = default;
};

struct CannonSight {
  std::string text;  // "GUN +2.5 DEG"
  std::int32_t x = 0;
  std::int32_t y = 0;
  float elevation = 0.5f;  // 0..1
  std::uint8_t optical_zoom = 0;
  bool operator==(const CannonSight&) const = default;
};

// The minimap of the frame: a 112-pixel window of the 300 x 180 map image
// shown at twice its size on a 224-pixel disc.
struct Minimap {
  std::string grid_reference;  // "C4"
  qorv_presentation::AssetLocator image;
  // The window origin as fractions of the image.
  float origin_u = 0.0f;
  float origin_v = 0.0f;
  // The own marker in the 224-pixel display.
  float own_x = 0.0f;
  float own_y = 0.0f;
  // The tracked target in the display, when it is on the map.
  bool target_on_map = false;
  float target_x = 0.0f;
  float target_y = 0.0f;
  // The tracked target's cockpit radar point, when there is one.
  std::optional<std::array<std::int32_t, 2>> target_radar;
  float heading = 0.0f;  // radians; 0 up the map, positive clockwise
  bool operator==(const Minimap&) const = default;
};

// Contact kinds.
inline constexpr std::uint8_t kHostileContact = 0;
inline constexpr std::uint8_t kFriendlyContact = 1;
inline constexpr std::uint8_t kNoContact = 2;

// A radar (224-pixel, centre (112, 112), forward up) or minimap (display)
// position of one player slot.
struct RadarContact {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint8_t kind = kNoContact;
  bool operator==(const RadarContact&) const = default;
};
using Contacts = std::array<RadarContact, kMaxShips>;

struct ObjectiveMarker {
  std::string label;
  std::string status;
  bool shield_bar = false;
  float shield_fraction = 0.0f;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 300;
  std::int32_t height = 108;
  float hull_fraction = 0.0f;
  bool operator==(const ObjectiveMarker&) const = default;
};

// A canvas area teammate labels keep clear of.
struct FloatBounds {
  float min_x = 0.0f;
  float min_y = 0.0f;
  float max_x = 0.0f;
  float max_y = 0.0f;
  bool operator==(const FloatBounds&) const = default;
};

// The outcome of the latest relay request.
enum class RelayOutcome : std::uint8_t {
  Pending = 0,
  Accepted = 1,
  NoBuildableRelay = 2,
  Rejected = 3,  // with a rejection kind
};
struct RelayRequestOutcome {
  RelayOutcome outcome = RelayOutcome::Pending;
  qorv_simulation::MatchCommandRejectionKind rejection{};  // Rejected only
  bool operator==(const RelayRequestOutcome&) const = default;
};

// What the session glue keeps of the pilot's relay requests between
// frames: the control as last sent, the requests sent, whether the latest
// waits for its answer, and the latest answer the match gave while watched
// with the attempt count it came with.
struct RelayRequestWatch {
  bool control_held = false;
  std::uint64_t requests = 0;  // saturating
  bool awaiting = false;
  std::optional<std::uint64_t> seen_attempts;
  std::optional<RelayRequestOutcome> answer;
  std::uint64_t answer_attempts = 0;
};

// One pending elimination as the client keeps it.
struct EliminationNotice {
  std::uint8_t victim_slot = 0;
  std::optional<std::uint8_t> eliminator_slot;
  std::string eliminator_name;  // display name, at most 64 bytes
  std::string feed_line;        // the feed's line, at most 192 bytes
};

// The client's ring of pending eliminations: `unread` events from `head`.
// The tracking update takes them all, stopping early at an empty slot, and
// sets `head` and `unread` to 0.
struct EliminationRing {
  static constexpr std::size_t kCapacity = 32;
  std::array<std::optional<EliminationNotice>, kCapacity> events{};
  std::size_t head = 0;
  std::size_t unread = 0;
  // Adds an event after the unread ones; a full ring drops its oldest.
  void push(EliminationNotice notice);
};

// The client's cannon presentation rig for the local ship's cannon pitch:
// muzzle point and aim direction in the ship's frame, pitch and its limits
// in radians.
struct CannonRig {
  std::array<float, 3> muzzle{};
  std::array<float, 3> aim{0.0f, 0.0f, 1.0f};
  float pitch = 0.0f;
  float pitch_min = 0.0f;
  float pitch_max = 0.0f;
};

// Active device styles of the control hints (ActionPrompt's).
inline constexpr std::uint8_t kKeyboardDevice = ActionPrompt::kKeyboardStyle;

// Teammate labels placed in one frame, at most.
inline constexpr std::size_t kMaxTeammateLabels = 4;

// Text buffers the update keeps between frames: the world-anchored results
// are rebuilt every frame, and their texts are written into these buffers
// (handed to the results and taken back when the results are dropped), so a
// warm frame allocates nothing.
struct TextScratch {
  std::string target_label;
  std::string sight_text;
  std::string grid_reference;
  std::string objective_label;
  std::string objective_status;
  std::array<std::string, kMaxTeammateLabels> teammate_labels;
  std::string telemetry_labels;
  std::string telemetry_summary;
};

}  // namespace tracking

// What one frame of the live view hands the tracking. Pointers are null
// when the frame lacks the record; they need only outlive the `update` call.
struct TrackingInput {
  // The frame's presented ships, else the client's cached copy.
  const tracking::ShipList* ships = nullptr;
  const tracking::ShipList* cached_ships = nullptr;
  // The latest relay request: its outcome and the identity of the request.
  std::optional<tracking::RelayRequestOutcome> relay_outcome;
  std::optional<std::uint64_t> relay_request_identity;
  // The camera surface of the live camera (current_camera_surface).
  std::optional<qorv_host_api::PresentationSurfaceSnapshot> camera_surface;
  // The client's pending eliminations, taken by the update.
  tracking::EliminationRing* eliminations = nullptr;
  // The client's cannon rig at the local ship's cannon pitch.
  std::optional<tracking::CannonRig> cannon_rig;
  // The client's aim-zoom state and whether it has a cockpit view of the
  // local ship.
  bool aim_zoom = false;
  bool cockpit_view = false;
  // The player's bindings (null: the compiled defaults) and the active
  // device's style (ActionPrompt::kKeyboardStyle for the keyboard).
  const qorv_player_input::InputBindingProfile* bindings = nullptr;
  std::uint8_t device_style = ActionPrompt::kKeyboardStyle;
  const LobbyView* lobby = nullptr;
  const qorv_protocol::StrategicState* strategic = nullptr;
  const qorv_arena_data::PreparedArena* arena = nullptr;
  std::uint32_t canvas_width = kCanvasWidth;
  std::uint32_t canvas_height = kCanvasHeight;
  float delta = 0.0f;  // seconds
  // 0 player, 1 close chase, 2 target, 3 tactical, 4 cockpit, 5 observer,
  // 6 replay.
  std::uint8_t camera_mode = 0;
  bool local_known = false;
  std::uint8_t local_slot = 0;
  bool target_acquired = false;
  std::uint8_t target_slot = 0;
  bool zoom = false;
  bool minimap_wanted = false;
  bool objective_panel_shown = false;  // reserves the top-centre band
  bool beam_selected = false;
};

class TrackingUi {
 public:
  // launch_state values.
  static constexpr std::uint8_t kLaunchNotQueued = 0;
  static constexpr std::uint8_t kLaunchQueued = 1;
  static constexpr std::uint8_t kLaunchUnknown = 2;

  // Back to the initial state; the telemetry switch survives.
  void reset();
  // One frame of the live view.
  void update(const TrackingInput& input);
  // Ends the live view: everything back to empty except the collision
  // scratch, the telemetry switch and the camera mode.
  void deactivate();
  // Adds a notification of 5 s; a ninth drops the oldest; the text keeps
  // its first 256 characters.
  void push_notification(std::string_view text);
  // Draws the record into the draft's paint list; the first refusal ends it.
  PaintStatus publish(const MatchUi& ui, qorv_presentation::PresentationDraft& draft) const;

  // The launch panel's status text, when one shows.
  const std::optional<std::string>& launch_status() const { return launch_text; }
  bool launch_countdown_visible() const { return countdown_visible; }
  std::uint16_t launch_countdown_tenths() const { return countdown_tenths; }
  // The pending teammate-label log line, taken.
  std::optional<std::string> take_teammate_telemetry_line();

  // ---- the frame's copy ----
  std::optional<tracking::ShipList> ships;
  std::optional<qorv_host_api::PresentationSurfaceSnapshot> camera_surface;
  std::uint32_t canvas_width = kCanvasWidth;
  std::uint32_t canvas_height = kCanvasHeight;
  // 0 player, 1 close chase, 2 target, 3 tactical, 4 cockpit, 5 observer,
  // 6 replay.
  std::uint8_t camera_mode = 0;

  // ---- event state ----
  std::vector<tracking::Notification> notifications;  // oldest first, at most 8
  std::string instructions;                           // the control hints line
  std::optional<std::string> elimination_message;     // who eliminated the local player
  float elimination_seconds = 0.0f;                   // since it was set, at most 60
  std::optional<std::string> launch_text;
  bool countdown_visible = false;
  std::uint16_t countdown_tenths = 0;
  std::uint8_t launch_state = kLaunchUnknown;
  std::optional<std::uint64_t> last_relay_request;
  bool core_states_known = false;
  std::array<std::uint32_t, 2> core_states{};

  // ---- world-anchored results, rebuilt every frame ----
  std::optional<tracking::TargetMarker> target_marker;
  std::optional<tracking::CannonSight> cannon_sight;
  std::optional<tracking::Minimap> minimap;
  tracking::Contacts radar_contacts{};
  tracking::Contacts minimap_contacts{};
  std::optional<tracking::ObjectiveMarker> objective_marker;
  std::vector<tracking::TeammateHud> teammate_huds;
  // The target pass found a valid enemy target this frame.
  bool target_hint = false;

  // ---- carried by the world passes ----
  std::vector<std::uint8_t> labelled_slots;
  std::string teammate_summary;
  std::optional<std::string> teammate_telemetry_line;
  float teammate_refresh_seconds = 0.0f;
  float objective_scan_seconds = 0.0f;
  std::optional<std::uint16_t> objective_selection;  // socket index
  // The arena collision scratch and the arena it was made for; the world
  // passes make it when the arena changes.
  std::optional<qorv_arena_data::collision_query::ArenaCollisionQueryScratch> collision_scratch;
  const qorv_arena_data::PreparedArenaData* collision_arena = nullptr;

  // Set from the launch configuration by the application core.
  bool teammate_telemetry = false;

  // The texts' buffers, reused frame after frame.
  tracking::TextScratch scratch;
};

namespace tracking {

// Step 9 of the update: the world-anchored passes in order (target marker,
// cannon sight, minimap and contacts, objective marker, teammate labels and
// telemetry). The update calls it only with an arena, a camera surface and
// the local ship's entry.
void run_world_passes(TrackingUi& ui, const TrackingInput& input);
// Step 8 of the update: drops the previous frame's world-anchored results,
// keeping their texts' buffers in the scratch.
void clear_world_results(TrackingUi& ui);

namespace support {

// x rounded half away from zero; none when not finite or outside
// -2147483648.0..2147483647.0 (before rounding).
std::optional<std::int32_t> rounded_i32(double x);
// x truncated toward zero, with the same bounds.
std::optional<std::int32_t> truncated_i32(double x);
// (x, y) rounded when inside [0, width] x [0, height] (edges inside).
std::optional<std::array<std::int32_t, 2>> canvas_pixels(std::uint32_t width, std::uint32_t height, double x,
                                                         double y);
// A world point on the canvas of width x height through the camera
// surface: the surface fitted into the canvas, centred. None behind the
// camera, for an empty surface or canvas, or off the canvas.
std::optional<std::array<double, 2>> project(const qorv_host_api::PresentationSurfaceSnapshot& surface,
                                             std::uint32_t canvas_width, std::uint32_t canvas_height,
                                             const std::array<float, 3>& point);
// The floor-divided cell of `coordinate`, within 0..count - 1 (count >= 1);
// 0 for a non-finite coordinate or a cell that is not a finite positive
// number.
std::uint32_t bounded_grid_index(std::uint32_t count, float coordinate, float cell);
// "ui/minimaps/<map>-team-a.png" (or -team-b) for the shipped maps; none
// for any other map.
std::optional<qorv_presentation::AssetLocator> minimap_asset(std::string_view map_id, bool team_a);
// The own-ship arrow in a unit square for `heading` radians (0 up,
// positive clockwise): segments tip-left, left-notch, notch-right,
// right-tip as (x0, y0, x1, y1).
std::array<float, 16> minimap_marker_segments(float heading);
// The status line of a relay or core marker.
std::string relay_status(const qorv_protocol::StrategicSocketState& socket);
// The same written into `out` (its content replaced, its buffer kept).
void relay_status(const qorv_protocol::StrategicSocketState& socket, std::string& out);
// The control hints line of the frame; `target_hint` adds the target key
// in the player view.
std::string instructions(const TrackingInput& input, bool target_hint);
// The same written into `out` (its content replaced, its buffer kept).
void instructions(const TrackingInput& input, bool target_hint, std::string& out);

}  // namespace support

namespace helpers {

// `name` with every character other than '-', digits and ASCII letters
// turned into '_' (same length in characters).
std::string teammate_telemetry_name(std::string_view name);
// The same appended to `out`.
void append_teammate_telemetry_name(std::string& out, std::string_view name);
// The teammate-label pass and its telemetry line.
void resolve_teammate_hud(TrackingUi& ui, const TrackingInput& input);

}  // namespace helpers

namespace radar {

// A contact at world (x, z) on the observer's cockpit radar (224 pixels,
// centre (112, 112), forward up, 500 m to 106 pixels); none beyond 500 m or
// for non-finite input.
std::optional<std::array<std::int32_t, 2>> cockpit_point(float contact_x, float contact_z,
                                                         const ShipEntry& observer);

}  // namespace radar

namespace presentation {

// A track pill (id) of width x 8 and its fill (id + 1) for `fraction`.
PaintStatus publish_bar(qorv_presentation::UiPaintList& list, std::uint64_t id, std::int32_t x, std::int32_t y,
                        std::int32_t width, std::uint32_t fill, float fraction);
PaintStatus publish_power(qorv_presentation::UiPaintList& list, const ObjectiveMarker& marker);
PaintStatus publish_cannon(qorv_presentation::PresentationDraft& draft, const CannonSight& sight);
PaintStatus publish_target(qorv_presentation::PresentationDraft& draft, std::uint32_t width, std::uint32_t height,
                           const TargetMarker& marker, bool cockpit);
PaintStatus publish_minimap(qorv_presentation::PresentationDraft& draft, std::uint32_t width, std::uint32_t height,
                            const Minimap& minimap, const Contacts& contacts);
PaintStatus publish_minimap_contacts(qorv_presentation::UiPaintList& list, const Minimap& minimap,
                                     const Contacts& contacts, const Rect& disc);

}  // namespace presentation

}  // namespace tracking

}  // namespace qorv_game_product::match_ui
