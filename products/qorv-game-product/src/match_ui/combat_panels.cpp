// The combat panel (shield, armour and energy meters, the weapon block and
// the ordnance block) and the connection banner.
#include "qorv_game_product/match_ui/combat_panels.h"

#include <algorithm>
#include <string>

#include "canvas_extent.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::match_ui::combat {
namespace {

// Paints the combat panel and the connection banner as rectangles and text with fixed ids.
// publish_vitals chooses the panel's top edge, draws the frame and three meters, then passes parts
// of the facts to publish_weapon and publish_ordnance, which place their rows relative to that
// same top. Each push returns a status, and the first failure ends the drawing and goes back to
// the caller. The banner needs no ship facts and depends on the canvas size and the interruption
// alone. No state is kept between calls.
constexpr std::uint32_t kPanelFill = colour::kLobbyCard;
constexpr std::uint32_t kTrack = colour::kOperatorCard;
constexpr std::uint32_t kCellTrack = colour::kSteel;
constexpr std::uint32_t kShieldColour = colour::kAccent;
constexpr std::uint32_t kShieldHitColour = colour::kPrimaryText;
constexpr std::uint32_t kArmourColour = colour::kCrown;
constexpr std::uint32_t kArmourHitColour = colour::kWarning;

// Meters and cells fill only above these values, so a sliver never shows.
constexpr std::uint16_t kMeterFillFrom = 4;
// A cell is 92 wide, so 11 is the smallest value that fills a whole unit: 11 * 92 / 1000 = 1,
// while 10 gives 0. The meter's 4 fits its width of 296 in the same way, since 3 * 296 / 1000 is
// 0. A new width needs a new threshold.
constexpr std::uint16_t kCellFillAbove = 10;
constexpr std::uint16_t kFull = 1000;

constexpr std::int32_t kMeterX = 36;
// From 36 the track runs to 332, which leaves 12 units to either edge of a panel that spans 24 to
// 344.
constexpr std::int32_t kMeterWidth = 296;
constexpr std::int32_t kCellWidth = 92;
constexpr std::array<std::int32_t, 3> kCellX{36, 136, 236};
// Entry i belongs to the same cell in the x positions, the track ids and the fill ids, so the
// three arrays must keep one order.
constexpr std::array<std::uint64_t, 3> kCellTrackId{300150, 300152, 300154};
constexpr std::array<std::uint64_t, 3> kCellFillId{300151, 300153, 300155};

// The panel's top may sit near the largest 32-bit value; the rows below it
// saturate rather than wrap.
std::int32_t below(std::int32_t y, std::int32_t offset) { return veva_varu::saturating_add(y, offset); }

qorv_presentation::UiTextStyle label_style(std::uint8_t alignment = kStart) {
  return text_style("ui", 10.0f, 14.0f, 600, 1, alignment);
}

// The filled width of a track `width` wide at `permille` (capped at full).
std::int32_t fill_width(std::uint16_t permille, std::int32_t width) {
  // The 16-bit value is widened before the multiplication, so 1000 * 296 fits. The division
  // truncates: 505 of a width of 92 gives 46.
  return static_cast<std::int32_t>(std::min(permille, kFull) * width / kFull);
}

// "{t}S" of a burst meter: the remaining part of a 3-second burst in tenths.
std::string burst_remaining(std::uint16_t meter) {
  // Works in thousandths of a tenth of a second, and the 500 rounds to the nearest tenth. A meter
  // of 755 gives 22650 + 500 = 23150, which prints as 2.3; a full meter gives 30500 and prints as
  // 3.0.
  const std::uint32_t r = 30u * std::min(meter, kFull) + 500u;
  return std::to_string(r / 10000u) + "." + std::to_string((r / 1000u) % 10u);
}

// The meter is read for the firing beam alone. An unknown status gives an empty text.
std::string weapon_status_text(std::uint8_t status, std::uint16_t meter) {
  switch (status) {
    case kBeamStarved: return "STARVED // RELEASE FIRE";
    case kBurstLimit: return "BURST LIMIT // RELEASE FIRE";
    case kBeamFiring: return "ACTIVE // " + burst_remaining(meter) + "S REMAINING";
    case kLowEnergy: return "LOW ENERGY";
    case kBeamReady: return "READY // 3.0S MAX BURST";
    case kChargeCapped: return "CHARGE CAPPED // RELEASE FIRE";
    case kCharging: return "CHARGING // RELEASE TO FIRE";
    case kCannonReady: return "TAP FIRE // HOLD TO CHARGE";
    default: return {};
  }
}

std::string_view source_label(std::uint8_t source) {
  switch (source) {
    case 1: return "SHIP CHARGE";
    case 2: return "SHARED CHARGE";
    case 3: return "ORDNANCE CHARGE";
    default: return {};
  }
}

// The first state that applies wins: a commitment, then launch recovery, then full cells. The
// charge source is appended to these when it is known.
std::string ordnance_status(const ordnance::OrdnanceFacts& facts, bool all_ready) {
  const std::string_view source = source_label(facts.charge_source);
  std::string state;
  if (facts.committed) {
    // Cells count from 0 inside and from 1 on the screen, so committed cell 1 reads as CELL 2.
    state = "CELL " + std::to_string(facts.committed_cell + 1) + " COMMITTED";
  } else if (facts.cells[3] != 0) {
    state = "LAUNCH RECOVERY " + std::to_string(facts.cells[3]) + "T";
  } else if (all_ready) {
    state = "CELLS READY";
  } else {
    // With nothing else to report, the source is the whole text. Returning here keeps it from
    // being appended to itself below.
    return source.empty() ? std::string("SERVICE INTERRUPTED") : std::string(source);
  }
  if (!source.empty()) state += " // " + std::string(source);
  return state;
}

struct BannerCopy {
  std::string_view title;
  std::string_view detail;
};

// A rejection outranks the interruption's kind and reads the same for both sorts of host. An
// official value other than 0 or 1, or a kind outside 2 to 4 without a rejection, gives no banner.
std::optional<BannerCopy> banner_copy(const Interruption& interruption) {
  if (interruption.official != 0 && interruption.official != 1) return std::nullopt;
  const bool official = interruption.official == 1;
  if (interruption.rejection_reason) {
    const auto& reason = *interruption.rejection_reason;
    if (reason == "BUILD_MISMATCH" || reason == "PROTOCOL_MISMATCH") {
      return BannerCopy{"GAME VERSION MISMATCH", "INSTALL THE SAME GAME BUILD AS THE HOST // ESC MENU"};
    }
    return BannerCopy{"JOIN REJECTED", "GAMEPLAY CONTROLS PAUSED // ESC NETWORK OPTIONS"};
  }
  switch (interruption.kind) {
    case 2:
      return BannerCopy{official ? "GAME SERVER NOT RESPONDING" : "LAN HOST NOT RESPONDING",
                        "GAMEPLAY TRAFFIC INTERRUPTED // CHECK HOST OR NETWORK"};
    case 3:
      return BannerCopy{official ? "GAME SERVER CONNECTION LOST" : "LAN HOST CONNECTION LOST",
                        "GAMEPLAY CONTROLS PAUSED // RECONNECTING // ESC MENU"};
    case 4:
      return BannerCopy{official ? "REJOINING GAME SERVER" : "REJOINING LAN HOST",
                        "GAMEPLAY CONTROLS PAUSED // RESTORING AUTHORITATIVE STATE"};
    default: return std::nullopt;
  }
}

}  // namespace

