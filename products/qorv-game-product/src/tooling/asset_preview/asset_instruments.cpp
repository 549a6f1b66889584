// The asset preview's cockpit instruments: one world-space panel per cockpit
// display surface, showing its title over a "NO SIGNAL" plate.
#include <array>
#include <cmath>
#include <string_view>

#include "qorv_game_product/match_ui/primitives.h"
#include "qorv_game_product/tooling/asset_preview.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::tooling::asset_preview::instruments {
namespace {

namespace qp = qorv_presentation;
namespace vdd = vevo_daza_dove;

constexpr std::int32_t kPanelHeight = 512;
constexpr std::uint32_t kPlateColour = 0x286569FFu;  // (40, 101, 105, 255)
constexpr std::uint32_t kTextColour = 0x55D9D0FFu;   // (85, 217, 208, 255)
// Titles of the first three surfaces; later surfaces carry no title text.
constexpr std::array<std::string_view, 3> kTitles = {"PROPULSION", "PF-V2 RORARIZIVO", "WEAPONS"};

Vec3 vec(const vdd::ShipVector3& v) { return world::ship_destruction::ship_vector(v.x, v.y, v.z); }

// A command of panel `n`'s paint list, clipped to its canvas.
qp::UiPaintGeometry geometry(std::uint64_t key, const qp::PixelRect& rect, std::int32_t width, std::uint32_t colour) {
  qp::UiPaintGeometry g;
  g.bounds = rect;
  g.clip = {0, 0, width, kPanelHeight};
  g.key = key;
  g.colour = colour;
  g.opacity = 1.0f;
  return g;
}

// The panel of surface `n` (1-based) lying on the instrument's frame: its
// right axis along up × forward.
qp::WorldUiPanel panel_on(std::uint64_t n, std::int32_t width, const vdd::ShipCockpitInstrument& instrument,
                          const qp::UiPaintListMark& first) {
  const Vec3 f = vec(instrument.frame.forward);
  const Vec3 u = vec(instrument.frame.up);
  qp::WorldUiPanel panel;
  panel.id = n;
  panel.canvas_width = static_cast<std::uint32_t>(width);
  panel.canvas_height = static_cast<std::uint32_t>(kPanelHeight);
  panel.position = vec(instrument.frame.position);
  panel.right = {u[1] * f[2] - u[2] * f[1], u[2] * f[0] - u[0] * f[2], u[0] * f[1] - u[1] * f[0]};
  panel.up = u;
  panel.world_width = veva_varu::numeric::f64_to_f32(instrument.width_metres);
  panel.world_height = veva_varu::numeric::f64_to_f32(instrument.height_metres);
  panel.first_command = first.commands;
  return panel;
}

bool paint(qp::UiPaintList& list, std::uint64_t n, std::int32_t w, std::string_view title) {
  const std::uint64_t base = 100 * n;
  const auto display = match_ui::text_style("ui-display", 24.0f, 30.0f, 600, 1, 0);
  const auto status = match_ui::text_style("ui", 32.0f, 40.0f, 400, 1, 0);
  const auto footer = match_ui::text_style("ui", 20.0f, 26.0f, 400, 1, 0);
  return list.push_ui_rectangle(geometry(base + 1, {6, 6, w - 12, 500}, w, kPlateColour), 3.0f, 0.0f) &&
         list.push_ui_text(geometry(base + 2, {12, 24, w - 24, 40}, w, kTextColour), title, display) &&
         list.push_ui_rectangle(geometry(base + 3, {22, 78, w - 44, 2}, w, kPlateColour), 0.0f, 0.0f) &&
         list.push_ui_text(geometry(base + 4, {10, 210, w - 20, 50}, w, kTextColour), "NO SIGNAL", status) &&
         list.push_ui_text(geometry(base + 5, {10, 438, w - 20, 35}, w, kPlateColour), "AUTHORING VIEW", footer);
}

}  // namespace

bool publish(qp::PresentationDraft& draft, const vdd::PreparedShip& ship) {
  const auto& cell = ship.manifest().cockpit_cell;
  if (!cell) return false;
  if (cell->instruments.empty()) return true;
  qp::WorldUiFrame* world_ui = draft.world_ui();
  if (world_ui == nullptr) return false;
  for (std::size_t i = 0; i < cell->instruments.size(); ++i) {
    const std::uint64_t n = i + 1;
    const std::int32_t width = n == 2 ? 640 : 320;
    const std::string_view title = i < kTitles.size() ? kTitles[i] : std::string_view{};
    const qp::UiPaintListMark mark = world_ui->ui.mark();
    qp::WorldUiPanel panel = panel_on(n, width, cell->instruments[i], mark);
    if (!panel.is_valid() || !paint(world_ui->ui, n, width, title)) {
      world_ui->ui.truncate(mark);
      return false;
    }
    panel.command_count = world_ui->ui.mark().commands - mark.commands;
    if (!world_ui->push_panel(panel)) {
      world_ui->ui.truncate(mark);
      return false;
    }
  }
  return true;
}

}  // namespace qorv_game_product::tooling::asset_preview::instruments
