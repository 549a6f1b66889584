// The cockpit screens' publication: each screen placed on its instrument of
// the cockpit cell and moved with the subject's pose, its document described
// from the stored readings when they changed, laid out and painted when the
// toolkit says so, and published as a world-space panel every frame.
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "../world/camera_math.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/match_ui/cockpit.h"
#include "qorv_game_product/match_ui/cockpit_surface.h"
#include "qorv_game_product/match_ui/meter.h"
#include "qorv_game_product/match_ui/tracking_ui.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_presentation/quaternion.h"
#include "qorv_presentation/world_ui_panel.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::match_ui::cockpit {
namespace {

using Subject = qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_ui::UiBuildError;
using qorv_ui::UiModifier;
using Built = std::expected<void, UiBuildError>;
namespace cm = world::camera_math;

// Canvas units for layout only. The size in the world comes from the instrument in place(), so
// changing these alters the layout space and not the size of the panel in the cockpit.
constexpr std::uint32_t kCanvasHeight = 512;
constexpr std::array<std::uint32_t, kScreenCount> kCanvasWidth{320, 640, 320};
// Matched exactly against the role of each instrument in the cockpit cell, and printed in failure
// lines. The order is that of the stored readings.
constexpr std::array<std::string_view, kScreenCount> kRoles{"propulsion", "ship", "weapons"};
constexpr std::array<std::string_view, kScreenCount> kTitles{"PROPULSION", "SHIP STATUS", "WEAPONS"};
// The three screens use 310000, 310001 and 310002, the same on every frame.
constexpr std::uint64_t kFirstPanelId = 310000;

constexpr std::uint32_t kPanelFill = 0x0E151EBEu;
constexpr std::uint32_t kFrame = 0x4F6C81FFu;
constexpr std::uint32_t kHeadingColour = 0xEBF6FAFFu;
constexpr std::uint32_t kMeterLabel = 0x97B0BCFFu;
constexpr std::uint32_t kTrackColour = 0x19232FCCu;
constexpr std::uint32_t kFriendly = 0x49E7C0FFu;
constexpr std::uint32_t kHostile = 0xFF5B6CFFu;
constexpr std::uint32_t kLocalArrow = 0x5CE88FFFu;
// The 12 in kBarRadius and in both MeterTrack calls of row_nodes repeats this height, so they have
// to change together.
constexpr float kBarHeight = 12.0f;
constexpr float kBarRadius = 2.0f * 12.0f / 7.0f;
// The panel floats 1.5 mm off its instrument and covers 94 % of it.
constexpr float kStandOff = 0.0015f;
constexpr float kPanelCover = 0.94f;

// x, y, width, height, font size of a row.
struct RowPlace {
  float x, y, width, height, size;
};
// Each row leaves 20 units on both sides of the 320-unit canvas. The last one is taller because
// the weapons screen puts two lines in it, and it ends at 508, just inside the height of 512.
constexpr std::array<RowPlace, kRowCount> kNarrowRows{{{20, 72, 280, 54, 32},
                                                       {20, 132, 280, 54, 32},
                                                       {20, 192, 280, 54, 32},
                                                       {20, 252, 280, 54, 32},
                                                       {20, 312, 280, 54, 32},
                                                       {20, 372, 280, 54, 32},
                                                       {20, 432, 280, 76, 32}}};
// The last two rows start at x 220 to leave room for the round plot, which covers x 32 to 192 and
// y 344 to 504.
constexpr std::array<RowPlace, kRowCount> kStatusRows{{{24, 60, 592, 62, 40},
                                                       {24, 126, 592, 62, 40},
                                                       {24, 198, 592, 38, 32},
                                                       {24, 242, 592, 42, 32},
                                                       {24, 294, 592, 38, 32},
                                                       {220, 342, 396, 38, 32},
                                                       {220, 396, 396, 108, 30}}};
constexpr std::array<std::string_view, kRowCount> kRowKeys{"row-0", "row-1", "row-2", "row-3",
                                                           "row-4", "row-5", "row-6"};

// Suffixes are fixed strings in this code, so a refused key is a programming mistake and panics
// instead of travelling back as a build error.
qorv_ui::UiKey child_key(const qorv_ui::UiKey& parent, std::string_view suffix) {
  auto made = parent.child(suffix);
  if (!made) veva_varu::panic("static cockpit widget key");
  return *made;
}

// A chain of modifier elements; the first refusal is the builder's error.
std::expected<UiModifier, UiBuildError> built_chain(UiModifier base, std::initializer_list<qorv_ui::UiModifierElement> elements) {
  auto m = surface::chain(std::move(base), elements);
  if (!m) return std::unexpected(UiBuildError::of_modifier(m.error()));
  return std::move(*m);
}

// Draws a row as plain text, or as a label with a bar beneath it when it has a meter. With a meter
// the tone moves to the bar and the label takes a fixed grey.
Built row_nodes(CockpitScope& scope, const qorv_ui::UiKey& key, const RowPlace& place, const PanelRow& row) {
  const std::uint32_t tone = row.tone.colour();
  CanvasRect rect{place.x, place.y, place.width, place.height};
  if (!row.meter) return surface::text(scope, key, rect, row.text.as_str(), place.size, tone);
  // Sets aside the 12-unit bar and a gap of 2. The first narrow row spans y 72 to 126: its text
  // ends at 112 and its bar starts at 114.
  rect.height -= 14.0f;
  if (auto r = surface::text(scope, key, rect, row.text.as_str(), place.size, kMeterLabel); !r) return r;
  using veva_varu::numeric::f32_to_i32_saturating;
  const std::int32_t x = f32_to_i32_saturating(place.x);
  const std::int32_t y = f32_to_i32_saturating(place.y + place.height - kBarHeight);
  const std::int32_t w = f32_to_i32_saturating(place.width);
  // The meter is capped at 1000 so the fill cannot run past its track. The product stays in
  // thousandths until the division below: a width of 280 at 500 gives 140000, hence 140 units.
  const std::int64_t filled = static_cast<std::int64_t>(w) * std::min<std::uint16_t>(*row.meter, 1000);
  if (auto r = MeterTrack{x, y, w, 12}.rectangle(scope, child_key(key, "track"), kTrackColour, kBarRadius); !r) return r;
  // A fill narrower than one whole unit is left out and only the track shows. At width 280 a meter
  // of 3 gives 840 and draws nothing, while 4 gives 1120 and draws one unit.
  if (filled < 1000) return {};
  const auto fill_width = static_cast<std::int32_t>(filled / 1000);
  return MeterTrack{x, y, fill_width, 12}.rectangle(scope, child_key(key, "fill"), tone, kBarRadius);
}

// Draws the round contact plot of the ship screen: a cross, the contacts, the local arrow and then
// the target. The clip radius of 80 on a box of 160 makes the frame a circle, with its centre at
// 80, 80.
Built plot_nodes(CockpitScope& scope, const PanelPlot& plot) {
  auto framed = built_chain(UiModifier(), {qorv_ui::UiWidth{160.0f}, qorv_ui::UiHeight{160.0f}, qorv_ui::UiOffset{32.0f, 344.0f},
                                     qorv_ui::UiBorder{2.0f, kFrame, 80.0f}, qorv_ui::UiClip{80.0f}});
  if (!framed) return std::unexpected(framed.error());
  CockpitNode node;
  node.key = surface::key("plot");
  node.modifier = std::move(*framed);
  return scope.container(std::move(node), qorv_ui::UiContentEmpty{}, [&](CockpitScope& inner) -> Built {
    auto grid = surface::element(surface::key("grid"), {0.0f, 0.0f, 160.0f, 160.0f});
    if (!grid) return std::unexpected(grid.error());
    constexpr std::array<qorv_ui::UiLineSegment, 2> kCross{{{0.0f, 0.5f, 1.0f, 0.5f}, {0.5f, 0.0f, 0.5f, 1.0f}}};
    if (auto r = inner.lines(std::move(*grid), kCross, kFrame, 1.0f); !r) return r;

    for (std::size_t slot = 0; slot < kPlotSlots; ++slot) {
      const auto& contact = plot.contacts[slot];
      // Empty slots are skipped without renumbering, so a contact's key depends on its own slot
      // and not on how many others are present.
      if (!contact) continue;
      const auto point = surface::plot_point(contact->x, contact->y);
      // A contact for which plot_point gives no position is dropped; it is not an error.
      if (!point) continue;
      auto key = qorv_ui::UiKey::try_new("contact-" + std::to_string(slot));
      if (!key) veva_varu::panic("static cockpit widget key");
      // Subtracting 3 centres the 6-unit dot on its point, so a contact at 80, 80 covers 77 to 83.
      // The clip radius of 3 below makes it round.
      auto box = surface::element(*key, {(*point)[0] - 3.0f, (*point)[1] - 3.0f, 6.0f, 6.0f});
      if (!box) return std::unexpected(box.error());
      // The modifier is moved out of the box to be extended and must be put back before the box is
      // added; otherwise the dot would lose its place and size.
      auto filled = built_chain(std::move(box->modifier),
                          {qorv_ui::UiBackground{contact->friendly ? kFriendly : kHostile}, qorv_ui::UiClip{3.0f}});
      if (!filled) return std::unexpected(filled.error());
      box->modifier = std::move(*filled);
      if (auto r = inner.add(std::move(*box), qorv_ui::UiNodeKind::Box, qorv_ui::UiContentEmpty{}); !r) return r;
    }

    // The heading passed is a constant zero, so the local arrow does not turn with the ship. Its
    // 20-unit box at 70, 70 sits on the centre of the plot.
    auto arrow = surface::contact_plot(tracking::support::minimap_marker_segments(0.0f));
    if (!arrow) return std::unexpected(arrow.error());
    auto local = surface::element(surface::key("local"), {70.0f, 70.0f, 20.0f, 20.0f});
    if (!local) return std::unexpected(local.error());
    if (auto r = inner.lines(std::move(*local), *arrow, kLocalArrow, 2.0f); !r) return r;

    if (plot.target) {
      // A target without a plot position falls through to the plain success below.
      if (const auto point = surface::plot_point((*plot.target)[0], (*plot.target)[1])) {
        return surface::rectangle(inner, surface::key("target"),
                                  {(*point)[0] - 3.0f, (*point)[1] - 3.0f, 6.0f, 6.0f});
      }
    }
    return {};
  });
}

// The screen's tree under the document's root.
Built describe_screen(CockpitScope& scope, std::size_t index, const PanelReadings& readings) {
  const auto width = static_cast<float>(kCanvasWidth[index]);
  auto framed = built_chain(UiModifier(), {qorv_ui::UiWidth{width}, qorv_ui::UiHeight{static_cast<float>(kCanvasHeight)},
                                     qorv_ui::UiBackground{kPanelFill}, qorv_ui::UiBorder{2.0f, kFrame, 0.0f},
                                     qorv_ui::UiClip{0.0f}});
  if (!framed) return std::unexpected(framed.error());
  CockpitNode node;
  node.key = surface::key("panel");
  node.modifier = std::move(*framed);
  // Index 1 is the ship screen, the only one with the wide layout and room for a plot.
  const auto& rows = index == 1 ? kStatusRows : kNarrowRows;
  return scope.container(std::move(node), qorv_ui::UiContentEmpty{}, [&](CockpitScope& inner) -> Built {
    // The heading keeps 20 units free on each side: 280 wide on the narrow canvases and 600 on the
    // ship screen.
    if (auto r = surface::text(inner, surface::key("heading"), {20.0f, 18.0f, width - 40.0f, 38.0f}, kTitles[index],
                               32.0f, kHeadingColour);
        !r) {
      return r;
    }
    for (std::size_t k = 0; k < kRowCount; ++k) {
      if (auto r = row_nodes(inner, surface::key(kRowKeys[k]), rows[k], readings.rows[k]); !r) return r;
    }
    if (index == 1 && readings.plot) return plot_nodes(inner, *readings.plot);
    return {};
  });
}

Vec3 as_f32(const vevo_daza_dove::ShipVector3& v) {
  using veva_varu::numeric::f64_to_f32;
  return {f64_to_f32(v.x), f64_to_f32(v.y), f64_to_f32(v.z)};
}

// The world panel of screen `index` on `instrument`, following `subject`.
qorv_presentation::WorldUiPanel place(std::size_t index, const vevo_daza_dove::ShipCockpitInstrument& instrument,
                                      const Subject& subject) {
  using veva_varu::numeric::f64_to_f32;
  const Vec3 p = as_f32(instrument.frame.position);
  const Vec3 f = as_f32(instrument.frame.forward);
  const Vec3 u = as_f32(instrument.frame.up);
  // The offset is applied in the ship's own frame, before the rotation, so the panel stays in
  // front of its instrument at any attitude of the ship.
  const Vec3 centre = cm::add(p, cm::scale(f, kStandOff));
  // The cross product of up and forward. Up (0, 1, 0) and forward (0, 0, 1) give right (1, 0, 0);
  // swapping the operands would mirror the panel.
  const Vec3 right{u[1] * f[2] - u[2] * f[1], u[2] * f[0] - u[0] * f[2], u[0] * f[1] - u[1] * f[0]};
  // Stored x, y, z, w.
  const qorv_presentation::Quaternion q{subject.rotation[3], subject.rotation[0], subject.rotation[1],
                                        subject.rotation[2]};
  qorv_presentation::WorldUiPanel panel;
  panel.id = kFirstPanelId + index;
  panel.canvas_width = kCanvasWidth[index];
  panel.canvas_height = kCanvasHeight;
  // Rotate first, then translate; the other order would swing the ship's world position around the
  // origin. Right and up are directions and are only rotated.
  panel.position = cm::add(cm::rotate(q, centre), subject.position);
  panel.right = cm::rotate(q, right);
  panel.up = cm::rotate(q, u);
  panel.world_width = kPanelCover * f64_to_f32(instrument.width_metres);
  panel.world_height = kPanelCover * f64_to_f32(instrument.height_metres);
  return panel;
}

// Returns the first instrument with the role, so a duplicate further on is ignored. The pointer
// refers into the cell and is valid only as long as the cell is.
const vevo_daza_dove::ShipCockpitInstrument* instrument_of(const vevo_daza_dove::ShipCockpitCell& cell,
                                                           std::size_t index) {
  for (const auto& instrument : cell.instruments) {
    if (instrument.role == kRoles[index]) return &instrument;
  }
  return nullptr;
}

// Indexed by the numeric value of CockpitFailure, so the texts must stay in the order of its
// enumerators.
constexpr std::array<std::string_view, kCockpitFailureKinds> kFailureTexts{
    "a row text did not fit its 256 bytes; no screen is published",
    "no readings yet; no screen is published",
    "the local ship has no cockpit cell; no screen is published",
    "the local ship is not the re-d2-erozivadev hull, the only one with instrument screens; no screen is published",
    "the cockpit cell holds no instrument; no screen is published",
    "the cockpit cell has no instrument of this role; this screen and the ones after it are skipped",
    "the instrument gives no valid world panel; this screen and the ones after it are skipped",
    "the interface toolkit refused the screen's document; this screen and the ones after it are skipped",
    "the frame refused the screen's panel; this screen and the ones after it are skipped",
};

}  // namespace

