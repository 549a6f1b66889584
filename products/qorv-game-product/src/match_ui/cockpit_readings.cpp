// The cockpit screens' readings: where each row comes from, its text, tone
// and meter, the no-signal readings, and the refresh gate that rebuilds
// them at most ten times a second.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "cockpit_tracking.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/match_ui/cockpit.h"
#include "qorv_game_product/match_ui/cockpit_surface.h"
#include "qorv_game_product/match_ui/combat_facts.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/match_ui/power.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_game_product::match_ui::cockpit {
namespace {

using Subject = qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using combat::CombatFacts;

// kAmber, kWhite and kRed also back the Caution, Normal and Alert tones in RowTone::colour, so
// changing one recolours both the rows that name it directly and the rows that use that tone.
constexpr std::uint32_t kAmber = 0xFFBE4CFFu;
constexpr std::uint32_t kWhite = 0xEBF6FAFFu;
constexpr std::uint32_t kTeal = 0x49E7C0FFu;
constexpr std::uint32_t kGreen = 0x5CE88FFFu;
constexpr std::uint32_t kRed = 0xFF5B6CFFu;
constexpr std::uint32_t kGrey = 0x97B0BCFFu;

// Meters and cells count in thousandths, and the rows divide by 10 to print a percentage, so 1000
// reads as 100%.
constexpr std::uint16_t kFull = 1000;
constexpr std::size_t kMaxLobbySlots = 24;

// Positions in ScreenReadings. They must follow the same order as kCanvasWidth, kRoles and kTitles
// in cockpit_screens.cpp, which are indexed by the same number.
constexpr std::size_t kPropulsion = 0;
constexpr std::size_t kShipStatus = 1;
constexpr std::size_t kWeapons = 2;

// Fills one row; RowText when its text does not fit.
class RowWriter {
 public:
  explicit RowWriter(PanelReadings& readings) : readings_(&readings) {}