PaintStatus publish_vitals(const MatchUi& ui, qorv_presentation::PresentationDraft& draft, const CombatFacts& facts) {
  auto& list = draft.ui();
  // Puts the 234-high panel 24 above the canvas's bottom edge: a height of 1080 gives a top of 822
  // and an end at 1056. On a low canvas the top stays at 240 and the panel may run past the edge.
  const auto top = static_cast<std::int32_t>(std::max<std::int64_t>(canvas_extent(ui.canvas_size[1]) - 258, 240));
  if (auto r = push_outlined_rect(list, 300100, {24, top, 320, 234}, 8.0f, kPanelFill, 1.0f, colour::kSteel); !r) {
    return r;
  }
  const std::uint32_t shield = ui.impact_pulses.shield > 0.0f ? kShieldHitColour : kShieldColour;
  if (auto r = publish_meter(list, 300110, below(top, 12), "SHIELD", facts.ship.shield, shield); !r) return r;
  const std::uint32_t armour = ui.impact_pulses.armour > 0.0f ? kArmourHitColour : kArmourColour;
  if (auto r = publish_meter(list, 300120, below(top, 42), "ARMOR", facts.ship.armour, armour); !r) return r;
  // The label ends in FREE because the percentage that publish_meter puts at its right is the free
  // energy. 800 with 200 held reads CAP 80% // HELD 20% // FREE and then 60%.
  const std::string energy = "CAP " + std::to_string(facts.energy / 10) + "% // HELD " +
                             std::to_string(facts.held_energy / 10) + "% // FREE";
  if (auto r = publish_meter(list, 300130, below(top, 72), energy, facts.free_energy, colour::kWarning); !r) return r;
  const WeaponFacts weapon{facts.weapon_meter, facts.weapon_status, facts.beam_mode, facts.weapon_lit,
                           facts.weapon_warning};
  if (auto r = publish_weapon(draft, weapon, top); !r) return r;
  const ordnance::OrdnanceFacts ordnance{facts.committed, facts.committed_cell, facts.cells, facts.emp_warhead,
                                         facts.charge_source};
  return ordnance::publish_ordnance(draft, ordnance, top);
}

