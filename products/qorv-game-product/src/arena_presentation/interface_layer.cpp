// The interface stage of the arena presentation: cockpit, match interface
// or frontend, and the gameplay-capture panel.
#include "qorv_game_product/arena_presentation/interface_layer.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::arena_presentation::interface_layer {
namespace {

namespace mu = match_ui;
using Result = std::expected<void, std::uint32_t>;

// With this mode the canvas shrinks to 1 by 1 and neither the cockpit nor the match interface is
// drawn.
constexpr std::uint8_t kNoInterface = 2;
// The match interface is published in this mode alone; any other value skips it without an error.
constexpr std::uint8_t kMatchInterface = 1;
// Compared with the phase of the frame's match surface to decide whether the canvas takes the
// surface's own size.
constexpr std::uint8_t kLivePhase = 3;

constexpr std::uint32_t kCaptureAccent = 0x49e7c0ffu;
constexpr std::uint32_t kCaptureSaved = 0x5ce88fffu;
constexpr std::uint32_t kCaptureRecording = 0xff4e5bffu;
constexpr std::uint32_t kCaptureAttention = 0xffbe4cffu;
constexpr std::uint32_t kCapturePanelFill = 0x0c0f17eeu;

// What the panel says for one capture status.
struct CaptureCopy {
  // A view, so it must point at text that outlives the struct; the titles in capture_copy are
  // string literals.
  std::string_view title;
  std::uint32_t colour = 0;
  // Owned text rather than a view, because the recording clock is built afresh for each call.
  std::string pill;
};

// The panel's copy, or none when the status is not shown.
std::optional<CaptureCopy> capture_copy(const GameFrontend::State& state) {
  switch (state.capture_kind) {
    case capture::kClipSaved:
      // Written as a negated comparison so that a NaN notice time hides the panel just as zero or
      // a negative one does.
      if (!(state.capture_notice > 0.0f)) return std::nullopt;
      return CaptureCopy{"GAMEPLAY CAPTURE // CLIP SAVED", kCaptureSaved, "SAVED"};
    case capture::kPreparing: return CaptureCopy{"GAMEPLAY CAPTURE // PREPARING", kCaptureAccent, "PREPARING"};
    case capture::kRecording:
      // A running recording stays off the panel while the indicator is off; preparing, finalizing
      // and failed are shown regardless of it.
      if (!state.capture_indicator) return std::nullopt;
      return CaptureCopy{"\u25cf  GAMEPLAY CAPTURE", kCaptureRecording, recording_clock(state.capture_elapsed)};
    case capture::kFinalizing: return CaptureCopy{"GAMEPLAY CAPTURE // FINALIZING", kCaptureAccent, "FINALIZING"};
    case capture::kFailed: return CaptureCopy{"GAMEPLAY CAPTURE // NEEDS ATTENTION", kCaptureAttention, "FAILED"};
    default: return std::nullopt;
  }
}

// The recorder's snapshot the detail line reads; before the first one, a
// snapshot in the state of the capture status.
qorv_host_api::GameplayRecordingSnapshot capture_snapshot(const GameFrontend::State& state) {
  // Hands out a copy, so the caller can format it without holding on to the frontend's state.
  if (state.recording) return *state.recording;
  qorv_host_api::GameplayRecordingSnapshot snapshot;
  // The cast relies on the capture kinds and GameplayRecordingState sharing the same numbering;
  // renumbering one alone would give the detail line the wrong state.
  snapshot.state = static_cast<qorv_host_api::GameplayRecordingState>(state.capture_kind);
  return snapshot;
}

// The local player's prepared ship, when the client holds one.
const vevo_daza_dove::PreparedShip* local_ship(const ArenaFrameInputs& inputs) {
  // Null covers both a missing client and a client without a ship, so callers test the pointer
  // once.
  return inputs.client != nullptr ? inputs.client->installed_ship() : nullptr;
}

// A cockpit that stopped early keeps the panels it pushed and the frame goes
// on without the rest; each reason is written once per arena.
void note_cockpit_failure(CockpitInstruments& cockpit, const mu::cockpit::CockpitError& error,
                          qorv_host_api::LogSink* log) {
  // note_failure comes first in the test, so a reason is noted even when there is no log. If it
  // first occurs without a log, a log supplied later does not get it for the same arena.
  if (!cockpit.note_failure(error.reason) || log == nullptr) return;
  (void)qorv_host_api::log(*log, qorv_host_api::kLogError, "cockpit", mu::cockpit::failure_line(error));
}

// Whether the frame shows the match interface rather than a frontend
// screen: there is no frontend, or it is on the live match screen.
bool match_interface_shown(const ArenaFrameInputs& inputs) {
  // The null test must come first. A false result therefore proves that a frontend exists, which
  // publish relies on when it calls the frontend without checking again.
  return inputs.game_frontend == nullptr || inputs.game_frontend->state.screen == screen::kLiveMatch;
}

Result publish_match_interface(qorv_presentation::PresentationDraft& draft, const ArenaFrameInputs& inputs,
                               const qorv_arena_data::PreparedArenaData& arena) {
  // A missing match interface or another mode counts as success with nothing drawn; an error is
  // returned just when the interface itself fails to publish.
  if (inputs.interface_mode != kMatchInterface || inputs.match_interface == nullptr) return {};
  if (!inputs.match_interface->publish(draft, arena)) return std::unexpected(kMatchInterfaceError);
  return {};
}

}  // namespace