  // Overwrites the tone, meter and text of row `index`, clearing the old text before the pieces
  // are formatted. The index is not checked and must be below kRowCount.
  template <typename... Args>
  void row(std::size_t index, RowTone tone, std::optional<std::uint16_t> meter, const Args&... pieces) {
    PanelRow& row = readings_->rows[index];
    row.tone = tone;
    row.meter = meter;
    row.text = {};
    // The flag is only set here and not cleared, so a later row that fits cannot hide an earlier
    // one that did not. Callers write all their rows and ask failed() once at the end.
    if (!row.text.write_fmt(pieces...)) failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  PanelReadings* readings_;
  bool failed_ = false;
};

// The lobby slot of the local player; a slot count above 24 is a broken
// record.
const LobbySlot* local_slot(const MatchUi& ui) {
  // A null result covers both a missing viewer or lobby and a viewer who holds no slot; live_facts
  // treats them alike.
  if (!ui.viewer_player_id || !ui.lobby_state) return nullptr;
  const auto& slots = ui.lobby_state->slots;
  if (slots.size() > kMaxLobbySlots) veva_varu::panic("the lobby holds at most 24 slots");
  for (const LobbySlot& slot : slots) {
    if (slot.player_id == *ui.viewer_player_id) return &slot;
  }
  return nullptr;
}

// The combat facts when the readings are live for `owner`. A local ordnance
// view does not silence them: the facts read it first.
std::optional<CombatFacts> live_facts(const MatchUi* ui, std::uint8_t owner) {
  if (ui == nullptr || ui->match_view != kViewLive) return std::nullopt;
  const LobbySlot* slot = local_slot(*ui);
  if (slot == nullptr) return std::nullopt;
  const NetworkHealth& health = ui->network_health;
  // A local match needs no connection. Other kinds need state 1 and a confirmed authority before
  // their numbers are shown.
  if (health.kind != kLocalMatch && !(health.state == 1 && ui->authority_confirmed)) return std::nullopt;
  // Dereferencing viewer_player_id is valid because local_slot returns a slot only when the id is
  // set. The readings stay dark when the followed ship belongs to someone else or the slot is not
  // human.
  if (owner != *ui->viewer_player_id || !slot->human) return std::nullopt;
  auto facts = combat::combat_facts(*ui);
  // Facts alone are not enough: a ship with no armour left, or one carrying another player's id,
  // gives no signal as well.
  if (!facts || !facts->ship.v_flag || facts->ship.armour == 0 || facts->ship.player_id != owner) return std::nullopt;
  return facts;
}

// |velocity| in whole units per second, rounded half away from zero.
std::uint64_t speed(const qorv_protocol::ReplicatedShip& ship) {
  // Squares are summed in double because the square of a 32-bit component can exceed 32 bits. A
  // velocity of (300, 0, 400) sums to 250000, whose root 500 divided by 100 gives 5.
  double sum = 0.0;
  for (const std::int32_t v : ship.motion.velocity) {
    const double d = static_cast<double>(v);
    sum += d * d;
  }
  return veva_varu::numeric::f64_to_usize_saturating(std::round(std::sqrt(sum) / 100.0));
}

// Only the sign of the command counts; its size is not shown.
std::string_view throttle_word(std::int8_t command) {
  if (command < 0) return "REV";
  return command > 0 ? "FWD" : "IDLE";
}

std::string_view hit_text(const ImpactPulses& pulses) {
  const bool shield = pulses.shield > 0.0f;
  const bool armour = pulses.armour > 0.0f;
  if (shield && armour) return "SHIELD + ARMOR HIT";
  if (shield) return "SHIELD HIT";
  return armour ? "ARMOR HIT" : "NO RECENT HIT";
}

std::string_view weapon_status_text(std::uint8_t status) {
  switch (status) {
    case combat::kBeamFiring: return "FIRING";
    case combat::kLowEnergy: return "LOW ENERGY";
    case combat::kBeamReady: return "READY";
    case combat::kCharging: return "CHARGING";
    case combat::kCannonReady: return "HOLD CHARGE";
    default: return "RELEASE FIRE";  // starved, burst limit, charge capped
  }
}

// Source 0 and any value above 3 read as no service.
std::string_view charge_source_text(std::uint8_t source) {
  switch (source) {
    case 1: return "SHIP CHG";
    case 2: return "SHARED CHG";
    case 3: return "ROCKET CHG";
    default: return "NO SERVICE";
  }
}

// `supported` picks the pair of words and `contested` picks within it, so a ship that is contested
// without support reads DRAIN.
std::string_view flow_label(const power::LocalEnergyFlow& flow) {
  if (flow.supported) return flow.contested ? "CONTESTED" : "SUPPLY";
  return flow.contested ? "DRAIN" : "OFF GRID";
}

// Resetting the whole record first also drops the plot, so a lost signal leaves no contacts on the
// ship screen. The remaining rows are written blank because each screen always lays out kRowCount
// rows.
void no_signal(PanelReadings& readings) {
  readings = {};
  RowWriter w(readings);
  w.row(0, RowTone::caution(), std::nullopt, "NO SIGNAL");
  w.row(1, RowTone::muted(), std::nullopt, "UNAVAILABLE");
  for (std::size_t k = 2; k < kRowCount; ++k) w.row(k, RowTone::muted(), std::nullopt, "");
}

// Percentages are cut, not rounded, while the meter keeps the full value: 879 prints 87% and fills
// the bar to 879 thousandths.
bool propulsion(const MatchUi& ui, const CombatFacts& facts, const Subject& subject, PanelReadings& out) {
  RowWriter w(out);
  w.row(0, RowTone::of(kAmber), facts.energy, "CAP ", facts.energy / 10, "%");
  // The free share turns to the alert tone only at exactly zero.
  w.row(1, facts.free_energy > 0 ? RowTone::of(kAmber) : RowTone::alert(), facts.free_energy, "FREE ",
        facts.free_energy / 10, "%");
  w.row(2, RowTone::of(kAmber), facts.held_energy, "HELD ", facts.held_energy / 10, "%");
  w.row(3, RowTone::normal(), std::nullopt, speed(facts.ship), " M/S");
  w.row(4, RowTone::muted(), std::nullopt, "CMD ", throttle_word(ui.throttle_command));
  w.row(5, RowTone::normal(), std::nullopt, "BOOST ", subject.boost != 0 ? "ACTIVE" : "IDLE");
  w.row(6, RowTone::muted(), std::nullopt, "HEAT N/A");
  return !w.failed();
}

bool ship_status(const MatchUi& ui, const CombatFacts& facts, const qorv_arena_data::PreparedArenaData& arena,
                 PanelReadings& out) {
  const ImpactPulses& pulses = ui.impact_pulses;
  const TrackingReadout tracking = read_tracking(ui.tracking);
  const auto& position = facts.ship.motion.position;
  // The objective is looked up by the first and third position components; the second is left out,
  // as in the energy flow lookup of weapons().
  const auto objective = combat::objective_copy_with_style(ui, arena, position[0], position[2], true);

  RowWriter w(out);
  // A running pulse changes the tone of the row. Tone is part of the compared readings, so the
  // flash alone is enough to have the screen described again at the next rebuild.
  w.row(0, RowTone::of(pulses.shield > 0.0f ? kWhite : kTeal), facts.ship.shield, "SHIELD ", facts.ship.shield / 10,
        "%");
  w.row(1, RowTone::of(pulses.armour > 0.0f ? kAmber : kGreen), facts.ship.armour, "ARMOR ", facts.ship.armour / 10,
        "%");
  w.row(2, pulses.armour > 0.0f ? RowTone::alert() : RowTone::muted(), std::nullopt, hit_text(pulses));
  // The label is cut to a byte limit before writing, so a long target name shortens the row
  // instead of failing the whole set with RowText.
  w.row(3, RowTone::normal(), std::nullopt,
        tracking.target_label ? cut_to_character(*tracking.target_label, kTargetLabelBytes)
                              : std::string_view("NO SELECTED TARGET"));
  w.row(4, RowTone::muted(), std::nullopt, "CONTACTS ", tracking.minimap ? "HEAD UP 500M" : "UNAVAILABLE");
  w.row(5, RowTone::normal(), std::nullopt, "SECTOR ",
        tracking.minimap ? tracking.sector : std::string_view("UNAVAILABLE"));
  w.row(6, RowTone::muted(), std::nullopt, objective ? std::string_view(*objective) : "NO ACTIVE\nOBJECTIVE");
  // The plot is set only with a minimap. Without one it stays empty, since readings_of hands over
  // a fresh record, and the screen then draws no plot.
  if (tracking.minimap) {
    PanelPlot plot;
    plot.target = tracking.target_point;
    plot.contacts = tracking.contacts;
    out.plot = plot;
  }
  return !w.failed();
}

bool weapons(const MatchUi& ui, const CombatFacts& facts, const qorv_arena_data::PreparedArenaData& arena,
             PanelReadings& out) {
  // A warning overrides the weapon mode: red wins over both the beam and the plasma colour.
  const std::uint32_t weapon_colour = facts.weapon_warning ? kRed : (facts.beam_mode ? kTeal : kAmber);
  const auto& cells = facts.cells;
  RowWriter w(out);
  w.row(0, RowTone::of(weapon_colour), facts.weapon_meter, facts.beam_mode ? "BEAM " : "PLASMA ",
        facts.weapon_meter / 10, "%");
  w.row(1, RowTone::caution(), std::nullopt, weapon_status_text(facts.weapon_status));
  w.row(2, RowTone::normal(), std::nullopt, facts.emp_warhead ? "EMP" : "KINETIC", " RKT");
  // Entries 0 to 2 are the fill levels of the three cells, so 1000, 500 and 0 print as 100|50|0%.
  // Entry 3 is not a level; it is the recovery count used below.
  w.row(3, RowTone::normal(), std::nullopt, cells[0] / 10, "|", cells[1] / 10, "|", cells[2] / 10, "%");
  // One row serves three states in order of precedence: a committed cell hides a running recovery,
  // and the ready count appears only when neither applies. The cell index counts from zero, so
  // cell 0 prints as CELL 1.
  if (facts.committed) {
    w.row(4, RowTone::caution(), std::nullopt, "CELL ", facts.committed_cell + 1, " HELD");
  } else if (cells[3] != 0) {
    w.row(4, RowTone::caution(), std::nullopt, "RECOVER ", cells[3], "T");
  } else {
    // The end bound keeps entry 3 out of the count. A cell must be exactly full to be ready: 1000,
    // 999 and 1000 give 2/3.
    const auto ready = std::count(cells.begin(), cells.begin() + 3, kFull);
    w.row(4, RowTone::caution(), std::nullopt, ready, "/3 READY");
  }
  w.row(5, RowTone::muted(), std::nullopt, charge_source_text(facts.charge_source));
  if (!ui.strategic_state) {
    w.row(6, RowTone::muted(), std::nullopt, "GRID N/A");
  } else {
    const auto& position = facts.ship.motion.position;
    const auto flow = power::local_energy_flow(ui, arena, position[0], position[2]);
    // The flow is widened to 64 bits before it is multiplied by 30, so the product is not formed
    // in a narrower type. A flow of 4 is passed on as 120 and labelled per second.
    const std::string rate = power::signed_energy_rate(static_cast<std::int64_t>(flow.flow) * 30);
    w.row(6, RowTone::muted(), std::nullopt, flow_label(flow), "\n", rate, "/S");
  }
  return !w.failed();
}

// The readings of `facts`, or the no-signal readings without them.
std::expected<ScreenReadings, CockpitError> readings_of(const MatchUi* ui, const std::optional<CombatFacts>& facts,
                                                        const Subject& subject,
                                                        const qorv_arena_data::PreparedArenaData& arena) {
  ScreenReadings screens;
  if (!facts) {
    for (PanelReadings& screen : screens) no_signal(screen);
    return screens;
  }
  // The first screen with an overlong row stops the chain, and the screens already filled are
  // discarded with it. The three are returned together or not at all.
  const bool written = propulsion(*ui, *facts, subject, screens[kPropulsion]) &&
                       ship_status(*ui, *facts, arena, screens[kShipStatus]) &&
                       weapons(*ui, *facts, arena, screens[kWeapons]);
  if (!written) return std::unexpected(CockpitError{CockpitFailure::RowText, 0});
  return screens;
}

}  // namespace

// Only a Custom tone carries its own colour. The return after the switch covers a kind outside the
// listed ones.
std::uint32_t RowTone::colour() const {
  switch (kind) {
    case ToneKind::Normal: return kWhite;
    case ToneKind::Caution: return kAmber;
    case ToneKind::Alert: return kRed;
    case ToneKind::Muted: return kGrey;
    case ToneKind::Custom: return custom;
  }
  return custom;
}

std::string_view cut_to_character(std::string_view label, std::size_t bytes) {
  if (label.size() <= bytes) return label;
  // label[cut] is in range because the label is longer than `bytes` here. For the three bytes of
  // "aé" and a limit of 2, the cut lands on the second byte of "é", steps back to 1 and leaves
  // "a".
  std::size_t cut = bytes;
  // Back over continuation bytes to the start of the split character.
  while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0u) == 0x80u) --cut;
  return label.substr(0, cut);
}