// Uses four ids from base on: label, track, fill and percentage. Bases must therefore lie at least
// 4 apart. The value is in permille; the bar stops at 1000 but the text does not, so 1200 would
// read 120% beside a full bar.
PaintStatus publish_meter(qorv_presentation::UiPaintList& list, std::uint64_t base, std::int32_t y,
                          std::string_view label, std::uint16_t value, std::uint32_t colour) {
  if (auto r = push_text(list, base, {kMeterX, y, 224, 16}, label_style(), colour::kSecondaryText, label); !r) {
    return r;
  }
  const std::string percent = std::to_string(value / 10) + "%";
  if (auto r = push_text(list, base + 3, {284, y, 48, 16}, label_style(kEnd), colour::kSecondaryText, percent); !r) {
    return r;
  }
  const std::int32_t track_y = below(y, 17);
  if (auto r = push_rect(list, base + 1, {kMeterX, track_y, kMeterWidth, 7}, 2.0f, 0.0f, kTrack); !r) return r;
  if (value < kMeterFillFrom) return {};
  return push_rect(list, base + 2, {kMeterX, track_y, fill_width(value, kMeterWidth), 7}, 2.0f, 0.0f, colour);
}

PaintStatus publish_weapon(qorv_presentation::PresentationDraft& draft, const WeaponFacts& weapon, std::int32_t y) {
  auto& list = draft.ui();
  const std::uint32_t mode = weapon.beam_mode ? kShieldColour : colour::kWarning;
  // A warning replaces the mode's colour in the title, the fill and the status text together.
  const std::uint32_t accent = weapon.warning ? colour::kDanger : mode;
  const std::string_view title = weapon.beam_mode ? "SHIELD BEAM" : "PLASMA CANNON";
  if (auto r = push_text(list, 300201, {kMeterX, below(y, 103), 188, 16}, label_style(), accent, title); !r) return r;
  const std::string_view state = weapon.lit ? "ACTIVE" : "READY";
  if (auto r = push_text(list, 300202, {282, below(y, 103), 50, 16}, label_style(kEnd), colour::kSecondaryText, state);
      !r) {
    return r;
  }
  const std::int32_t track_y = below(y, 122);
  if (auto r = push_rect(list, 300203, {kMeterX, track_y, kMeterWidth, 7}, 2.0f, 0.0f, kTrack); !r) return r;
  if (weapon.meter >= kMeterFillFrom) {
    const Rect fill{kMeterX, track_y, fill_width(weapon.meter, kMeterWidth), 7};
    if (auto r = push_rect(list, 300204, fill, 2.0f, 0.0f, accent); !r) return r;
  }
  return push_text(list, 300205, {kMeterX, below(y, 135), kMeterWidth, 16}, label_style(), accent,
                   weapon_status_text(weapon.status, weapon.meter));
}