// Picks the canvas size for the frame: 1 by 1 without an interface, the match surface's own size
// in live play, and the fixed canvas for the scoreboard, the other phases and the frontend
// screens.
std::array<std::uint32_t, 2> canvas(const ArenaFrameInputs& inputs) {
  if (inputs.interface_mode == kNoInterface) return {1, 1};
  const auto& match = inputs.match_ui;
  // All of these conditions must hold for the surface's size to be used; opening the scoreboard
  // during live play, for instance, switches back to the fixed canvas.
  if (match && match->phase == kLivePhase && !match->scoreboard && match_interface_shown(inputs)) {
    return {match->width, match->height};
  }
  return {static_cast<std::uint32_t>(mu::kCanvasWidth), static_cast<std::uint32_t>(mu::kCanvasHeight)};
}

// Formats minutes and seconds with no hours field: 75.0 seconds gives 75 / 60 = 1 and 75 % 60 =
// 15, and 3725.0 seconds gives 62 minutes and 5 seconds.
std::string recording_clock(double elapsed_seconds) {
  constexpr double kTwoTo64 = 18446744073709551616.0;
  std::uint64_t seconds = 0;
  // NaN, infinity, negative times and values of 2^64 or more keep the count at zero, so the clock
  // reads as at the start instead of converting a number out of range.
  if (std::isfinite(elapsed_seconds) && elapsed_seconds > 0.0 && elapsed_seconds < kTwoTo64) {
    seconds = veva_varu::numeric::f64_to_usize_saturating(elapsed_seconds);
  }
  return mu::two_digits(seconds / 60) + ":" + mu::two_digits(seconds % 60);
}