std::string_view failure_text(CockpitFailure reason) {
  const auto i = static_cast<std::size_t>(reason);
  return i < kFailureTexts.size() ? kFailureTexts[i] : std::string_view("the screens stopped");
}

std::string failure_line(const CockpitError& error) {
  std::string line = "[cockpit] error=" + std::to_string(error.code()) + " ";
  // Relies on the enumerator order: reasons from MissingInstrument on concern a single screen and
  // name it, while earlier ones concern the whole set. A Document failure on screen 1 adds
  // "screen=ship ".
  if (error.reason >= CockpitFailure::MissingInstrument) {
    line += "screen=";
    line += screen_role(error.screen);
    line += ' ';
  }
  line += failure_text(error.reason);
  return line;
}

std::string_view screen_role(std::size_t screen) { return screen < kRoles.size() ? kRoles[screen] : ""; }

CockpitInstruments::CockpitInstruments()
    : panels_(std::make_unique<std::array<InstrumentPanel, kScreenCount>>(std::array<InstrumentPanel, kScreenCount>{
          InstrumentPanel(kOrdinals[0]), InstrumentPanel(kOrdinals[1]), InstrumentPanel(kOrdinals[2])})) {}
CockpitInstruments::~CockpitInstruments() = default;
// Moving hands over the heap-held panels and leaves the source without any, so a moved-from object
// must be assigned again before it refreshes, publishes or gives out a panel.
CockpitInstruments::CockpitInstruments(CockpitInstruments&&) noexcept = default;
CockpitInstruments& CockpitInstruments::operator=(CockpitInstruments&&) noexcept = default;