// Builds one set directly, without the refresh gate and without touching any CockpitInstruments
// state. The flag returned with it tells live readings from the no-signal set.
std::expected<Refreshed, CockpitError> build_readings(const MatchUi* ui, const Subject& subject,
                                                      const qorv_arena_data::PreparedArenaData& arena) {
  const auto facts = live_facts(ui, subject.player_slot);
  auto screens = readings_of(ui, facts, subject, arena);
  if (!screens) return std::unexpected(screens.error());
  return Refreshed{*screens, facts.has_value()};
}

// Rebuilds the stored readings when the gate opens and asks only the changed screens to be
// described again. On an error it returns before the gate's state is updated, so the condition
// that opened the gate normally still holds on the next call and the rebuild is tried again.
std::expected<void, CockpitError> CockpitInstruments::refresh(const MatchUi* ui, const Subject& subject,
                                                              const qorv_arena_data::PreparedArenaData& arena,
                                                              float dt) {
  // A negative or NaN frame time adds nothing.
  elapsed = std::min(elapsed + (dt > 0.0f ? dt : 0.0f), kRefreshSeconds);
  const std::uint8_t owner = subject.player_slot;
  // Evaluated on every call, ahead of the gate, so that losing or regaining the signal shows at
  // once instead of waiting for the period to run out.
  const auto facts = live_facts(ui, owner);
  const bool live = facts.has_value();
  // The period limits only routine updates. The first call, a change of followed slot and a change
  // between live and dark each force a rebuild.
  if (!refreshed || elapsed >= kRefreshSeconds || owner != subject_slot_ || live != had_facts) {
    auto screens = readings_of(ui, facts, subject, arena);
    if (!screens) return std::unexpected(screens.error());
    bool changed = false;
    for (std::size_t i = 0; i < kScreenCount; ++i) {
      // With nothing stored yet, each screen counts as changed, so the first rebuild requests a
      // description of them all.
      if (!readings_ || (*readings_)[i] != (*screens)[i]) {
        (*panels_)[i].document.request_describe();
        changed = true;
      }
    }
    if (changed) {
      readings_ = *screens;
      // The counter stops at its maximum instead of wrapping to zero. It counts rebuilds that
      // changed something, not calls.
      if (refresh_count_ != std::numeric_limits<std::uint64_t>::max()) ++refresh_count_;
    }
    // The period restarts even when the rebuilt readings were equal to the stored ones.
    elapsed = 0.0f;
  }
  subject_slot_ = owner;
  refreshed = true;
  had_facts = live;
  return {};
}

}  // namespace qorv_game_product::match_ui::cockpit
