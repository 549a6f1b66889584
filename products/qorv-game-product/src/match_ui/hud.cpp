// The live screen (heads-up display, awaiting-ship card) and the tail drawn
// after every screen: the deployable operator panel or its feedback banner.
#include "qorv_game_product/match_ui/hud.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "canvas_extent.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/match_ui/combat_panels.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/match_ui/power.h"
#include "qorv_game_product/match_ui/scoreboard.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::match_ui {
namespace {

// The camera mode whose instruments the cockpit screens draw instead.
constexpr std::uint8_t kCockpitCamera = 4;
// Upper bound of the list that friendly_turret_copy accepts; it panics above this.
constexpr std::uint64_t kMaxDeployables = 36;

// A position computed over the 64-bit canvas formulas, as a paint box takes it.
std::int32_t px(std::int64_t value) { return veva_varu::saturating_cast<std::int32_t>(value); }

struct Extents {
  std::int64_t w;
  std::int64_t h;
};
Extents extents(const MatchUi& ui) { return {canvas_extent(ui.canvas_size[0]), canvas_extent(ui.canvas_size[1])}; }

// The width of a centred card: 280 on a narrow canvas, else the canvas less
// its margins up to `widest`.
std::int64_t card_width(std::int64_t canvas_width, std::int64_t widest) {
  // The two cases meet without a jump, since 328 - 48 is also 280. With a widest of 760, a canvas
  // of 700 gives 652 and one of 1000 gives 760.
  return canvas_width < 328 ? 280 : std::min(canvas_width - 48, widest);
}

// Every value other than kRoots reads as the Crown team, here and in team_colour. A caller must
// have settled on one of the two teams first, as publish_status_strip does.
std::string_view team_name(std::uint8_t team) { return team == kRoots ? "ROOTS" : "CROWN"; }
std::uint32_t team_colour(std::uint8_t team) { return team == kRoots ? colour::kDanger : colour::kCrown; }

// Reads lobby_state without a check, so it may be called only when there is a lobby; team_line
// does so inside its own test.
bool slot_on_team(const MatchUi& ui, std::uint8_t player, std::uint8_t team) {
  for (const auto& slot : ui.lobby_state->slots) {
    if (slot.player_id == player && slot.team == team) return true;
  }
  return false;
}

// "{name} {active}/{roster}" of one team.
std::string team_line(const MatchUi& ui, std::uint8_t team) {
  // The roster counts lobby slots. The active number counts ships with v_flag set whose player
  // holds a slot on this team, so a ship without a slot is left out. Without a lobby the line ends
  // in 0/0, and with a lobby but no world frame the active number is 0.
  std::uint32_t roster = 0;
  std::uint32_t active = 0;
  if (ui.lobby_state) {
    for (const auto& slot : ui.lobby_state->slots) roster += slot.team == team ? 1u : 0u;
    if (ui.world_frame) {
      for (const auto& ship : ui.world_frame->view()) {
        if (ship.v_flag && slot_on_team(ui, ship.player_id, team)) ++active;
      }
    }
  }
  return std::string(team_name(team)) + " " + std::to_string(active) + "/" + std::to_string(roster);
}

std::string team_score(const MatchUi& ui, std::uint8_t team) {
  if (!ui.strategic_state) return "0";
  // The counters run in thousandths of a point and are truncated: 12999 shows as 12. Index 0 is
  // the Crown team and index 1 the Roots team.
  return std::to_string(ui.strategic_state->team_counters()[team == kRoots ? 1 : 0] / 1000);
}

// The match clock "{mm}:{ss}" of the lobby countdown, truncated to whole
// seconds (unlike the lobby's countdown, which rounds up).
std::string match_clock(const MatchUi& ui) {
  // Without a lobby the clock reads 00:00. 125900 ms gives 2 minutes and 125 % 60 = 5 seconds, so
  // 02:05.
  const std::uint32_t ms = ui.lobby_state ? ui.lobby_state->countdown_ms : 0;
  return two_digits(ms / 60000u) + ":" + two_digits((ms / 1000u) % 60u);
}

PaintStatus publish_status_strip(const MatchUi& ui, qorv_presentation::UiPaintList& list, std::int64_t w) {
  // The viewer's own team goes on the left. A viewer without a team gets the Crown side there,
  // because an empty team does not equal kRoots.
  const std::uint8_t own = ui.viewer_team() == kRoots ? kRoots : kCrown;
  const std::uint8_t opponent = own == kRoots ? kCrown : kRoots;
  const std::int32_t sx = px((w - 320) / 2);
  const auto score_style = text_style("ui", 21.0f, 26.0f, 400);
  if (auto r = push_rect(list, 300001, {sx, 24, 320, 42}, 0.0f, 0.0f, colour::kHudPanel); !r) return r;
  // The LL suffix widens the sum to 64 bits before px saturates it. sx may already sit at the
  // 32-bit limit, where plain int addition would overflow.
  if (auto r = push_text(list, 300002, {px(sx + 16LL), 32, 56, 26}, score_style, team_colour(own), team_score(ui, own));
      !r) {
    return r;
  }
  const std::string clock = match_clock(ui);
  // At offset 131 and 58 wide, the pill has its middle at 131 + 29 = 160, the centre of the
  // 320-wide strip.
  const LabelPill pill{{px(sx + 131LL), 33, 58, 24},
                       clock,
                       300007,
                       300003,
                       text_style("ui", 12.0f, 16.0f, 400),
                       colour::with_alpha(colour::kAccent, 0x2a),
                       colour::kAccent,
                       colour::kAccent};
  if (auto r = push_label_pill(list, pill); !r) return r;
  // Ends at 264 + 40 = 304, which leaves 16 to the right edge and mirrors the start of the left
  // score.
  if (auto r = push_text(list, 300008, {px(sx + 264LL), 32, 40, 26}, text_style("ui", 21.0f, 26.0f, 400, 1, kEnd),
                         team_colour(opponent), team_score(ui, opponent));
      !r) {
    return r;
  }
  if (auto r = push_panel(list, {24, 24, 156, 56}); !r) return r;
  const auto line_style = text_style("ui", 14.0f, 18.0f, 400);
  if (auto r = push_text(list, 300005, {32, 32, 140, 18}, line_style, team_colour(own), team_line(ui, own)); !r) {
    return r;
  }
  return push_text(list, 300006, {32, 54, 140, 18}, line_style, team_colour(opponent), team_line(ui, opponent));
}

PaintStatus publish_objective(const MatchUi& ui, qorv_presentation::UiPaintList& list,
                              const qorv_arena_data::PreparedArenaData& arena, const combat::CombatFacts& facts,
                              std::int64_t w) {
  const auto& position = facts.ship.motion.position;
  // The false asks for the long one-line copy, which suits this box of a single text row. Without
  // an objective the box is left out too.
  const auto text = combat::objective_copy_with_style(ui, arena, position[0], position[2], false);
  if (!text) return {};
  const std::int64_t width = card_width(w, 760);
  const std::int32_t x = px((w - width) / 2);
  const auto cw = static_cast<std::int32_t>(width);
  if (auto r = push_outlined_rect(list, 300300, {x, 86, cw, 34}, 6.0f, colour::kHudPanel, 1.0f, colour::kWarning);
      !r) {
    return r;
  }
  return push_text(list, 300301, {px(x + 12LL), 94, cw - 24, 18}, text_style("ui", 14.0f, 18.0f, 400, 1, kCentre),
                   colour::kWarning, *text);
}

// The energy line's text: the grid's flow while power is healthy, the
// starvation warning with the short flow otherwise.
std::string energy_text(const power::LocalEnergyFlow& flow, bool healthy, std::uint16_t free_energy) {
  // Both forms are built first because the starvation warning carries the short one at its end,
  // while the healthy line is the long one alone.
  std::string long_text;
  std::string short_text;
  if (!flow.supported && !flow.contested) {
    long_text = "OFF GRID // NO ENERGY FLOW";
    short_text = "OFF GRID // 0/S";
  } else {
    // Widened to 64 bits before the multiplication so that a large flow cannot overflow. A flow of
    // 2 is passed on as 60.
    const std::string rate = power::signed_energy_rate(static_cast<std::int64_t>(flow.flow) * 30);
    // supported is tested before contested because a place can be unsupported and contested at
    // once; that reads as a hostile grid, and contested applies to supported places alone.
    const std::string_view grid =
        !flow.supported ? "HOSTILE GRID" : flow.contested ? "GRID CONTESTED" : "FRIENDLY GRID";
    const std::string_view supply = !flow.supported ? "DRAIN" : flow.contested ? "CONTESTED" : "SUPPLIED";
    long_text = std::string(grid) + " // " + rate + " ENERGY/S";
    short_text = std::string(supply) + " // " + rate + "/S";
  }
  if (healthy) return long_text;
  // Thrust rises in a straight line from 600 / 40 = 15% at no free energy to (3400 + 600) / 40 =
  // 100% at 200, where it is capped. A free energy of 100 gives 2300 / 40 = 57%.
  const std::uint32_t thrust = (std::min<std::uint32_t>(free_energy, 200) * 17 + 600) / 40;
  return "POWER STARVED // THRUST " + std::to_string(thrust) + "% // WEAPONS OFFLINE // " + short_text;
}

PaintStatus publish_energy_line(const MatchUi& ui, qorv_presentation::UiPaintList& list,
                                const qorv_arena_data::PreparedArenaData& arena, const combat::CombatFacts& facts,
                                std::int64_t h) {
  const bool starved = (facts.ship.mechanical_state & combat::kBeamStarvedBit) != 0;
  // The same limits as in weapon_state of combat_facts.cpp; the two must agree, or this line and
  // the weapon block would contradict each other.
  const bool low = facts.free_energy < (facts.beam_mode ? 25 : 10);
  const bool charging = facts.ship.pc_value.has_value();
  // A viewer with a team gets the line at any time. Without a team it appears only for a starved
  // or low supply, the beam mode or a running charge.
  if (!starved && !low && !facts.beam_mode && !charging && !ui.viewer_team()) return {};
  const auto& position = facts.ship.motion.position;
  const auto flow = power::local_energy_flow(ui, arena, position[0], position[2]);
  const bool healthy = !starved && !low;
  const std::int32_t y = h < 499 ? 448 : px(h - 50);
  return push_text(list, 302000, {36, y, 296, 16}, text_style("ui", 9.0f, 13.0f, 600),
                   healthy ? colour::kAccent : colour::kDanger, energy_text(flow, healthy, facts.free_energy));
}

// ---- the operator tail ----

constexpr std::array<std::string_view, 4> kWeaponKinds{"CANNON", "LASER", "BALLISTIC", "EMP"};

// A placement verdict's text together with the colour that the operator panel takes from it.
struct Verdict {
  std::string_view text;
  std::uint32_t colour;
};
// Indexed by the verdict number, so the order is fixed. Entry 0 also serves for numbers past the
// end. Capacity and cooldown verdicts are warnings, and the last entry is the one that clears a
// placement.
constexpr std::array<Verdict, 11> kVerdicts{{
    {"PLACEMENT UNAVAILABLE", colour::kDanger},
    {"OUTSIDE PLAYABLE AREA", colour::kDanger},
    {"BEYOND 180 M OPERATOR RANGE", colour::kDanger},
    {"96 M TURRET SPACING REQUIRED", colour::kDanger},
    {"NO VISIBLE POWER-GRID SERVICE", colour::kDanger},
    {"PLACEMENT OBSTRUCTED", colour::kDanger},
    {"PROTECTED STAGING AREA", colour::kDanger},
    {"PERSONAL CAPACITY REACHED", colour::kWarning},
    {"TEAM CAPACITY REACHED", colour::kWarning},
    {"REPLACEMENT COOLING DOWN", colour::kWarning},
    {"PLACEMENT CLEAR // READY TO CONFIRM", colour::kCrown},
}};

// Indexed by the feedback kind minus one, since kind 0 shows nothing. The first two texts are the
// successes, and publish_feedback_banner picks its colour by kind <= 2, so a text inserted ahead
// of them would shift both.
constexpr std::array<std::string_view, 20> kFeedback{
    "DEPLOYABLE ACCEPTED // FABRICATION STARTED",
    "DEPLOYABLE RECYCLED",
    "REJECTED // OPERATOR UNKNOWN",
    "REJECTED // SHIP INACTIVE",
    "REJECTED // MATCH INACTIVE",
    "REJECTED // REQUEST STALE // RETRY",
    "REJECTED // REQUEST CONFLICT // RETRY",
    "REJECTED // INVALID POSE",
    "REJECTED // OUTSIDE PLAYABLE AREA",
    "REJECTED // GRID NOT VISIBLE",
    "REJECTED // PLACEMENT OBSTRUCTED",
    "REJECTED // PROTECTED STAGING AREA",
    "REJECTED // SUPPORTING NODE INVALID",
    "REJECTED // OUTSIDE GRID COVERAGE",
    "REJECTED // PERSONAL CAPACITY REACHED",
    "REJECTED // TEAM CAPACITY REACHED",
    "REJECTED // RELOCATION TARGET MISSING",
    "REJECTED // REPLACEMENT COOLING DOWN",
    "REJECTED // STATE CHANGED // RETRY",
    "REJECTED // REQUEST TIMELINE EXHAUSTED",
};

// A verdict the controls never produce reads as unavailable.
const Verdict& verdict_of(std::uint8_t verdict) { return kVerdicts[verdict < kVerdicts.size() ? verdict : 0]; }

std::string_view weapon_kind(std::uint8_t configuration) {
  return configuration < kWeaponKinds.size() ? kWeaponKinds[configuration] : std::string_view("UNKNOWN");
}

// The separator depends on the text gathered so far. An empty first part leaves no separator
// behind, while an empty later part still gets one.
std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += " // ";
    out += part;
  }
  return out;
}