// An index outside the screens throws std::out_of_range.
InstrumentPanel& CockpitInstruments::panel(std::size_t index) { return panels_->at(index); }

// Returns true the first time a reason is noted, which lets a caller log it once instead of on
// every frame. The bit belongs to the reason alone, so the same failure on another screen counts
// as already noted. Reasons must stay below 32 to fit the mask.
bool CockpitInstruments::note_failure(CockpitFailure reason) {
  const std::uint32_t bit = 1u << static_cast<std::uint32_t>(reason);
  const bool first = (logged_failures_ & bit) == 0;
  logged_failures_ |= bit;
  return first;
}

std::expected<void, CockpitError> CockpitInstruments::publish(qorv_presentation::PresentationDraft& draft,
                                                              const MatchUi* match_ui, const Subject& subject,
                                                              const vevo_daza_dove::PreparedShip& ship,
                                                              const qorv_arena_data::PreparedArenaData& arena,
                                                              float dt) {
  return publish(draft, match_ui, subject, ship.manifest(), arena, dt);
}

std::expected<void, CockpitError> CockpitInstruments::publish(qorv_presentation::PresentationDraft& draft,
                                                              const MatchUi* match_ui, const Subject& subject,
                                                              const vevo_daza_dove::ShipManifest& ship,
                                                              const qorv_arena_data::PreparedArenaData& arena,
                                                              float dt) {
  // The refresh has to come first because publish_screens draws from the readings it stores. If it
  // fails, nothing is published in this call, even when older readings exist.
  if (auto r = refresh(match_ui, subject, arena, dt); !r) return r;
  return publish_screens(draft, subject, ship);
}