PaintStatus publish_connection_interruption(qorv_presentation::UiPaintList& list, std::uint32_t width,
                                            std::uint32_t height, const Interruption& interruption) {
  const auto copy = banner_copy(interruption);
  if (!copy) return {};
  const std::int64_t w = canvas_extent(width);
  const std::int64_t h = canvas_extent(height);
  // The clamp and the margin of 48 keep the banner between 280 and 640 wide. A canvas of 1280
  // gives 688 - 48 = 640 at x = 320; a canvas narrower than 280 gives a negative x.
  const std::int64_t outer = std::clamp<std::int64_t>(w, 328, 688);
  const std::int64_t banner = outer - 48;
  const auto x = static_cast<std::int32_t>((w - banner) / 2);
  // Centres the 116-high banner but holds it at 136 or lower down the screen, clear of the
  // objective box in hud.cpp, which ends at 86 + 34 = 120.
  const auto y = static_cast<std::int32_t>(std::max<std::int64_t>((h - 116) / 2, 136));
  const auto p = static_cast<std::int32_t>(outer);
  if (auto r = push_outlined_rect(list, 300350, {x, y, p - 48, 116}, 8.0f, colour::kDanger, 1.0f, colour::kSteel);
      !r) {
    return r;
  }
  // Inset by 4 on each side, so 8 less in both directions. The danger-coloured box beneath stays
  // visible as a border.
  if (auto r = push_outlined_rect(list, 300351, {x + 4, y + 4, p - 56, 108}, 6.0f, kPanelFill, 1.0f, colour::kSteel);
      !r) {
    return r;
  }
  if (auto r = push_text(list, 300352, {x + 32, y + 28, p - 112, 28}, text_style("ui-display", 20.0f, 25.0f, 700),
                         colour::kDanger, copy->title);
      !r) {
    return r;
  }
  return push_text(list, 300353, {x + 32, y + 72, p - 112, 20}, text_style("ui", 12.0f, 16.0f, 700),
                   colour::kWarning, copy->detail);
}

namespace ordnance {

// Draws the three cell bars first and then the title, the ready count and the status line. The bar
// loop runs over the x positions, which keeps it off the fourth entry of cells.
PaintStatus publish_ordnance(qorv_presentation::PresentationDraft& draft, const OrdnanceFacts& facts, std::int32_t y) {
  auto& list = draft.ui();
  const std::int32_t cell_y = below(y, 173);
  for (std::size_t i = 0; i < kCellX.size(); ++i) {
    if (auto r = push_rect(list, kCellTrackId[i], {kCellX[i], cell_y, kCellWidth, 7}, 2.0f, 0.0f, kCellTrack); !r) {
      return r;
    }
    const std::uint16_t charge = facts.cells[i];
    // A nearly empty cell keeps its bare track, and the loop goes on to the next cell.
    if (charge <= kCellFillAbove) continue;
    const bool committed_here = facts.committed && facts.committed_cell == i;
    const std::uint32_t fill = committed_here ? colour::kDanger : colour::kWarning;
    if (auto r = push_rect(list, kCellFillId[i], {kCellX[i], cell_y, fill_width(charge, kCellWidth), 7}, 2.0f, 0.0f,
                           fill);
        !r) {
      return r;
    }
  }
  const std::string_view title = facts.emp_warhead ? "ORDNANCE // EMP" : "ORDNANCE // KINETIC";
  if (auto r = push_text(list, 300160, {36, below(y, 154), 188, 16}, label_style(), colour::kWarning, title); !r) {
    return r;
  }
  // Stops before the fourth entry, the launch-recovery count. A cell is ready at exactly 1000; 999
  // is not counted, although its bar is 91 of 92 wide.
  const auto ready = std::count(facts.cells.begin(), facts.cells.begin() + 3, kFull);
  const std::string count = std::to_string(ready) + "/3 READY";
  if (auto r = push_text(list, 300162, {244, below(y, 154), 88, 16}, label_style(kEnd), colour::kSecondaryText, count);
      !r) {
    return r;
  }
  return push_text(list, 300161, {36, below(y, 186), kMeterWidth, 16}, label_style(), colour::kSecondaryText,
                   ordnance_status(facts, ready == 3));
}

}  // namespace ordnance

}  // namespace qorv_game_product::match_ui::combat
