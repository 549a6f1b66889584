#pragma once
// The interface stage of a frame, after the world, the strategic scene and
// the dynamic world: the cockpit's instrument screens while the player looks
// through the cockpit, then the match interface or the title frontend, and
// last, over either, the gameplay-capture panel. It keeps no state of its
// own; in every frame without a cockpit it resets the cockpit's refresh. A
// cockpit that stops early keeps the panels it pushed and does not fail the
// frame: the stage logs the reason (once per arena) and goes on.
#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "qorv_game_product/arena_presentation/cockpit_instruments.h"

namespace qorv_presentation {
class UiPaintList;
}

namespace qorv_arena_data {
struct PreparedArena;
}

namespace qorv_game_product {
class GameFrontend;
}

namespace qorv_game_product::arena_presentation {
struct ArenaFrameInputs;
}

namespace qorv_game_product::arena_presentation::interface_layer {

// Error codes of the stage (the cockpit's own codes pass through).
inline constexpr std::uint32_t kFrontendError = 709;  // no world presentation, or the frontend refused
inline constexpr std::uint32_t kMatchInterfaceError = 710;
inline constexpr std::uint32_t kCapturePanelError = 711;

// Identities of the capture panel, in drawing order; the pill's outline
// takes its background's identity with the outline bit.
inline constexpr std::uint64_t kCapturePanelId = 0xC000000000000001ull;
inline constexpr std::uint64_t kCaptureOutlineId = 0xC000000000000002ull;
inline constexpr std::uint64_t kCaptureTitleId = 0xC000000000000003ull;
inline constexpr std::uint64_t kCapturePillId = 0xC000000000000004ull;
inline constexpr std::uint64_t kCapturePillTextId = 0xC000000000000006ull;
inline constexpr std::uint64_t kCaptureDetailId = 0xC000000000000007ull;
inline constexpr std::uint64_t kCaptureHintId = 0xC000000000000008ull;

// The canvas the frame's interface is laid out on, width and height: 1 x 1
// without an interface; the match interface's own canvas (the window's, so
// that the live screen places its elements over the whole window) when the
// live screen is what the frame draws: the live phase without the
// scoreboard, and no frontend screen over it; else the fixed 2048 x 1152
// canvas of every laid-out screen, which the host fits into the window.
std::array<std::uint32_t, 2> canvas(const ArenaFrameInputs& inputs);

// Draws the frame's interface into `draft`. `cockpit_allowed` is the
// presentation's permission (neither editor nor systems archive); `delta`
// is the frame time in seconds. The first failure of the match interface,
// the frontend or the capture panel ends it with its code; what was pushed
// before stays.
std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft& draft,
                                           const ArenaFrameInputs& inputs,
                                           const qorv_arena_data::PreparedArena& arena,
                                           CockpitInstruments& cockpit, bool cockpit_allowed, float delta);

// The capture panel of the frontend's capture status, when its kind is
// shown; kCapturePanelError when a push was refused.
std::expected<void, std::uint32_t> publish_capture_panel(qorv_presentation::UiPaintList& list,
                                                         const GameFrontend& frontend);

// "{:02}:{:02}" of the whole minutes and seconds of a recording (minutes
// not capped); a negative value counts as 0 seconds, as does one that is
// not finite or does not fit 64 bits.
std::string recording_clock(double elapsed_seconds);

}  // namespace qorv_game_product::arena_presentation::interface_layer
