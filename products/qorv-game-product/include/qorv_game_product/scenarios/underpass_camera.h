#pragma once
// The underpass camera scenario ("underpass-camera-view-suite-v2"): the
// local ship is carried through the arena's first relay underpass four
// times, once for each of the views chase, target focus, tactical and
// spectator, turning back in the underpass chamber twice per pass. The ship
// is placed through the in-process authority every frame, so its path is
// exact; after every jump the presented world is rebased onto the
// authority's before the camera is judged. Each frame the presented camera
// must stay out of the arena's solid boxes and within a distance band of
// the ship; over a pass the ship must enter and leave the underpass's
// camera volume and the camera must sit behind the ship, inside the volume,
// where it turns back. Main thread only.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_arena_data {
struct ArenaCameraVolume;
struct ArenaCollisionBox;
struct PreparedArena;
struct PreparedArenaData;
}  // namespace qorv_arena_data
namespace qorv_host_api {
class LogSink;
class ProductHost;
}  // namespace qorv_host_api

namespace qorv_game_product {
class GameApplication;
struct LiveCommand;
}  // namespace qorv_game_product

namespace qorv_game_product::underpass_camera {

// ---- the course ----
inline constexpr float kRouteExtension = 90.0f;   // metres added beyond the route's first and last point
inline constexpr float kRideHeight = 5.0f;        // the ship above the route, metres
inline constexpr float kTargetLead = 12.0f;       // the target ship beyond the segment's end, metres
inline constexpr float kTurnPerFrame = 1.5f;      // degrees of heading a frame at most
inline constexpr float kTurnSettled = 0.01f;      // degrees left at which the ship moves on
inline constexpr float kDrivePerFrame = 3.0f;     // metres along the route a frame
inline constexpr std::uint16_t kPauseFrames = 36;  // the hold at the ends and the middle
// ---- the rebase ----
inline constexpr float kRebaseTolerance = 0.05f;  // metres, on each axis
inline constexpr std::uint16_t kRebaseWaitLimit = 120;
// ---- the camera's rules ----
inline constexpr float kCollisionMargin = 0.05f;  // metres inside a box before the camera counts as in it
inline constexpr float kMinimumDistance = 0.5f;
inline constexpr float kMaximumDistance = 80.0f;
inline constexpr float kMaximumTacticalDistance = 160.0f;
inline constexpr float kMaximumStep = 18.0f;       // metres the camera may move between two frames
inline constexpr float kEntryWeight = 0.98f;       // the volume's weight at the ship that counts an entry
inline constexpr float kExitWeight = 0.01f;        // and an exit
inline constexpr float kReversalBehind = -4.0f;    // metres along the approach: the camera must be further back
inline constexpr std::uint32_t kRequiredCrossings = 3;  // entries and exits in a pass, at least
inline constexpr std::uint32_t kRequiredReversals = 2;  // exactly

// The four passes, in order.
enum class View : std::uint8_t { Chase = 0, TargetFocus = 1, Tactical = 2, Spectator = 3 };
inline constexpr std::uint8_t kViewCount = 4;
// "chase", "target-focus", "tactical", "spectator".
std::string_view view_name(View view);
// The camera mode the pass asks the world presentation for: 0 player, 2
// target, 3 tactical, 5 observer.
std::uint8_t view_camera_mode(View view);
// A camera mode as the rig's modes are named in failure lines: "Player",
// "CloseChase", "Target", "Tactical", "Cockpit", "Observer", "Replay";
// "Unknown" past them.
std::string_view camera_mode_name(std::uint8_t mode);

enum class UnderpassCameraError : std::uint8_t {
  NoArena,           // no active arena
  NoUnderpass,       // the arena has no relay underpass
  MissingVolume,     // the underpass names a camera volume the arena lacks
  OneWayVolume,      // the underpass's camera volume is not two-way
  ShortRoute,        // the underpass's route has 3 points or fewer
  MissingRoute,      // the scenario has not built its route
  PastSequence,      // a position past the visiting sequence
  SequenceEnded,     // the ship was to drive on from the sequence's last point
  NoAuthority,       // the in-process authority is absent or stopped
  RelocationRefused, // the authority refused to place a ship
  RebaseRefused,     // the relay could not rebase its presented world
};
// The fixed English text of an error.
std::string_view error_text(UnderpassCameraError error);
// Its name for failure lines ("no-underpass", ...).
std::string_view error_name(UnderpassCameraError error);

// The course through the underpass, built once from the active arena.
struct UnderpassRoute {
  std::string arena;     // the arena's id
  std::string underpass;  // the underpass's id
  std::vector<Vec3> points;              // the route with both extensions: N points
  std::vector<std::uint32_t> sequence;   // indices into `points`, in visiting order
  std::uint32_t volume = 0;              // the underpass's camera volume, an index of the arena's table

