// The tracking's conversions and small helpers: rounding to canvas pixels,
// projection through the camera surface, grid cells, the minimap image and
// arrow, the relay status line, the control hints line and the telemetry
// name.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/match_ui/tracking_ui.h"
#include "qorv_player_input/bindings.h"
#include "qorv_protocol/strategic_records.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::match_ui::tracking {
namespace {

// Both limits of a 32-bit integer are exact in a double, so the range test in in_i32_range has no
// rounding of its own.
constexpr double kI32Max = 2147483647.0;
constexpr double kI32Min = -2147483648.0;

// One argument of a pattern: a text, or the prompt label of an action,
// written straight into the line. Made implicitly from either, so that a
// pattern's arguments read as a plain list.
struct Piece {
  // Only a view: the characters must outlive the call to fill.
  std::string_view text;
  // Set only by the action constructor, which leaves text empty. Without bindings fill therefore
  // writes nothing in that place.
  std::optional<qorv_player_input::QorvAction> action;
  Piece(std::string_view t) : text(t) {}
  Piece(const char* t) : text(t) {}
  Piece(qorv_player_input::QorvAction a) : action(a) {}
};

// Where the keys of a pattern's actions come from.
struct Keys {
  // Null means no labels can be made, so only the text pieces of a pattern show up in the line.
  const qorv_player_input::InputBindingProfile* bindings = nullptr;
  std::uint8_t device_style = ActionPrompt::kKeyboardStyle;
};

// Declared ahead because fill calls it before its definition further down.
ActionPrompt prompt_of(const qorv_player_input::InputBindingProfile& bindings, std::uint8_t device_style,
                       qorv_player_input::QorvAction action);

// `out` replaced by `pattern` with each "{}" replaced by the next argument.
void fill(std::string& out, std::string_view pattern, std::initializer_list<Piece> args, const Keys& keys = {}) {
  // Cleared before anything is read, so neither the pattern nor an argument may point into `out`.
  out.clear();
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Arguments are taken by position. Once they run out, a further "{}" is copied as it stands,
    // as is a lone "{"; surplus arguments are ignored.
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != args.end()) {
      const Piece& piece = *next++;
      if (piece.action && keys.bindings != nullptr) {
        prompt_of(*keys.bindings, keys.device_style, *piece.action).append_label(out);
      } else {
        out.append(piece.text);
      }
      // Steps over the "}", since the loop's own increment only passes the "{".
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
}

// Tested before any rounding, so 2147483647.4 is refused although it would round to a value that
// fits.
bool in_i32_range(double x) { return std::isfinite(x) && x <= kI32Max && x >= kI32Min; }

// The maps whose minimap images ship.
constexpr std::array<std::string_view, 7> kMinimapMaps{"iron-meridian",  "helix-foundry",  "rift-crucible",
                                                       "obsidian-reach", "aurora-bastion", "shattered-crown",
                                                       "cinder-trenches"};

// A relay with an active shield reads as shielded from this value up, and as down or recharging
// below it.
constexpr std::int32_t kFullRelayShield = 6000;

using qorv_player_input::QorvAction;

// The prompt of `action` in the active device's style.
ActionPrompt prompt_of(const qorv_player_input::InputBindingProfile& bindings, std::uint8_t device_style,
                       QorvAction action) {
  // Both the primary key and the controller control are filled in whatever the style is, and the
  // style is passed on beside them.
  ActionPrompt prompt;
  prompt.key = bindings.keys(action).primary;
  const auto& control = bindings.control(action);
  prompt.binding_kind = static_cast<std::uint8_t>(control.kind);
  prompt.controller_index = control.index;
  prompt.device_style = device_style;
  return prompt;
}

// Gives the first slot with that player id, as a pointer into the lobby's own list, so it is good
// only while that list is unchanged. Null covers both a missing lobby and an unlisted player.
const LobbySlot* lobby_slot(const LobbyView* lobby, std::uint8_t slot) {
  if (lobby == nullptr) return nullptr;
  for (const auto& entry : lobby->slots) {
    if (entry.player_id == slot) return &entry;
  }
  return nullptr;
}

}  // namespace