// Checks what concerns all screens first, then places, updates and publishes them one by one. A
// failure inside the loop returns at once, so the screens before it have already gone into the
// draft.
std::expected<void, CockpitError> CockpitInstruments::publish_screens(qorv_presentation::PresentationDraft& draft,
                                                                      const Subject& subject,
                                                                      const vevo_daza_dove::ShipManifest& ship) {
  const auto stop = [](CockpitFailure reason, std::size_t screen = 0) {
    return std::unexpected(CockpitError{reason, static_cast<std::uint8_t>(screen)});
  };
  // Reached when the screens are published before any successful refresh.
  if (!readings_) return stop(CockpitFailure::NoReadings);
  if (!ship.cockpit_cell) return stop(CockpitFailure::NoCockpitCell);
  if (ship.ship_id != kCockpitHull) return stop(CockpitFailure::ForeignHull);
  const auto& cell = *ship.cockpit_cell;
  if (cell.instruments.empty()) return stop(CockpitFailure::NoInstruments);

  for (std::size_t i = 0; i < kScreenCount; ++i) {
    const auto* instrument = instrument_of(cell, i);
    if (instrument == nullptr) return stop(CockpitFailure::MissingInstrument, i);
    const qorv_presentation::WorldUiPanel panel = place(i, *instrument, subject);
    // Checked before the document is touched, so a bad placement costs no layout work.
    if (!panel.is_valid()) return stop(CockpitFailure::InvalidPanel, i);

    InstrumentPanel& screen = (*panels_)[i];
    const PanelReadings& readings = (*readings_)[i];
    // The description callback reads the stored readings. This is where a request_describe made by
    // refresh takes effect, so readings and canvas have to be settled before this call.
    auto updated = screen.document.update_impl(kCanvasWidth[i], kCanvasHeight, nullptr,
                                               [&](CockpitScope& scope) { return describe_screen(scope, i, readings); });
    if (!updated) return stop(CockpitFailure::Document, i);
    const qorv_ui::UiSharedPaintList& paints = (*updated)->paints;
    // A document without a paint list gives an empty span, and the panel is still published, with
    // no commands.
    const std::span<const qorv_ui::UiPaintCommand> commands =
        paints ? std::span<const qorv_ui::UiPaintCommand>(*paints) : std::span<const qorv_ui::UiPaintCommand>();
    // Runs on every call, even when the paint list is unchanged, because the panel's pose follows
    // the ship.
    if (!screen.publisher.publish_world_panel(commands, panel, draft, 1.0f, 1.0f)) {
      return stop(CockpitFailure::Publication, i);
    }
  }
  return {};
}

}  // namespace qorv_game_product::match_ui::cockpit