PaintStatus publish_operator_panel(const MatchUi& ui, qorv_presentation::UiPaintList& list, const Extents& canvas) {
  const auto& view = ui.operator_view;
  // Gives a width from 280 to 430: the canvas counts as at least 328 wide, and 48 is taken off for
  // margins.
  const std::int64_t w = std::min<std::int64_t>(std::max<std::int64_t>(canvas.w, 328) - 48, 430);
  // The panel itself starts 28 to the left of b. On a canvas of 1280, w is 430 and b is 850, so
  // the panel spans 822 to 1252 and leaves 28 at the right. The floor of 52 keeps its left edge at
  // 24 or more.
  const std::int64_t b = std::max<std::int64_t>(canvas.w - w, 52);
  const std::int64_t y = std::max<std::int64_t>((canvas.h - 410) / 2, 64);
  // Offsets are relative to b and y, and the sums stay in 64 bits until px saturates them. Text at
  // -6 with width w - 44 lies 22 inside the panel on both sides.
  const auto at = [&](std::int64_t dx, std::int64_t dy, std::int64_t width, std::int32_t height) {
    return Rect{px(b + dx), px(y + dy), px(width), height};
  };
  const Verdict& verdict = verdict_of(view.verdict);
  const bool pending = view.pending != 0;
  // A pending request takes over the colour of the whole panel, including the verdict box, whose
  // text still shows the current verdict.
  const std::uint32_t accent = pending ? colour::kPending : verdict.colour;
  const auto secondary = colour::kSecondaryText;

  if (auto r = push_outlined_rect(list, 500001, at(-28, 0, w, 410), 8.0f, colour::kOperatorCard, 1.0f, accent); !r) {
    return r;
  }
  if (auto r = push_text(list, 500002, at(-6, 18, w - 44, 28), text_style("ui", 20.0f, 26.0f, 700),
                         colour::kPrimaryText, "DEPLOYABLE OPERATOR");
      !r) {
    return r;
  }
  // While a request is pending its sequence number stands in for the verdict on this line.
  const std::string state = pending ? "REQUEST " + std::to_string(view.pending_sequence) + " PENDING"
                                    : std::string(verdict.text);
  if (auto r = push_text(list, 500003, at(-6, 54, w - 44, 24), text_style("ui", 15.0f, 20.0f, 650), accent,
                         join({std::string(weapon_kind(view.configuration)), state}));
      !r) {
    return r;
  }
  const std::string node = view.node_found != 0 ? "GRID NODE " + two_digits(view.node_socket) : "NO GRID NODE";
  if (auto r = push_text(list, 500004, at(-6, 92, w - 44, 20), text_style("ui", 13.0f, 18.0f, 500), secondary,
                         join({node, "SERVICE " + std::to_string(view.service / 10) + "%"}));
      !r) {
    return r;
  }
  const auto detail_style = text_style("ui", 12.0f, 17.0f, 450);
  if (auto r = push_text(list, 500005, at(-6, 120, w - 44, 20), detail_style, secondary,
                         join({"BUILD " + std::to_string(view.build_ticks) + " TICKS",
                               "RANGE " + std::to_string(view.range),
                               "RECHARGE " + std::to_string(view.recharge_ticks) + " TICKS"}));
      !r) {
    return r;
  }
  // The yaw is kept in thousandths of a degree and truncated for display: 90500 reads as 90 DEG.
  if (auto r = push_text(
          list, 500006, at(-6, 148, w - 44, 20), detail_style, secondary,
          join({"PERSONAL " + std::to_string(view.personal_count) + "/" + std::to_string(view.personal_limit),
                "TEAM " + std::to_string(view.team_count) + "/" + std::to_string(view.team_limit),
                "YAW " + std::to_string(view.yaw / 1000) + " DEG"}));
      !r) {
    return r;
  }
  if (auto r = push_panel_with_outline(list, at(-10, 186, w - 36, 50)); !r) return r;
  // Two lines of 18 fill the 36 units, with 7 left above and below inside the 50-high box.
  if (auto r = push_text(list, 500008, at(2, 193, w - 60, 36), text_style("ui", 13.0f, 18.0f, 650, 2, kCentre), accent,
                         verdict.text);
      !r) {
    return r;
  }
  if (auto r = push_text(list, 500009, at(-4, 253, w - 48, 40), text_style("ui", 11.0f, 16.0f, 450, 2, kCentre),
                         secondary, "[ / ] OR BUMPERS CONFIG // ENTER / A PLACE\nDELETE / X RECYCLE // ESC / B EXIT");
      !r) {
    return r;
  }
  if (auto r = push_text(list, 500010, at(-4, 300, w - 48, 16), text_style("ui", 10.0f, 14.0f, 400, 1, kCentre),
                         secondary,
                         join({"X " + std::to_string(view.cursor_x / 1000), "Y " + std::to_string(view.cursor_y / 1000),
                               "Z " + std::to_string(view.cursor_z / 1000)}));
      !r) {
    return r;
  }
  if (auto r = push_text(list, 500011, at(-6, 326, w - 44, 16), text_style("ui", 10.0f, 14.0f, 600), secondary,
                         "FRIENDLY TURRETS // OWNER / CONFIG / STATE / CAP");
      !r) {
    return r;
  }
  // Stays an empty span without a strategic state, which friendly_turret_copy turns into its text
  // for no turrets.
  std::span<const qorv_protocol::StrategicDeployable> deployables;
  if (ui.strategic_state) deployables = ui.strategic_state->deployables();
  // Three lines of 16 fit the height of 52. They match the copy's limit of six turrets, two to a
  // line; raising that limit needs more room here.
  return push_text(list, 500012, at(-6, 346, w - 44, 52), text_style("ui", 11.0f, 16.0f, 500, 3), colour::kPrimaryText,
                   deployable_operator::friendly_turret_copy(deployables, ui.viewer_team()));
}