// The result points into this list and must not be kept across a change of it. With a repeated
// slot the first entry wins.
const ShipEntry* ShipList::find(std::uint8_t slot) const {
  for (const auto& entry : view()) {
    if (entry.slot == slot) return &entry;
  }
  return nullptr;
}

// `head` is the oldest unread notice and the next free place lies `unread` places after it. When
// full, the oldest gives way: from head 0 the head moves to 1, one less is unread, and the write
// lands on place 0, which was just freed.
void EliminationRing::push(EliminationNotice notice) {
  if (unread == kCapacity) {
    head = (head + 1) % kCapacity;
    --unread;
  }
  events[(head + unread) % kCapacity] = std::move(notice);
  ++unread;
}

namespace support {

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN, infinities and values outside the
// 32-bit range give no result instead of a clamped one.
std::optional<std::int32_t> rounded_i32(double x) {
  if (!in_i32_range(x)) return std::nullopt;
  return veva_varu::numeric::f64_to_i32_saturating(std::round(x));
}

// Drops the fraction towards zero, so -1.9 gives -1, under the same range rule as rounded_i32.
std::optional<std::int32_t> truncated_i32(double x) {
  if (!in_i32_range(x)) return std::nullopt;
  return veva_varu::numeric::f64_to_i32_saturating(std::trunc(x));
}

// Both far edges count as inside: on a canvas 1920 wide, x = 1919.6 gives 1920, one past the last
// pixel column. Callers must allow for a result equal to the width or height.
std::optional<std::array<std::int32_t, 2>> canvas_pixels(std::uint32_t width, std::uint32_t height, double x,
                                                         double y) {
  // Written so that NaN fails as well.
  if (!(x >= 0.0 && y >= 0.0 && x <= static_cast<double>(width) && y <= static_cast<double>(height))) {
    return std::nullopt;
  }
  const auto px = rounded_i32(x);
  const auto py = rounded_i32(y);
  // Matters only for a canvas larger than a signed 32-bit integer can hold, where a position may
  // pass the bounds test and still not convert.
  if (!px || !py) return std::nullopt;
  return std::array<std::int32_t, 2>{*px, *py};
}

// Takes a world point through view and clip space to surface pixels, then into canvas units. The
// canvas is taken as scaled evenly and centred on the surface, so the margins left over are taken
// off again. No result means the point is behind the camera, outside the canvas or not computable.
std::optional<std::array<double, 2>> project(const qorv_host_api::PresentationSurfaceSnapshot& surface,
                                             std::uint32_t canvas_width, std::uint32_t canvas_height,
                                             const std::array<float, 3>& point) {
  const auto& v = surface.view;
  const auto& p = surface.projection;
  const auto [x, y, z] = point;
  std::array<float, 4> view{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The matrices are stored column by column, so row i is at i, 4 + i, 8 + i and 12 + i. The
    // point has an implied fourth component of 1, which is why the last column is added
    // unmultiplied.
    view[i] = std::fma(v[i], x, std::fma(v[4 + i], y, std::fma(v[8 + i], z, v[12 + i])));
  }
  const auto clip_row = [&](std::size_t i) {
    return std::fma(p[i], view[0], std::fma(p[4 + i], view[1], std::fma(p[8 + i], view[2], p[12 + i] * view[3])));
  };
  // Rows 0, 1 and 3 are enough for a screen position. Depth is not computed, so nothing is cut at
  // the near or far plane.
  const float cx = clip_row(0);
  const float cy = clip_row(1);
  const float cw = clip_row(3);
  // A point behind the camera would come out mirrored on the screen after the division, and one
  // level with it would divide by about zero. The negated form also refuses NaN.
  if (!(cw > 0.0001f)) return std::nullopt;
  // Keeps the divisions by the canvas size and by the scale below away from zero.
  if (surface.pixel_width == 0 || surface.pixel_height == 0 || canvas_width == 0 || canvas_height == 0) {
    return std::nullopt;
  }
  const double ndc_x = static_cast<double>(cx / cw);
  const double ndc_y = static_cast<double>(cy / cw);
  const double sw = static_cast<double>(surface.pixel_width);
  const double sh = static_cast<double>(surface.pixel_height);
  const double w = static_cast<double>(canvas_width);
  const double h = static_cast<double>(canvas_height);
  const double pixel_x = (ndc_x + 1.0) * 0.5 * sw;
  const double pixel_y = (ndc_y + 1.0) * 0.5 * sh;
  const double scale_x = sw / w;
  const double scale_y = sh / h;
  // The smaller ratio fits the whole canvas on the surface. A 1920x1080 canvas on a 1920x1200
  // surface has ratios 1 and 1.11, so scale 1 and a vertical offset of 60; the surface centre
  // (960, 600) becomes (960, 540).
  const double scale = std::isnan(scale_x) || std::isnan(scale_y) ? scale_x : std::min(scale_x, scale_y);
  const double offset_x = (sw - w * scale) * 0.5;
  const double offset_y = (sh - h * scale) * 0.5;
  const double out_x = (pixel_x - offset_x) / scale;
  const double out_y = (pixel_y - offset_y) / scale;
  if (!std::isfinite(out_x) || !std::isfinite(out_y)) return std::nullopt;
  // Points in the margins beside the canvas are refused here: in the example above, surface row
  // 1200 would be canvas row 1140, beyond 1080.
  if (!(out_x >= 0.0 && out_x <= w && out_y >= 0.0 && out_y <= h)) return std::nullopt;
  return std::array<double, 2>{out_x, out_y};
}

// Cell of a coordinate along one axis, held to 0 up to count - 1. With 8 cells of size 10, 25
// gives 2, 95 gives 7 and -5 gives 0. A cell size that is not positive and finite, or a coordinate
// that is not finite, also gives 0.
std::uint32_t bounded_grid_index(std::uint32_t count, float coordinate, float cell) {
  if (!std::isfinite(coordinate) || !std::isfinite(cell) || !(cell > 0.0f)) return 0;
  float q = std::trunc(coordinate / cell);
  // trunc goes towards zero, so a negative remainder lowers the quotient to the floor: -5 over 10
  // becomes -1, which the next step lifts to 0.
  if (std::fmod(coordinate, cell) < 0.0f) q -= 1.0f;
  q = std::max(q, 0.0f);
  // Such a quotient, infinity included, goes to cell 0 and not to the last cell.
  if (!(q < 4294967296.0f)) return 0;  // does not fit
  const std::uint32_t index = veva_varu::numeric::f32_to_u32_saturating(q);
  const std::uint32_t last = count == 0 ? 0 : count - 1;
  return std::min(index, last);
}

std::optional<qorv_presentation::AssetLocator> minimap_asset(std::string_view map_id, bool team_a) {
  // This check also bounds the copy below: the longest listed name has 15 characters, which makes
  // 12 + 15 + 11 = 38 of the 64 bytes. A new name must still fit.
  if (std::find(kMinimapMaps.begin(), kMinimapMaps.end(), map_id) == kMinimapMaps.end()) return std::nullopt;
  // Built in place: the shipped names are short, and the minimap is looked
  // up every frame.
  std::array<char, 64> path{};
  std::size_t length = 0;
  for (const std::string_view part : {std::string_view("ui/minimaps/"), map_id,
                                      std::string_view(team_a ? "-team-a.png" : "-team-b.png")}) {
    std::copy(part.begin(), part.end(), path.begin() + static_cast<std::ptrdiff_t>(length));
    length += part.size();
  }
  auto locator = qorv_presentation::AssetLocator::try_new(std::string_view(path.data(), length));
  if (!locator) return std::nullopt;
  return *locator;
}

// Outline of the arrow in a unit square centred on (0.5, 0.5), as four segments of x, y, x, y.
// Heading 0 puts the tip at (0.5, 0.07), and a quarter turn puts it at (0.93, 0.5). A heading that
// is not finite is drawn as 0.
std::array<float, 16> minimap_marker_segments(float heading) {
  const float h = std::isfinite(heading) ? heading : 0.0f;
  const float s = std::sin(h);
  const float c = std::cos(h);
  // Tip, left, notch, right.
  constexpr std::array<std::array<float, 2>, 4> kPoints{{{0.0f, -0.43f}, {-0.32f, 0.29f}, {0.0f, 0.12f}, {0.32f, 0.29f}}};
  std::array<std::array<float, 2>, 4> turned{};
  for (std::size_t i = 0; i < kPoints.size(); ++i) {
    const auto [x, y] = kPoints[i];
    turned[i] = {std::clamp(x * c - y * s + 0.5f, 0.0f, 1.0f), std::clamp(x * s + y * c + 0.5f, 0.0f, 1.0f)};
  }
  std::array<float, 16> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& from = turned[i];
    // The wrap joins the right corner back to the tip and closes the outline.
    const auto& to = turned[(i + 1) % 4];
    out[4 * i] = from[0];
    out[4 * i + 1] = from[1];
    out[4 * i + 2] = to[0];
    out[4 * i + 3] = to[1];
  }
  return out;
}

