#pragma once
// The cockpit's three instrument screens: propulsion, ship status and
// weapons. Each frame of the cockpit view the interface layer calls
// `CockpitInstruments::publish`, which refreshes the screens' readings (at
// most ten times a second, at once on a new subject or a switch between live
// and no-signal readings), rebuilds the document of a screen whose readings
// changed, and publishes the three screens as world-space panels that follow
// the hull. The documents and their publishers live behind a pointer
// (cockpit_surface.h), so including this header costs no toolkit templates.
// Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veva_varu/inline_text.h"

namespace qorv_client::presentation::world_interpolation {
struct InterpolatedShipFrame;
}
namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace vevo_daza_dove {
class PreparedShip;
struct ShipManifest;
}  // namespace vevo_daza_dove
namespace qorv_game_product {
class MatchUi;
}

namespace qorv_game_product::match_ui::cockpit {

class InstrumentPanel;

// A cockpit publication that stopped early.
inline constexpr std::uint32_t kCockpitError = 821;

inline constexpr std::size_t kScreenCount = 3;  // propulsion, ship status, weapons
inline constexpr std::size_t kRowCount = 7;
inline constexpr std::size_t kPlotSlots = 24;
inline constexpr std::size_t kRowTextBytes = 256;
// The target label is cut to this many bytes before it is written.
inline constexpr std::size_t kTargetLabelBytes = 240;
// The only hull with instrument screens.
inline constexpr std::string_view kCockpitHull = "re-d2-erozivadev";

// Row tones and their colours (0xRRGGBBAA).
enum class ToneKind : std::uint8_t { Normal = 0, Caution = 1, Alert = 2, Muted = 3, Custom = 4 };

struct RowTone {
  ToneKind kind = ToneKind::Muted;
  std::uint32_t custom = 0;  // the colour of a Custom tone; 0 for the others

  static constexpr RowTone normal() { return {ToneKind::Normal, 0}; }
  static constexpr RowTone caution() { return {ToneKind::Caution, 0}; }
  static constexpr RowTone alert() { return {ToneKind::Alert, 0}; }
  static constexpr RowTone muted() { return {ToneKind::Muted, 0}; }
  static constexpr RowTone of(std::uint32_t rgba) { return {ToneKind::Custom, rgba}; }
  // 0xEBF6FAFF, 0xFFBE4CFF, 0xFF5B6CFF, 0x97B0BCFF, or the custom colour.
  std::uint32_t colour() const;
  bool operator==(const RowTone&) const = default;
};

// One text row of a screen, with an optional bar in permille (0..1000,
// larger values draw full).
struct PanelRow {
  RowTone tone;
  veva_varu::InlineText<kRowTextBytes> text;
  std::optional<std::uint16_t> meter;
  bool operator==(const PanelRow&) const = default;
};

// A contact of the ship status screen's plot, in the 224-pixel radar space.
struct PlotContact {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool friendly = false;
  bool operator==(const PlotContact&) const = default;
};

// The ship status screen's contact plot: the radar space has its centre at
// (112, 112), the ship's forward direction up and 500 m to 106 pixels.
struct PanelPlot {
  std::optional<std::array<std::int32_t, 2>> target;
  std::array<std::optional<PlotContact>, kPlotSlots> contacts{};  // by player slot
  bool operator==(const PanelPlot&) const = default;
};

struct PanelReadings {
  std::array<PanelRow, kRowCount> rows{};
  std::optional<PanelPlot> plot;  // the ship status screen's only
  bool operator==(const PanelReadings&) const = default;
};

using ScreenReadings = std::array<PanelReadings, kScreenCount>;

// Why a publication stopped; the interface layer logs each reason once per
// arena (docs/qorv-game-product.md lists the lines).
enum class CockpitFailure : std::uint8_t {
  RowText = 0,            // a row text did not fit its 256 bytes
  NoReadings = 1,         // nothing refreshed yet
  NoCockpitCell = 2,      // the ship has no cockpit cell
  ForeignHull = 3,        // a hull other than the one with screens
  NoInstruments = 4,      // the cockpit cell has no instrument
  MissingInstrument = 5,  // no instrument of the screen's role
  InvalidPanel = 6,       // the placed panel is not a valid world panel
  Document = 7,           // the toolkit refused the screen's description, layout or paint
  Publication = 8,        // the publisher or the draft refused the panel
};
inline constexpr std::size_t kCockpitFailureKinds = 9;

struct CockpitError {
  CockpitFailure reason = CockpitFailure::RowText;
  std::uint8_t screen = 0;  // the screen being published (0 before the screens)
  std::uint32_t code() const { return kCockpitError; }
  bool operator==(const CockpitError&) const = default;
};

// What stopped and what was skipped, in words.
std::string_view failure_text(CockpitFailure reason);
// The log line of a failure: "[cockpit] error=821 " then, for a reason of one
// screen, "screen=ROLE ", then the failure's text.
std::string failure_line(const CockpitError& error);
// The screen's instrument role: "propulsion", "ship", "weapons".
std::string_view screen_role(std::size_t screen);

class CockpitInstruments {
 public:
  // The readings are refreshed at most every this many seconds.
  static constexpr float kRefreshSeconds = 0.1f;
  // The screens' publisher bytes and document ordinals.
  static constexpr std::array<std::uint8_t, kScreenCount> kOrdinals{31, 32, 33};

