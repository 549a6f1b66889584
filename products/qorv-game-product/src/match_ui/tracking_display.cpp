// The tracking display: the tracking record as paint commands of the frame's
// interface list. The launch panel replaces everything else; otherwise the
// kill-cam banner, the notification stack, the control hints, the cannon
// sight, the teammate labels, the target marker, the minimap and the
// objective marker, in that order. Every element has a fixed identity; the
// first refusal of the paint list ends the call and keeps what was pushed.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "canvas_extent.h"
#include "qorv_game_product/match_ui/tracking_ui.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::match_ui::tracking::presentation {
namespace {

using qorv_presentation::UiPaintList;

// Colours of the tracking display (#rrggbbaa).
namespace tone {
constexpr std::uint32_t kPanel = 0x080e1696u;
constexpr std::uint32_t kPanelDark = 0x0e151ebeu;
constexpr std::uint32_t kLabelBack = 0x04161c9cu;
constexpr std::uint32_t kTrack = 0x19232fccu;
constexpr std::uint32_t kMinimapBack = 0x080e16b8u;
constexpr std::uint32_t kOutlineSlate = 0x4f6c81ffu;
constexpr std::uint32_t kOutlineDark = 0x03080fdcu;
constexpr std::uint32_t kTeal = 0x49e7c0ffu;
constexpr std::uint32_t kAmber = 0xffbe4cffu;
constexpr std::uint32_t kMuted = 0x97b0bcffu;
constexpr std::uint32_t kWhite = 0xebf6faffu;
constexpr std::uint32_t kGreen = 0x5ce88fffu;
constexpr std::uint32_t kRed = 0xff5b6cffu;
constexpr std::uint32_t kRedFaint = 0xff281c12u;
constexpr std::uint32_t kKillCamBack = 0x18070bc8u;
}  // namespace tone

// Camera mode of the cockpit view, whose screens carry the minimap instead.
constexpr std::uint8_t kCockpitCamera = 4;
// A corner radius that rounds a box into a pill.
constexpr float kPill = 999.0f;
// The minimap's disc and its window of the 300 x 180 map image.
constexpr std::int32_t kDisc = 224;
constexpr float kDiscRadius = 112.0f;
constexpr float kWindowU = 112.0f / 300.0f;
constexpr float kWindowV = 112.0f / 180.0f;
constexpr float kMinimapOpacity = 0.82f;
constexpr float kArrowSize = 18.0f;

// A position computed over the 64-bit canvas formulas, as a paint box takes it.
std::int32_t px(std::int64_t value) { return veva_varu::saturating_cast<std::int32_t>(value); }

PaintStatus invalid() { return std::unexpected(PaintRefusal::Invalid); }

// A style with letter spacing 0 (the tracking's markers and labels).
qorv_presentation::UiTextStyle tight_style(std::string_view family, float size, float line_height, std::uint16_t weight,
                                           std::uint8_t alignment) {
  auto style = text_style(family, size, line_height, weight, 1, alignment);
  style.letter_spacing = 0.0f;
  return style;
}

// round(clamp(fraction, 0, 1) * width): the filled part of a bar; a fraction
// that is not a number fills nothing.
std::int32_t filled_width(float fraction, std::int32_t width) {
  const float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
  return tracking::support::rounded_i32(static_cast<double>(f) * static_cast<double>(width)).value_or(0);
}

// A rectangle or line clipped to `clip` instead of the canvas.
qorv_presentation::UiPaintGeometry clipped(std::uint64_t id, const Rect& box, const Rect& clip, std::uint32_t colour,
                                           float opacity = 1.0f) {
  qorv_presentation::UiPaintGeometry g;
  g.bounds = {box.x, box.y, box.width, box.height};
  g.clip = {clip.x, clip.y, clip.width, clip.height};
  g.key = id;
  g.colour = colour;
  g.opacity = opacity;
  return g;
}

PaintStatus status_of(const std::expected<void, qorv_presentation::PresentationError>& pushed) {
  if (pushed) return {};
  return std::unexpected(refusal_of(pushed.error()));
}

// W and H of the record: the panel width and x shared by the launch panel and
// the kill-cam banner.
struct Layout {
  std::int64_t w;
  std::int64_t h;
  std::int64_t panel_width() const { return w < 328 ? 280 : std::min<std::int64_t>(w - 48, 520); }
  std::int64_t panel_x() const { return (w - panel_width()) / 2; }
};

PaintStatus publish_launch(UiPaintList& list, const Layout& canvas, const std::string& status, bool countdown,
                           std::uint16_t tenths) {
  const std::int64_t pw = canvas.panel_width();
  const std::int64_t x = canvas.panel_x();
  const std::int64_t ph = countdown ? 132 : 112;
  const std::int64_t y = std::max<std::int64_t>((canvas.h - ph) / 2, 96);
  const auto row = [&](std::int64_t dy, std::int32_t height) {
    return Rect{px(x + 16), px(y + dy), px(pw - 32), height};
  };
  if (auto r = push_outlined_rect(list, 400001, {px(x), px(y), px(pw), px(ph)}, 8.0f, tone::kPanel, 1.0f, tone::kAmber);
      !r) {
    return r;
  }
  if (auto r = push_text(list, 400002, row(16, 18), text_style("ui", 12.0f, 16.0f, 600), tone::kTeal,
                         "HANGAR LAUNCH CONTROL");
      !r) {
    return r;
  }
  if (auto r = push_text(list, 400003, row(42, 26), text_style("ui-display", 20.0f, 26.0f, 700), tone::kAmber, status);
      !r) {
    return r;
  }
  if (auto r = push_text(list, 400004, row(countdown ? 100 : 80, 16), text_style("ui", 12.0f, 16.0f, 600), tone::kMuted,
                         "STABLE SLOT SECURED // CONTROL FOLLOWS MATERIALIZATION");
      !r) {
    return r;
  }
  if (!countdown) return {};
  const std::string lock =
      "DEPLOYMENT LOCK // " + std::to_string(tenths / 10u) + "." + std::to_string(tenths % 10u) + " S";
  return push_text(list, 400005, row(72, 20), text_style("ui", 14.0f, 18.0f, 700), tone::kTeal, lock);
}

PaintStatus publish_kill_cam(UiPaintList& list, const Layout& canvas, const std::string& eliminator) {
  const std::int64_t pw = canvas.panel_width();
  const std::int64_t x = canvas.panel_x();
  if (auto r = push_outlined_rect(list, 400010, {px(x), 136, px(pw), 42}, 7.0f, tone::kKillCamBack, 1.0f, tone::kRed);
      !r) {
    return r;
  }
  return push_text(list, 400011, {px(x + 18), 147, px(pw - 36), 22}, text_style("ui", 14.0f, 18.0f, 700), tone::kRed,
                   "KILL CAM // DESTROYED BY " + eliminator);
}

PaintStatus publish_notifications(UiPaintList& list, const Layout& canvas,
                                  const std::vector<tracking::Notification>& notifications) {
  const std::int64_t top = std::clamp<std::int64_t>((canvas.h * 29 + 50) / 100, 170, 320);
  const std::int64_t width = std::clamp<std::int64_t>((canvas.w * 34 + 50) / 100, 260, 480);
  const auto style = text_style("ui", 12.0f, 16.0f, 600);
  std::uint64_t i = 0;
  for (const auto& notification : notifications) {
    const std::int32_t y = px(top + 32 * static_cast<std::int64_t>(i));
    if (auto r = push_outlined_rect(list, 400100 + 2 * i, {24, y, px(width), 28}, 2.0f, tone::kPanel, 1.0f,
                                    tone::kOutlineSlate);
        !r) {
      return r;
    }
    if (auto r = push_text(list, 400101 + 2 * i, {34, px(y + 5LL), px(width - 20), 18}, style, tone::kWhite,
                           notification.text);
        !r) {
      return r;
    }
    ++i;
  }
  return {};
}

PaintStatus publish_hints(UiPaintList& list, const Layout& canvas, const std::string& instructions) {
  const std::int64_t x = canvas.w < 509 ? 24 : canvas.w - 484;
  const std::int64_t y = canvas.h < 177 ? 150 : canvas.h - 26;
  return push_text(list, 400030, {px(x), px(y), 460, 18}, text_style("ui", 10.0f, 14.0f, 600, 1, kEnd), tone::kTeal,
                   instructions);
}

PaintStatus publish_teammates(UiPaintList& list, const std::vector<tracking::TeammateHud>& huds) {
  const auto style = tight_style("ui", 12.0f, 16.0f, 400, kCentre);
  for (const auto& hud : huds) {
    if (hud.width < 0 || hud.height < 0) return invalid();
    if (auto r = push_rect(list, 401000 + std::uint64_t{hud.slot}, {hud.x, hud.y, hud.width, hud.height}, 0.0f, 0.0f,
                           tone::kLabelBack);
        !r) {
      return r;
    }
    const Rect text{px(hud.x + 6LL), px(hud.y + 2LL), px(hud.width - 12LL), px(hud.height - 4LL)};
    if (auto r = push_text(list, 401100 + std::uint64_t{hud.slot}, text, style, tone::kGreen, hud.label); !r) return r;
  }
  return {};
}

// A cannon-sight element: the teal box and its dark pill outline.
PaintStatus push_sight_part(UiPaintList& list, std::uint64_t id, std::int64_t x, std::int64_t y, std::int32_t width,
                            std::int32_t height) {
  const Rect box{px(x), px(y), width, height};
  if (auto r = push_rect(list, id, box, 0.0f, 0.0f, tone::kTeal); !r) return r;
  return push_rect(list, id | kOutlineBit, box, kPill, 1.0f, tone::kOutlineDark);
}

}  // namespace