std::string relay_status(const qorv_protocol::StrategicSocketState& socket) {
  std::string out;
  relay_status(socket, out);
  return out;
}

// The order of the tests is the order of precedence: power first, then whether the shield is
// active, then its strength. The shield value is not looked at for a relay that fails either of
// the first two.
void relay_status(const qorv_protocol::StrategicSocketState& socket, std::string& out) {
  out.clear();
  if (!socket.powered) {
    out.append("ISOLATED // HULL EXPOSED");
  } else if (!socket.shield_active) {
    out.append("FRONTIER RELAY \u2014 HULL EXPOSED");
  } else if (socket.shield >= kFullRelayShield) {
    // The relay this one supports (the socket it feeds), numbered from 1.
    const std::uint32_t support = socket.downstream ? static_cast<std::uint32_t>(*socket.downstream) + 1u : 0u;
    // A 32-bit number has at most ten digits, so the conversion always fits and its error code
    // need not be read.
    std::array<char, 12> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), support);
    fill(out, "GRID SHIELDED // SUPPORT R{}", {std::string_view(digits.data(), written.ptr)});
  } else {
    // Only an empty shield with a timer running reads as down. One at 3000, or at 0 with both
    // timers at 0, reads as recharging.
    const bool recharge_pending = socket.shield_break_countdown > 0 || socket.shield_recovery_delay > 0;
    out.append(socket.shield == 0 && recharge_pending ? "SHIELD DOWN // HULL EXPOSED" : "SHIELD RECHARGING");
  }
}