  CockpitInstruments();
  ~CockpitInstruments();
  CockpitInstruments(CockpitInstruments&&) noexcept;
  CockpitInstruments& operator=(CockpitInstruments&&) noexcept;

  // Refreshes the readings when due, then places and publishes the three
  // screens of `subject` (the ship whose cockpit is shown, its owner in
  // `player_slot`) on `ship`'s instruments. A missing match interface reads
  // as no signal. The first failure ends the call; panels already pushed
  // stay in the draft.
  std::expected<void, CockpitError> publish(
      qorv_presentation::PresentationDraft& draft, const MatchUi* match_ui,
      const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& subject,
      const vevo_daza_dove::PreparedShip& ship, const qorv_arena_data::PreparedArenaData& arena, float dt);
  // The same over a ship manifest (the prepared ship's, or a changed copy).
  std::expected<void, CockpitError> publish(
      qorv_presentation::PresentationDraft& draft, const MatchUi* match_ui,
      const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& subject,
      const vevo_daza_dove::ShipManifest& ship, const qorv_arena_data::PreparedArenaData& arena, float dt);

  // The refresh step on its own (the first half of `publish`).
  std::expected<void, CockpitError> refresh(
      const MatchUi* match_ui, const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& subject,
      const qorv_arena_data::PreparedArenaData& arena, float dt);

  // The next cockpit frame refreshes at once: called in every frame that
  // shows no cockpit and when the presentation is reset. The stored
  // readings, the subject slot and the documents stay.
  void reset_refresh() {
    elapsed = kRefreshSeconds;
    refreshed = false;
    had_facts = false;
  }

  // True the first time `reason` is noted since the last `forget_failures`:
  // its log line is due.
  bool note_failure(CockpitFailure reason);
  // A new arena: every reason may be logged again.
  void forget_failures() { logged_failures_ = 0; }

  // The stored readings of the three screens; none before the first refresh.
  const std::optional<ScreenReadings>& readings() const { return readings_; }
  // Refreshes whose readings differed from the stored ones (saturating).
  std::uint64_t refresh_count() const { return refresh_count_; }
  // The cockpit subject's owner slot at the last refresh.
  std::uint8_t subject_slot() const { return subject_slot_; }
  // Screen `index`'s document and publisher.
  InstrumentPanel& panel(std::size_t index);

  // Seconds since the last refresh, never above kRefreshSeconds.
  float elapsed = kRefreshSeconds;
  // Set after every publication's refresh step.
  bool refreshed = false;
  // The last refresh read live combat facts.
  bool had_facts = false;

 private:
  std::expected<void, CockpitError> publish_screens(
      qorv_presentation::PresentationDraft& draft,
      const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& subject,
      const vevo_daza_dove::ShipManifest& ship);

  std::unique_ptr<std::array<InstrumentPanel, kScreenCount>> panels_;
  std::optional<ScreenReadings> readings_;
  std::uint64_t refresh_count_ = 0;
  std::uint8_t subject_slot_ = 0;
  std::uint32_t logged_failures_ = 0;
};

// The readings of one refresh and whether they are live.
struct Refreshed {
  ScreenReadings screens;
  bool live = false;
};

// Builds the three screens' readings for `subject`'s owner slot: live when
// the match interface holds the local player's live combat facts, else the
// no-signal readings. RowText when a row did not fit.
std::expected<Refreshed, CockpitError> build_readings(
    const MatchUi* match_ui, const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& subject,
    const qorv_arena_data::PreparedArenaData& arena);

// `label` cut to at most `bytes` bytes, the cut moved back to the start of
// the character it would split.
std::string_view cut_to_character(std::string_view label, std::size_t bytes);

}  // namespace qorv_game_product::match_ui::cockpit