PaintStatus publish_bar(UiPaintList& list, std::uint64_t id, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::uint32_t fill, float fraction) {
  if (width < 0) return invalid();
  if (auto r = push_rect(list, id, {x, y, width, 8}, kPill, 0.0f, tone::kTrack); !r) return r;
  const std::int32_t filled = filled_width(fraction, width);
  if (filled <= 0) return {};
  return push_rect(list, id + 1, {x, y, filled, 8}, kPill, 0.0f, fill);
}

PaintStatus publish_power(UiPaintList& list, const ObjectiveMarker& marker) {
  const std::int64_t x = marker.x;
  const std::int64_t y = marker.y;
  const std::int64_t bw = marker.width;
  const std::int32_t inner = px(bw - 16);
  const auto style = tight_style("ui", 12.0f, 16.0f, 400, kCentre);
  const auto row = [&](std::int64_t top) { return Rect{px(x + 8), px(top), inner, 16}; };
  const std::int32_t height = marker.shield_bar ? 108 : 76;
  if (auto r =
          push_outlined_rect(list, 400500, {px(x), px(y), px(bw), height}, 3.0f, tone::kPanelDark, 1.0f, tone::kTeal);
      !r) {
    return r;
  }
  if (auto r = push_text(list, 400501, row(y + 4), style, tone::kTeal, marker.label); !r) return r;
  if (auto r = push_text(list, 400502, row(y + 24), style, tone::kAmber, marker.status); !r) return r;
  std::int64_t hull_row = y + 44;
  if (marker.shield_bar) {
    if (auto r = push_text(list, 400509, row(y + 44), style, tone::kTeal, "SHIELD"); !r) return r;
    if (auto r = publish_bar(list, 400510, px(x + 8), px(y + 64), inner, tone::kTeal, marker.shield_fraction); !r) {
      return r;
    }
    hull_row = y + 76;
  }
  if (auto r = push_text(list, 400519, row(hull_row), style, tone::kGreen, "HULL"); !r) return r;
  return publish_bar(list, 400520, px(x + 8), px(hull_row + 20), inner, tone::kGreen, marker.hull_fraction);
}