std::string instructions(const TrackingInput& input, bool target_hint) {
  std::string out;
  instructions(input, target_hint, out);
  return out;
}

void instructions(const TrackingInput& input, bool target_hint, std::string& out) {
  using enum QorvAction;
  // Falls back to the default bindings, so fill always has a profile to take the labels from.
  const Keys keys{input.bindings != nullptr ? input.bindings : &qorv_player_input::InputBindingProfile::defaults(),
                  input.device_style};
  const LobbySlot* local = input.local_known ? lobby_slot(input.lobby, input.local_slot) : nullptr;
  // A slot that is listed but not human gets this one line whatever the camera mode. An unknown or
  // unlisted player goes on to the lines by camera mode.
  if (local != nullptr && !local->human) {
    fill(out, "AUTO PILOT HOLDING YOUR SLOT // {} TAKE CONTROL", {LobbyReady}, keys);
    return;
  }
  // Every line but the watch and replay ones opens with the weapon key and
  // the selected weapon.
  const std::string_view weapon = input.beam_selected ? "BEAM" : "PLASMA";
  switch (input.camera_mode) {
    case 1:
      // The arguments must stay in the order of the "{}" marks, as fill matches by position alone.
      // The weapon name is plain text between two actions.
      fill(out, "{} {} // CLOSE CHASE // {} TACTICAL // {} ROCKET // {} ZOOM // {} FLARE",
           {TogglePrimaryWeapon, weapon, CycleCamera, GuidedOrdnance, AimZoom, DecoyFlare}, keys);
      return;
    case 2:
      fill(out, "{} {} // TRACKING // {} TACTICAL // {} ROCKET // {} FLARE",
           {TogglePrimaryWeapon, weapon, CycleCamera, GuidedOrdnance, DecoyFlare}, keys);
      return;
    case 3: {
      // The key leads back to the cockpit only for a known, listed player with the cockpit view
      // set; otherwise the line names the chase view.
      const bool listed = lobby_slot(input.lobby, input.local_slot) != nullptr;
      const char* next = input.local_known && listed && input.cockpit_view ? "COCKPIT" : "CHASE";
      fill(out, "{} {} // TACTICAL VIEW // {} {} // {} ROCKET // {} FLARE",
           {TogglePrimaryWeapon, weapon, CycleCamera, next, GuidedOrdnance, DecoyFlare}, keys);
      return;
    }
    case 4:
      fill(out, "{} {} // COCKPIT // {} CHASE // {} ROCKET // {} FLARE",
           {TogglePrimaryWeapon, weapon, CycleCamera, GuidedOrdnance, DecoyFlare}, keys);
      return;
    case 5: fill(out, "WATCH // {}/{} SUBJECT", {PreviousTarget, NextTarget}, keys); return;
    case 6: fill(out, "REPLAY // {}/{} SUBJECT", {PreviousTarget, NextTarget}, keys); return;
    default:
      // The hint adds one mark and one argument, AcquireTarget, at the same position in both
      // lists.
      if (target_hint) {
        fill(out,
             "{} {} // {} ROCKET // {} FLARE // {} TARGET // {} WARHEAD // {} ZOOM // {} CLOSE // {} TAG",
             {TogglePrimaryWeapon, weapon, GuidedOrdnance, DecoyFlare, AcquireTarget, CycleWarhead, AimZoom,
              CycleCamera, DesignateTower},
             keys);
      } else {
        fill(out, "{} {} // {} ROCKET // {} FLARE // {} WARHEAD // {} ZOOM // {} CLOSE // {} TAG",
             {TogglePrimaryWeapon, weapon, GuidedOrdnance, DecoyFlare, CycleWarhead, AimZoom, CycleCamera,
              DesignateTower},
             keys);
      }
      return;
  }
}

}  // namespace support

namespace helpers {

std::string teammate_telemetry_name(std::string_view name) {
  std::string out;
  // Enough for any name, since each step reads at least one byte and writes exactly one.
  out.reserve(name.size());
  append_teammate_telemetry_name(out, name);
  return out;
}

// Appends to `out` without clearing it. Only ASCII letters, digits and "-" are kept: "naïve 7"
// gives "na_ve_7".
void append_teammate_telemetry_name(std::string& out, std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const bool kept = byte == '-' || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= 'a' && byte <= 'z');
    out.push_back(kept ? static_cast<char>(byte) : '_');
    // One '_' per character: skip a multi-byte character's continuation
    // bytes.
    ++i;
    // Also covers text that is not valid UTF-8: a stray continuation byte and those right after it
    // become a single "_".
    if (byte >= 0x80) {
      while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0u) == 0x80u) ++i;
    }
  }
}

}  // namespace helpers

}  // namespace qorv_game_product::match_ui::tracking