  std::uint32_t middle() const { return static_cast<std::uint32_t>(points.size() / 2); }
};

// The visiting order over `n` points (n > 3), with m = n / 2: 0 up to m,
// m - 1 down to 0, 1 up to n - 1, n - 2 down to m, m + 1 up to n - 1.
std::vector<std::uint32_t> visiting_sequence(std::size_t n);
// The course through the first relay underpass of `arena`: its route's
// points extended by 90 m along the first and the last segment (the added
// points keep the height of the end they extend) and the visiting order.
std::expected<UnderpassRoute, UnderpassCameraError> build_underpass_route(const qorv_arena_data::PreparedArena& arena);

// Whether `camera` lies inside `box` by more than the margin on every side;
// a ramp's top rises linearly along its slope axis.
bool camera_inside_box(const qorv_arena_data::ArenaCollisionBox& box, const Vec3& camera);
// Heading `degrees` brought into (-180, 180].
float wrap_degrees(float degrees);

// A line waiting to be written under "underpass-camera": level 1 progress
// and verdicts, level 3 failures.
struct PendingLine {
  std::uint32_t level = 1;
  std::string text;
  friend bool operator==(const PendingLine&, const PendingLine&) = default;
};

// What one pass has seen. Counters saturate.
struct PassEvidence {
  std::uint32_t samples = 0;
  std::uint32_t unsafe = 0;
  std::uint32_t entries = 0;
  std::uint32_t exits = 0;
  std::uint32_t reversals = 0;
  float max_step = 0.0f;              // metres
  std::optional<Vec3> last_camera;    // the previous observed frame's camera
  bool inside_volume = false;         // the ship, by the entry and exit weights
};

// The rebase's answer to one authoritative position of the local ship.
enum class RebaseVerdict : std::uint8_t {
  Matched,   // within the tolerance: the caller rebases, then `complete_rebase`
  Waiting,   // not yet
  TimedOut,  // the 120th mismatch: the failure line is queued
};

// What the observer reads of one presented frame.
struct CameraSample {
  std::uint8_t camera_mode = 0;  // the world presentation's active camera mode
  Vec3 ship{};                   // the local ship as presented
  Vec3 camera{};                 // the presented camera's eye
};

// The scenario's record: one per match, built with its route on the first
// active frame.
struct UnderpassCameraAcceptance {
  std::vector<PendingLine> pending;
  bool finished = false;
  std::optional<UnderpassRoute> route;
  std::size_t position = 0;  // in the visiting sequence
  float fraction = 0.0f;     // along the current segment, 0 to 1
  float heading = 0.0f;      // degrees; yaw 0 faces +z
  Vec3 ship{};               // where the ship is placed this frame
  Vec3 target{};             // where the target ship is placed in the target-focus pass
  std::uint16_t pause = 0;   // frames of the running hold left
  bool at_pause_point = false;
  bool rebase_expected = false;
  std::uint16_t rebase_waits = 0;
  std::uint8_t pass = 0;     // 0 to 3
  PassEvidence evidence;

  // Takes `built` as the course, places the ship at its start with a hold
  // and a rebase to come, and queues the armed and view-armed lines.
  void arm(UnderpassRoute built);
  View view() const { return static_cast<View>(pass < kViewCount ? pass : kViewCount - 1); }

  // Whether the ship holds at sequence position `position`: at the first,
  // the middle and the last point.
  std::expected<bool, UnderpassCameraError> should_pause_at(std::size_t position) const;
  // One frame of the ship's motion: held (finished, a rebase to come, at a
  // pause point, or the hold counting down) or driven: turned toward the
  // segment by at most 1.5 degrees, and once facing it moved 3 m along it.
  std::expected<void, UnderpassCameraError> advance();

  // The local ship's position in the latest authoritative frame, while a
  // rebase is expected. The first mismatch queues a wait line.
  RebaseVerdict observe_authoritative_rebase_position(const Vec3& actual);
  // The presented world now shows the authority: the expectation ends and
  // the rebased line is queued.
  void complete_rebase();

  // Judges one presented frame against the arena's boxes and the
  // underpass's camera volume; false when it failed (its line queued).
  bool observe(const CameraSample& sample, const qorv_arena_data::PreparedArenaData& arena);
  // What is judged at sequence position `position` after its hold: a turn
  // in the chamber, or the pass at the sequence's end. `camera_weight`: the
  // volume's weight at the camera. False when it failed (its line queued).
  bool record_waypoint(std::size_t position, const Vec3& ship_at, const Vec3& camera, float camera_weight);

  // Writes and empties the pending lines; false when the log refused one or
  // the host failed to write it (the rest stay dropped).
  bool flush_acceptance_underpass_camera_logs(qorv_host_api::LogSink& log);

 private:
  void queue(std::uint32_t level, std::string text);
  void start_pass();
};

// The scenario's slot in the switchboard: the record once its route is
// built, and the target it keeps designated.
struct UnderpassCameraSlot {
  std::optional<UnderpassCameraAcceptance> acceptance;
  std::optional<std::uint8_t> target;
};

// ---- the three steps inside the frame (kind 18 only) ----

// Before the world presentation, while a rebase is expected: compares the
// local ship of the relay's latest authoritative frame with the placed pose
// and rebases the presented world once they agree. False ends the update
// with 84.
bool reconcile_acceptance_underpass_presentation(GameApplication& app, qorv_host_api::ProductHost& host,
                                                 UnderpassCameraSlot& slot);
// The frontend shaper of kind 18 in play: designates a target, builds the
// route on the first frame both ships are presented, moves the ship one
// frame, places it (and, in the target-focus pass, the target) through the
// authority and asks for the pass's camera mode. Failures give 84.
std::expected<void, std::uint32_t> prepare_acceptance_underpass_camera(GameApplication& app,
                                                                       qorv_host_api::ProductHost& host,
                                                                       UnderpassCameraSlot& slot,
                                                                       LiveCommand& command);
// After the other observers: judges the presented camera. False ends the
// update with 84.
bool observe_acceptance_underpass_camera(GameApplication& app, qorv_host_api::ProductHost& host,
                                         UnderpassCameraSlot& slot);

}  // namespace qorv_game_product::underpass_camera