PaintStatus publish_cannon(qorv_presentation::PresentationDraft& draft, const CannonSight& sight) {
  auto& list = draft.ui();
  const std::int64_t x = sight.x;
  const std::int64_t y = sight.y;
  if (auto r = push_sight_part(list, 400300, x - 26, y - 40, 3, 80); !r) return r;
  if (auto r = push_sight_part(list, 400301, x + 26, y - 40, 3, 80); !r) return r;
  for (std::uint64_t k = 0; k < 5; ++k) {
    const std::int64_t tick = y - 48 + support::rounded_i32(20.0 * static_cast<double>(k) + 6.5).value_or(0);
    if (auto r = push_sight_part(list, 400310 + 2 * k, x - 26, tick, 9, 3); !r) return r;
    if (auto r = push_sight_part(list, 400311 + 2 * k, x + 20, tick, 9, 3); !r) return r;
  }
  const float f = std::isfinite(sight.elevation) ? std::clamp(sight.elevation, 0.0f, 1.0f) : 0.5f;
  const auto mark = support::rounded_i32(static_cast<double>((1.0f - f) * 80.0f + 5.5f));
  if (!mark) return invalid();
  const std::int64_t mark_y = y - 48 + *mark;
  if (auto r = push_sight_part(list, 400320, x - 31, mark_y, 14, 5); !r) return r;
  if (auto r = push_sight_part(list, 400321, x + 21, mark_y, 14, 5); !r) return r;
  if (auto r = push_text(list, 400330, {px(x - 52), px(y + 46), 104, 18},
                         text_style("ui", 11.0f, 15.0f, 600, 1, kCentre), tone::kMuted, sight.text);
      !r) {
    return r;
  }
  if (sight.optical_zoom != 1) return {};
  return push_text(list, 400331, {px(x - 60), px(y + 68), 120, 18}, text_style("ui", 11.0f, 15.0f, 700), tone::kTeal,
                   "OPTICAL ZOOM");
}