// A status without copy returns success and leaves the list as it was, so an error here means that
// a push failed.
Result publish_capture_panel(qorv_presentation::UiPaintList& list, const GameFrontend& frontend) {
  const GameFrontend::State& state = frontend.state;
  const auto copy = capture_copy(state);
  if (!copy) return {};
  const std::string detail = frontend::rendering::recording_status_detail(capture_snapshot(state));
  const std::string key = state.capture_key ? frontend::settings::key_label(*state.capture_key)
                                            : std::string("UNBOUND");
  const std::string hint =
      key + " START / STOP  \u2022  " + frontend::rendering::format_recording_bytes(state.capture_bytes);

  // The pill spans x 352 to 468. That keeps it clear of the title, which ends at 334, and inside
  // the panel, which ends at 484; a wider title box would run into it.
  const mu::LabelPill pill{
      .rect = {352, 40, 116, 24},
      .text = copy->pill,
      .background_id = kCapturePillId,
      .text_id = kCapturePillTextId,
      .style = mu::text_style("ui", 12.0f, 16.0f, 400),
      .fill = mu::colour::with_alpha(copy->colour, 0x2a),
      .outline = copy->colour,
      .text_colour = copy->colour,
  };
  const mu::Rect panel{24, 24, 460, 124};
  // The chain stops at the first push that fails, and what was pushed before it stays in the list.
  // The order matters too: the fill goes in before the outline and the text, so it does not cover
  // them.
  const bool drawn =
      mu::push_rect(list, kCapturePanelId, panel, 6.0f, 0.0f, kCapturePanelFill) &&
      mu::push_rect(list, kCaptureOutlineId, panel, 6.0f, 1.0f, mu::colour::kSteel) &&
      mu::push_text(list, kCaptureTitleId, {40, 44, 294, 16}, mu::text_style("ui", 12.0f, 16.0f, 600), copy->colour,
                    copy->title) &&
      mu::push_label_pill(list, pill) &&
      mu::push_text(list, kCaptureDetailId, {40, 68, 428, 44}, mu::text_style("ui", 16.0f, 22.0f, 500, 2),
                    mu::colour::kPrimaryText, detail) &&
      mu::push_text(list, kCaptureHintId, {40, 116, 428, 16}, mu::text_style("ui", 12.0f, 16.0f, 500),
                    mu::colour::kSecondaryText, hint);
  if (!drawn) return std::unexpected(kCapturePanelError);
  return {};
}

// Pushes the cockpit first, then the match interface or a frontend screen, and the capture panel
// last. A cockpit failure is noted and the frame continues, while an error from the later steps is
// returned to the caller.
Result publish(qorv_presentation::PresentationDraft& draft, const ArenaFrameInputs& inputs,
               const qorv_arena_data::PreparedArena& active, CockpitInstruments& cockpit,
               const bool cockpit_allowed, const float delta) {
  const qorv_arena_data::PreparedArenaData& arena = active.data;
  // The cockpit's screens while the cockpit view follows the owner's ship.
  bool cockpit_shown = false;
  if (cockpit_allowed && inputs.world != nullptr && inputs.interface_mode != kNoInterface) {
    const auto subject = inputs.world->cockpit_frame();
    // The ship is looked up once the world has a cockpit subject; without either one the cockpit
    // counts as not shown.
    const auto* ship = subject ? local_ship(inputs) : nullptr;
    if (ship != nullptr) {
      // Set before publishing, so a cockpit that fails partway still counts as shown and its
      // refresh state is not reset below.
      cockpit_shown = true;
      if (auto r = cockpit.publish(draft, inputs.match_interface, *subject, *ship, arena, delta); !r) {
        note_cockpit_failure(cockpit, r.error(), inputs.log);
      }
    }
  }
  if (!cockpit_shown) cockpit.reset_refresh();

  const GameFrontend* frontend = inputs.game_frontend;
  if (match_interface_shown(inputs)) {
    if (auto r = publish_match_interface(draft, inputs, arena); !r) return r;
  } else {
    // A frontend screen cannot be published without a world, so this is an error and not an empty
    // frame.
    if (inputs.world == nullptr) return std::unexpected(kFrontendError);
    if (!frontend->publish(draft, inputs.client, local_ship(inputs), active)) return std::unexpected(kFrontendError);
  }
  // The capture state lives in the frontend, so without one there is no panel to draw.
  if (frontend == nullptr) return {};
  return publish_capture_panel(draft.ui(), *frontend);
}

}  // namespace qorv_game_product::arena_presentation::interface_layer