// kind must lie between 1 and the number of feedback texts, because it is used as an index minus
// one. publish_tail checks this before the call.
PaintStatus publish_feedback_banner(std::uint8_t kind, qorv_presentation::UiPaintList& list, const Extents& canvas) {
  const std::int64_t w = std::min<std::int64_t>(std::max<std::int64_t>(canvas.w, 328) - 48, 520);
  const std::int32_t x = px(std::max<std::int64_t>((canvas.w - w) / 2, 24));
  const auto width = static_cast<std::int32_t>(w);
  // Kinds 1 and 2 report success; the rest are rejections.
  const std::uint32_t tone = kind <= 2 ? colour::kCrown : colour::kDanger;
  if (auto r = push_outlined_rect(list, 500020, {x, 132, width, 54}, 7.0f, colour::kOperatorCard, 1.0f, tone); !r) {
    return r;
  }
  return push_text(list, 500021, {px(x + 18LL), 149, width - 36, 22}, text_style("ui", 14.0f, 20.0f, 650, 1, kCentre),
                   tone, kFeedback[kind - 1]);
}

}  // namespace

namespace hud {

// Chooses one screen by early returns: the scoreboard first, then the launch display, then the
// card for a viewer without a ship. The connection banner is reached only after these, so none of
// the three shows it. With a ship, the facts are computed once and shared by the heads-up display
// and the combat panel.
PaintStatus publish_live_screen(const MatchUi& ui, qorv_presentation::PresentationDraft& draft,
                                const qorv_arena_data::PreparedArenaData& arena) {
  // The scoreboard replaces everything else on this screen, the tracking display included.
  if (ui.scoreboard_requested) return scoreboard::publish(ui, draft, false);
  if (ui.tracking.launch_status() || ui.tracking.launch_countdown_visible()) return ui.tracking.publish(ui, draft);
  auto& list = draft.ui();
  const auto facts = combat::combat_facts(ui);
  if (!facts) {
    if (auto r = publish_awaiting_ship(ui, list); !r) return r;
    return ui.tracking.publish(ui, draft);
  }
  const auto width = static_cast<std::uint32_t>(ui.canvas_size[0]);
  const auto height = static_cast<std::uint32_t>(ui.canvas_size[1]);
  // The cockpit camera skips the heads-up display here and the combat panel below, but not the
  // banner between them. The test is made twice to keep that order of pushes.
  if (ui.tracking.camera_mode != kCockpitCamera) {
    if (auto r = publish_heads_up(ui, draft, arena, *facts); !r) return r;
  }
  if (auto r = combat::publish_connection_interruption(list, width, height, ui.interruption); !r) return r;
  if (ui.tracking.camera_mode != kCockpitCamera) {
    if (auto r = combat::publish_vitals(ui, draft, *facts); !r) return r;
  }
  return ui.tracking.publish(ui, draft);
}

PaintStatus publish_awaiting_ship(const MatchUi& ui, qorv_presentation::UiPaintList& list) {
  const auto [w, h] = extents(ui);
  const std::int64_t width = card_width(w, 560);
  const std::int32_t x = px((w - width) / 2);
  // Centres the 120-high card, but not above 96: a height of 720 gives 300, and one of 200 gives
  // 96.
  const std::int32_t y = px(std::max<std::int64_t>((h - 120) / 2, 96));
  const auto cw = static_cast<std::int32_t>(width);
  if (auto r = push_outlined_rect(list, 300500, {x, y, cw, 120}, 8.0f, colour::kLobbyCard, 1.0f, colour::kSteel); !r) {
    return r;
  }
  if (auto r = push_text(list, 300501, {px(x + 32LL), px(y + 30LL), cw - 64, 30},
                         text_style("ui-display", 22.0f, 28.0f, 700), colour::kWarning, "AWAITING AUTHORITATIVE SHIP");
      !r) {
    return r;
  }
  // The wording depends on whether a lobby state is present, not on what it contains.
  const std::string_view detail =
      ui.lobby_state ? "FORMATION ASSIGNED  //  LAUNCH BAY SYNCHRONISING" : "SESSION SYNCHRONISING";
  return push_text(list, 300502, {px(x + 32LL), px(y + 76LL), cw - 64, 20}, text_style("ui", 13.0f, 18.0f, 600),
                   colour::kSecondaryText, detail);
}

// Pushes the status strip, the objective and the energy line in that order. The last two may push
// nothing and still succeed, so an ok status does not mean that all three are on the screen.
PaintStatus publish_heads_up(const MatchUi& ui, qorv_presentation::PresentationDraft& draft,
                             const qorv_arena_data::PreparedArenaData& arena, const combat::CombatFacts& facts) {
  auto& list = draft.ui();
  const auto [w, h] = extents(ui);
  if (auto r = publish_status_strip(ui, list, w); !r) return r;
  if (auto r = publish_objective(ui, list, arena, facts, w); !r) return r;
  return publish_energy_line(ui, list, arena, facts, h);
}

// An active operator panel outranks feedback, so a banner is not drawn while the panel is open.
// With neither, nothing is pushed and the status is ok.
PaintStatus publish_tail(const MatchUi& ui, qorv_presentation::UiPaintList& list) {
  const auto& view = ui.operator_view;
  if (view.active != 0) return publish_operator_panel(ui, list, extents(ui));
  if (!view.feedback) return {};
  const std::uint8_t kind = view.feedback->kind;
  // Guards the index kind - 1 used by the banner: 0 would run below the first text, and a number
  // above the table's size past the last.
  if (kind == 0 || kind > kFeedback.size()) return {};
  return publish_feedback_banner(kind, list, extents(ui));
}

}  // namespace hud