PaintStatus publish_target(qorv_presentation::PresentationDraft& draft, std::uint32_t width, std::uint32_t height,
                           const TargetMarker& marker, bool cockpit) {
  auto& list = draft.ui();
  const std::int64_t w = canvas_extent(width);
  const std::int64_t h = canvas_extent(height);
  if (marker.edge_arrow) {
    const std::int64_t x = *marker.edge_arrow == "<" ? 24 : (w < 105 ? 24 : w - 80);
    const std::int64_t y = std::max<std::int64_t>((h - 56) / 2, 120);
    return push_text(list, 400200, {px(x), px(y), 56, 56}, tight_style("ui", 21.0f, 26.0f, 400, kCentre), tone::kRed,
                     *marker.edge_arrow);
  }
  if (marker.bracket_width >= 0 && marker.bracket_height >= 0) {
    const Rect bracket{marker.bracket_x, marker.bracket_y, marker.bracket_width, marker.bracket_height};
    if (auto r = push_rect(list, 400209, bracket, 3.0f, 0.0f, tone::kRedFaint); !r) return r;
    if (std::isfinite(marker.outline_width) && marker.outline_width >= 0.0f) {
      if (auto r = push_rect(list, 400210, bracket, 3.0f, marker.outline_width, tone::kRed); !r) return r;
    }
  }
  // The cockpit view shows the bracket alone.
  if (cockpit) return {};
  if (marker.label_width < 0 || marker.label_height < 0) return {};
  const std::int64_t lx = marker.label_x;
  const std::int64_t ly = marker.label_y;
  if (auto r = push_outlined_rect(list, 400220, {px(lx), px(ly), marker.label_width, marker.label_height}, 3.0f,
                                  tone::kPanelDark, 1.0f, tone::kRed);
      !r) {
    return r;
  }
  if (auto r = push_text(list, 400221, {px(lx + 8), px(ly + 4), 284, 16}, tight_style("ui", 12.0f, 16.0f, 400, kCentre),
                         tone::kRed, marker.label);
      !r) {
    return r;
  }
  if (auto r = push_rect(list, 400222, {px(lx + 8), px(ly + 24), 284, 8}, kPill, 0.0f, tone::kTrack); !r) return r;
  const std::int32_t filled = filled_width(marker.hull_fraction, 284);
  if (filled <= 0) return {};
  return push_rect(list, 400223, {px(lx + 8), px(ly + 24), filled, 8}, kPill, 0.0f, tone::kRed);
}

PaintStatus publish_minimap(qorv_presentation::PresentationDraft& draft, std::uint32_t width, std::uint32_t height,
                            const Minimap& minimap, const Contacts& contacts) {
  auto& list = draft.ui();
  const std::int64_t w = canvas_extent(width);
  const std::int64_t h = canvas_extent(height);
  const std::int64_t mx = w <= 272 ? 24 : w - 248;
  const std::int64_t my = h < 377 ? 96 : h - 280;
  const Rect disc{px(mx), px(my + 20), kDisc, kDisc};
  if (auto r = push_text(list, 400400, {px(mx), px(my), kDisc, 20}, tight_style("ui", 12.0f, 16.0f, 400, kCentre),
                         tone::kTeal, "SECTOR " + minimap.grid_reference + "  //  ENEMY ^");
      !r) {
    return r;
  }
  if (auto r = push_outlined_rect(list, 400401, disc, kDiscRadius, tone::kMinimapBack, 1.0f, tone::kTeal); !r) return r;
  // The window lies inside the image; the guard keeps a rounding past the
  // edge from being refused.
  const std::array<float, 4> source{minimap.origin_u, minimap.origin_v, std::min(minimap.origin_u + kWindowU, 1.0f),
                                    std::min(minimap.origin_v + kWindowV, 1.0f)};
  const Rect canvas{0, 0, kCanvasWidth, kCanvasHeight};
  if (auto r = status_of(list.push_ui_image_rounded(clipped(400402, disc, canvas, tone::kWhite, kMinimapOpacity),
                                                    {minimap.image}, source, kDiscRadius));
      !r) {
    return r;
  }
  if (auto r = publish_minimap_contacts(list, minimap, contacts, disc); !r) return r;
  const auto ox = support::rounded_i32(static_cast<double>(minimap.own_x) - 9.0);
  const auto oy = support::rounded_i32(static_cast<double>(minimap.own_y) - 9.0);
  if (!ox || !oy) return invalid();
  const std::int64_t origin_x = mx + *ox;
  const std::int64_t origin_y = my + 20 + *oy;
  const auto segments = support::minimap_marker_segments(minimap.heading);
  const auto scaled = [&](float value) -> std::int64_t {
    return support::truncated_i32(static_cast<double>(value * kArrowSize)).value_or(0);
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const Rect ends{px(origin_x + scaled(segments[4 * i])), px(origin_y + scaled(segments[4 * i + 1])),
                    px(origin_x + scaled(segments[4 * i + 2])), px(origin_y + scaled(segments[4 * i + 3]))};
    if (auto r = status_of(list.push_ui_line(clipped(400403 + i, ends, disc, tone::kGreen), 2.0f)); !r) return r;
  }
  if (!minimap.target_on_map) return {};
  const auto tx = support::rounded_i32(static_cast<double>(minimap.target_x));
  const auto ty = support::rounded_i32(static_cast<double>(minimap.target_y));
  if (!tx || !ty) return invalid();
  qorv_presentation::UiPaintGeometry mark =
      clipped(400407, {px(mx + *tx - 9), px(my + *ty + 11), 18, 18}, disc, tone::kRed);
  return status_of(list.push_ui_text(mark, "X", tight_style("ui", 14.0f, 18.0f, 400, kCentre)));
}

PaintStatus publish_minimap_contacts(UiPaintList& list, const Minimap& /*minimap*/, const Contacts& contacts,
                                     const Rect& disc) {
  for (std::size_t s = 0; s < contacts.size(); ++s) {
    const auto& contact = contacts[s];
    if (contact.kind != kFriendlyContact && contact.kind != kHostileContact) continue;
    const std::uint32_t colour = contact.kind == kFriendlyContact ? tone::kTeal : tone::kRed;
    const Rect dot{px(std::int64_t{disc.x} + contact.x - 3), px(std::int64_t{disc.y} + contact.y - 3), 6, 6};
    if (auto r = status_of(list.push_ui_rectangle(clipped(400420 + s, dot, disc, colour), 3.0f, 0.0f)); !r) return r;
  }
  return {};
}

namespace {

// Everything of the record, in drawing order.
PaintStatus publish_record(const TrackingUi& ui, qorv_presentation::PresentationDraft& draft) {
  auto& list = draft.ui();
  const Layout canvas{canvas_extent(ui.canvas_width), canvas_extent(ui.canvas_height)};
  if (ui.launch_text) return publish_launch(list, canvas, *ui.launch_text, ui.countdown_visible, ui.countdown_tenths);
  if (ui.elimination_message && ui.elimination_seconds >= 2.8f) {
    if (auto r = publish_kill_cam(list, canvas, *ui.elimination_message); !r) return r;
  }
  if (auto r = publish_notifications(list, canvas, ui.notifications); !r) return r;
  if (!ui.instructions.empty()) {
    if (auto r = publish_hints(list, canvas, ui.instructions); !r) return r;
  }
  if (ui.cannon_sight) {
    if (auto r = publish_cannon(draft, *ui.cannon_sight); !r) return r;
  }
  if (auto r = publish_teammates(list, ui.teammate_huds); !r) return r;
  const bool cockpit = ui.camera_mode == kCockpitCamera;
  if (ui.target_marker) {
    if (auto r = publish_target(draft, ui.canvas_width, ui.canvas_height, *ui.target_marker, cockpit); !r) return r;
  }
  if (ui.minimap && !cockpit) {
    if (auto r = publish_minimap(draft, ui.canvas_width, ui.canvas_height, *ui.minimap, ui.minimap_contacts); !r) {
      return r;
    }
  }
  if (ui.objective_marker) return publish_power(list, *ui.objective_marker);
  return {};
}

}  // namespace

}  // namespace qorv_game_product::match_ui::tracking::presentation

namespace qorv_game_product::match_ui {

PaintStatus TrackingUi::publish(const MatchUi& /*ui*/, qorv_presentation::PresentationDraft& draft) const {
  return tracking::presentation::publish_record(*this, draft);
}

}  // namespace qorv_game_product::match_ui