namespace deployable_operator {
namespace {

// Shortens player-7 to P7. An id with another prefix, or one that is not valid UTF-8, reads as
// TEAM, so malformed bytes do not reach the text.
std::string owner_label(std::string_view id) {
  constexpr std::string_view kPlayer = "player-";
  if (!veva_varu::utf8::is_valid(id) || !id.starts_with(kPlayer)) return "TEAM";
  return "P" + std::string(id.substr(kPlayer.size()));
}

// The short labels follow the same numbering as kWeaponKinds, so the two arrays must change
// together.
std::string_view configuration_label(std::uint8_t configuration) {
  constexpr std::array<std::string_view, 4> kLabels{"CAN", "LAS", "BAL", "EMP"};
  return configuration < kLabels.size() ? kLabels[configuration] : std::string_view("UNK");
}

std::string_view state_label(const qorv_protocol::StrategicDeployable& deployable) {
  switch (deployable.lifecycle) {
    // The pause value matters in this first stage alone; a later stage shows its own label
    // whatever the pause says.
    case 0: return deployable.pause == 1 || deployable.pause == 2 ? "PAUSE" : "FAB";
    case 1: return "COMM";
    case 2: return "LIVE";
    case 3: return "DOWN";
    case 4: return "RET";
    default: return "UNK";
  }
}

// The capacity counter as a truncated percentage of its maximum.
std::uint32_t capacity_percent(std::int32_t charge, std::int32_t capacity) {
  // A negative charge counts as 0, and the product is taken in 64 bits before it is saturated to
  // 32. 150 of 400 gives 15000 / 400 = 37.
  const auto current = static_cast<std::uint64_t>(std::max(charge, 0));
  const auto scaled = veva_varu::saturating_cast<std::uint32_t>(current * 100u);
  // A capacity of zero or less divides by 1 instead, which avoids a division by zero. The result
  // is not capped, so a charge above the capacity reads over 100.
  return scaled / std::max<std::uint32_t>(static_cast<std::uint32_t>(std::max(capacity, 0)), 1u);
}

}  // namespace

// Lists up to six turrets of the viewer's team as owner, configuration, state and capacity, two to
// a line. An entry looks like P3 LAS LIVE 80%. Without a team or a matching turret the text is
// NONE DEPLOYED.
std::string friendly_turret_copy(std::span<const qorv_protocol::StrategicDeployable> deployables,
                                 std::optional<std::uint8_t> viewer_team) {
  // Checked against the whole list before the team filter, so an overlong list panics even for a
  // viewer without a team.
  if (deployables.size() > kMaxDeployables) veva_varu::panic("a strategic state holds at most 36 deployables");
  constexpr std::string_view kNone = "NONE DEPLOYED";
  if (!viewer_team || *viewer_team == kNoTeam) return std::string(kNone);
  constexpr std::size_t kListed = 6;
  std::vector<std::string> entries;
  for (const auto& deployable : deployables) {
    if (static_cast<std::uint8_t>(deployable.team) != *viewer_team) continue;
    entries.push_back(owner_label(deployable.operator_id.as_str()) + " " +
                      std::string(configuration_label(deployable.configuration)) + " " +
                      std::string(state_label(deployable)) + " " +
                      std::to_string(capacity_percent(deployable.charge, deployable.capacity)) + "%");
    // Keeps the first six in the order of the list; further friendly turrets are left out without
    // a mark in the text.
    if (entries.size() == kListed) break;
  }
  if (entries.empty()) return std::string(kNone);
  std::string copy;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Even entries after the first start a new line and odd ones follow a bar, so entries 0 and 1
    // share the first line and entry 2 opens the second.
    if (i > 0) copy += i % 2 == 0 ? "\n" : "  |  ";
    copy += entries[i];
  }
  return copy;
}

}  // namespace deployable_operator

}  // namespace qorv_game_product::match_ui
