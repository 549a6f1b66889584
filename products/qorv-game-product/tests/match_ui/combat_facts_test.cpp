// The local ship's combat facts, the objective line over the default arena,
// and the labels of action bindings.
#include "qorv_game_product/match_ui/combat_facts.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "match_ui/match_ui_fixture.h"
#include "qorv_game_product/match_ui/input_copy.h"

namespace combat_facts_test {
namespace {

using namespace match_ui_test;
namespace combat = qorv_game_product::match_ui::combat;
using qorv_protocol::ReplicatedTeam;

// The same id names the viewer's ship in the world frame and the viewer's slot in the lobby, so
// both halves of the file rely on it.
constexpr std::uint8_t kViewer = 3;

// The packed ordnance word of a ship record.
std::int64_t ordnance_word(std::uint64_t cell1, std::uint64_t cell2, std::uint64_t cell3, std::uint64_t held,
                           std::uint64_t committed, std::uint64_t recovery, std::uint64_t source) {
  // The fields are joined without masks, so a cell or held value above 1023 would spill into its
  // neighbour. Committed has two bits (40 and 41) and recovery six (42 to 47), which makes 63 the
  // largest recovery that fits.
  return static_cast<std::int64_t>(cell1 | cell2 << 10 | cell3 << 20 | held << 30 | committed << 40 |
                                   recovery << 42 | source << 48);
}

// Sets the viewer id even when no given ship carries it. The ordnance view stays unset, so facts
// come from the ship's own word unless a test adds a view.
gp::MatchUi viewer_with(std::initializer_list<qorv_protocol::ReplicatedShip> ships) {
  gp::MatchUi ui;
  ui.viewer_player_id = kViewer;
  ui.world_frame = world(ships);
  return ui;
}

// Each refusal takes away one input while the others are in place, so an empty result has a single
// cause. In the final case the viewer's ship is the second entry, which shows that it is found by
// id and not by position.
TEST(CombatFacts, NeedTheViewerAndItsShipInTheFrame) {
  gp::MatchUi ui = viewer_with({ship(1), ship(2)});
  EXPECT_FALSE(combat::combat_facts(ui)) << "a frame without the viewer's ship";

  ui.world_frame = world({ship(1), ship(kViewer, 1234, -5678)});
  ui.viewer_player_id.reset();
  EXPECT_FALSE(combat::combat_facts(ui)) << "no viewer";

  ui.viewer_player_id = kViewer;
  ui.world_frame.reset();
  EXPECT_FALSE(combat::combat_facts(ui)) << "no world frame";

  ui.world_frame = world({ship(1), ship(kViewer, 1234, -5678)});
  const auto facts = combat::combat_facts(ui);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->ship, ship(kViewer, 1234, -5678));
}

TEST(CombatFacts, AFrameOfMoreThanTwentyFourShipsIsABrokenInvariant) {
  gp::MatchUi ui = viewer_with({ship(kViewer)});
  // Raises just the count. The viewer's ship is still the first entry, so a lookup that returned
  // on a match before checking the count would fail here.
  ui.world_frame->count = 25;
  EXPECT_THROW((void)combat::combat_facts(ui), std::logic_error);
}

TEST(CombatFacts, DecodeTheShipsOrdnanceWordWithoutALocalView) {
  auto local = ship(kViewer);
  local.energy = 700;
  // The committed field counts from one, with zero for none: the 2 stored here must decode to cell
  // index 1. Recovery 63 becomes the fourth entry of the cells, and free energy is 700 - 120 =
  // 580.
  local.ordnance_state = ordnance_word(1000, 512, 3, 120, 2, 63, 3);
  gp::MatchUi ui = viewer_with({local});
  // With no ordnance view present, the warhead flag is taken from this field of the UI state.
  ui.emp_warhead_selected = true;

  const auto facts = combat::combat_facts(ui);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->cells, (std::array<std::uint16_t, 4>{1000, 512, 3, 63}));
  EXPECT_EQ(facts->held_energy, 120);
  EXPECT_TRUE(facts->committed);
  EXPECT_EQ(facts->committed_cell, 1);
  EXPECT_EQ(facts->charge_source, 3);
  EXPECT_EQ(facts->energy, 700);
  EXPECT_EQ(facts->free_energy, 580);
  EXPECT_TRUE(facts->emp_warhead);

  // Committed zero must read as no committed cell, not as cell 0.
  ui.world_frame->ships[0].ordnance_state = ordnance_word(0, 0, 0, 0, 0, 0, 1);
  EXPECT_FALSE(combat::combat_facts(ui)->committed);
}

TEST(CombatFacts, TheLocalOrdnanceViewGoesBeforeTheShipsWord) {
  auto local = ship(kViewer);
  local.energy = 900;
  // Differs from the view below in every field the test compares, so a fact taken from the wrong
  // source shows up. Committed 3 here would decode to cell 2.
  local.ordnance_state = ordnance_word(1000, 1000, 1000, 0, 3, 0, 1);
  gp::MatchUi ui = viewer_with({local});
  ui.emp_warhead_selected = true;
  // The view sets energy 300 and held energy 500. Plain unsigned subtraction would wrap around, so
  // free energy has to stop at zero. Its last field, false, must also win over the selected
  // warhead set above.
  ui.ordnance_view = mu::OrdnanceView{std::nullopt, 300, 500, {10, 20, 30, 4}, 2, false};

  const auto facts = combat::combat_facts(ui);
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->committed) << "the view has no committed cell, whatever the word says";
  EXPECT_EQ(facts->energy, 300);
  EXPECT_EQ(facts->held_energy, 500);
  EXPECT_EQ(facts->free_energy, 0) << "held energy above the energy leaves nothing free";
  EXPECT_EQ(facts->cells, (std::array<std::uint16_t, 4>{10, 20, 30, 4}));
  EXPECT_EQ(facts->charge_source, 2);
  EXPECT_FALSE(facts->emp_warhead);

  // The view's committed cell is already a zero-based index, so 2 stays 2, unlike the ship's word,
  // where the stored number is one higher.
  ui.ordnance_view->committed_cell = 2;
  EXPECT_TRUE(combat::combat_facts(ui)->committed);
  EXPECT_EQ(combat::combat_facts(ui)->committed_cell, 2);
}

// The rows below fill these fields by position, so reordering the members silently changes what
// the rows mean.
struct WeaponCase {
  const char* name;
  std::uint32_t flags;
  std::uint16_t free_energy;
  // Counted up to 1000. In beam mode the meter shows what is left, so 300 used gives 700.
  std::uint16_t burst_used;
  // An empty value means that no charge is in progress. In cannon mode the meter shows the charge,
  // or 0 when there is none.
  std::optional<std::uint16_t> charge;
  bool capped;
  std::uint8_t status;
  std::uint16_t meter;
  // Set by firing or by a charge in progress, whichever weapon is selected.
  bool lit;
  // Kept apart from the status: a beam firing with 3 energy left still reads as firing, yet warns.
  bool warning;
};

// Low energy starts below 25 free for the beam and below 10 for the cannon. For the beam, starved
// goes before a spent burst, then firing, then low energy. For the cannon, the capped charge goes
// before charging, then low energy, then ready.
TEST(CombatFacts, WeaponStatusMeterAndWarning) {
  constexpr auto beam = combat::kBeamSelectedBit;
  constexpr auto firing = combat::kFiringBit;
  constexpr auto starved = combat::kBeamStarvedBit;
  // Rows that test one rule keep energy at 500, well above both thresholds, so that a warning
  // there comes from the starved, spent or capped condition and not from low energy.
  const WeaponCase cases[] = {
      {"beam at the low threshold", beam, 25, 0, std::nullopt, false, combat::kBeamReady, 1000, false, false},
      {"beam one below the threshold", beam, 24, 0, std::nullopt, false, combat::kLowEnergy, 1000, false, true},
      {"starved wins over a spent burst", beam | starved | firing, 500, 1000, std::nullopt, false,
       combat::kBeamStarved, 0, true, true},
      {"spent burst", beam | firing, 500, 1000, std::nullopt, false, combat::kBurstLimit, 0, true, true},
      {"beam firing", beam | firing, 500, 300, std::nullopt, false, combat::kBeamFiring, 700, true, false},
      {"beam firing on low energy", beam | firing, 3, 300, std::nullopt, false, combat::kBeamFiring, 700, true, true},
      {"beam charging lights the weapon", beam, 500, 0, 400, false, combat::kBeamReady, 1000, true, false},
      {"cannon at the low threshold", 0, 10, 0, std::nullopt, false, combat::kCannonReady, 0, false, false},
      {"cannon one below the threshold", 0, 9, 0, std::nullopt, false, combat::kLowEnergy, 0, false, true},
      {"cannon beam-starved bit ignored", starved, 500, 1000, std::nullopt, false, combat::kCannonReady, 0, false,
       false},
      {"cannon charging", 0, 500, 0, 640, false, combat::kCharging, 640, true, false},
      {"cannon charging on low energy", 0, 0, 0, 20, false, combat::kCharging, 20, true, true},
      {"charge capped, not charging", 0, 500, 0, std::nullopt, true, combat::kChargeCapped, 0, false, true},
      {"charge capped while charging", 0, 500, 0, 1000, true, combat::kChargeCapped, 1000, true, true},
      {"cannon firing", firing, 500, 0, std::nullopt, false, combat::kCannonReady, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = ship(kViewer);
    local.mechanical_state = c.flags;
    // Adds the 100 held energy packed into the word below, so the status must follow free energy
    // and not the total. The 24 row has 124 energy in the ship, which would pass the beam's
    // threshold of 25 if held energy were not taken off.
    local.energy = static_cast<std::uint16_t>(c.free_energy + 100);
    local.ordnance_state = ordnance_word(0, 0, 0, 100, 0, 0, 0);
    local.beam_value = c.burst_used;
    local.pc_value = c.charge;
    local.ps_flag = c.capped;
    const auto facts = combat::combat_facts(viewer_with({ship(1), local}));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->free_energy, c.free_energy);
    EXPECT_EQ(facts->beam_mode, (c.flags & beam) != 0);
    EXPECT_EQ(facts->weapon_status, c.status);
    EXPECT_EQ(facts->weapon_meter, c.meter);
    EXPECT_EQ(facts->weapon_lit, c.lit);
    EXPECT_EQ(facts->weapon_warning, c.warning);
  }
}

// ---- the objective line ----

// The viewer on `team` over the default arena, every socket lane empty and
// both hangars standing with their owners.
struct Objective {
  qorv_arena_data::PreparedArena arena = default_arena();
  StateRecords records;
  // Indexed by team, with CROWN's order at 0 and ROOTS' at 1. Left at their defaults, they give no
  // team order and the line is about the hangar.
  std::array<qorv_protocol::StrategicDesignation, 2> designations{};
  gp::MatchUi ui;

  explicit Objective(std::uint8_t team = mu::kCrown) {
    // One record per arena socket, so the indices in the records and in the arena data match.
    records.sockets.resize(arena.data.sockets.size());
    ui.viewer_player_id = kViewer;
    // CROWN plays as replicated team A and ROOTS as B, so the default viewer's enemy hangar is
    // entry 1 of the hangar records.
    ui.lobby_state = lobby({slot(1, mu::kRoots), slot(kViewer, team)}, mu::kPhasePlaying);
  }
  // A standing, powered structure of `owner` on `socket`.
  void build(std::size_t socket, ReplicatedTeam owner, std::uint8_t structure = 1, std::int32_t health = 800) {
    // Structure 1 is a relay and 2 a power core. Building on an occupied socket replaces its
    // record, and an index past the lanes throws from at().
    records.sockets.at(socket) = StateRecords::built(owner, health, true, structure);
  }
  // The two branches that feed team B's hangar (root 12) from b-north and b-south.
  void fortify_b() {
    build(10, ReplicatedTeam::B);
    build(11, ReplicatedTeam::B);
  }
  // Rebuilds the strategic state from the records on each call, so edits to the records between
  // calls take effect, while edits made directly to the UI's strategic state are overwritten. The
  // position is in hundredths of a unit.
  std::optional<std::string> copy(bool compact, std::int32_t x = 0, std::int32_t z = 0) {
    auto parts = qorv_game_product_testing::strategic_parts(records.tick);
    parts.sockets = records.sockets;
    parts.hangars = records.hangars;
    parts.designations = designations;
    auto state = qorv_protocol::StrategicState::try_new(parts);
    // Throws instead of returning an empty line, because the tests read an empty result as the
    // product having no objective to show.
    if (!state) throw std::runtime_error("the strategic state was refused");
    ui.strategic_state = *state;
    return combat::objective_copy_with_style(ui, arena.data, x, z, compact);
  }
};

TEST(ObjectiveCopy, NoneWithoutStateViewerOrTeam) {
  {
    Objective o;
    o.fortify_b();
    ASSERT_TRUE(o.copy(false)) << "the baseline has a line";
    o.ui.strategic_state.reset();
    // Calls the product function directly, since copy() would put the strategic state back.
    EXPECT_FALSE(combat::objective_copy_with_style(o.ui, o.arena.data, 0, 0, false)) << "no strategic state";
  }
  {
    Objective o;
    o.ui.viewer_player_id.reset();
    EXPECT_FALSE(o.copy(false)) << "no viewer";
  }
  {
    Objective o;
    o.ui.lobby_state.reset();
    EXPECT_FALSE(o.copy(false)) << "no lobby";
  }
  {
    Objective o;
    o.ui.viewer_player_id = 9;
    EXPECT_FALSE(o.copy(false)) << "viewer without a slot";
  }
  {
    Objective o(mu::kNoTeam);
    EXPECT_FALSE(o.copy(false)) << "viewer without a team";
  }
  {
    Objective o;
    // Both hangars now belong to the viewer's own team.
    o.records.hangars[1].owner = ReplicatedTeam::A;
    EXPECT_FALSE(o.copy(false)) << "no enemy hangar";
  }
  {
    Objective o;
    // The hangar record still has an enemy owner, but its place in the arena can no longer be
    // matched by team slot.
    o.arena.data.hangars[1].team_slot = "team-c";
    EXPECT_FALSE(o.copy(false)) << "no arena hangar in the enemy's slot";
  }
}

TEST(ObjectiveCopy, AFullLobbyPastTwentyFourSlotsIsABrokenInvariant) {
  Objective o;
  // Pads the lobby to 25 slots behind the two existing ones. The viewer's slot is still present,
  // so the throw comes from the slot count and not from a failed lookup.
  o.ui.lobby_state->slots.resize(25, slot(20, mu::kCrown));
  EXPECT_THROW((void)o.copy(false), std::logic_error);
}

TEST(ObjectiveCopy, TheEnemyHangarsDefenceDecidesTheLine) {
  {
    Objective o;
    o.fortify_b();
    EXPECT_EQ(o.copy(false), "OBJECTIVE // CUT ENEMY POWER BRANCHES // BASE FORTIFIED");
    EXPECT_EQ(o.copy(true), "CUT ENEMY\nPOWER BRANCHES");
  }
  {
    // One branch left, contributing a single point of defence.
    Objective o;
    // The contribution is read from the arena data, not from the socket record. One is the
    // smallest amount that counts, so the base must be vulnerable here and not yet exposed.
    o.arena.data.sockets[10].defence_contribution = 1;
    o.build(10, ReplicatedTeam::B);
    EXPECT_EQ(o.copy(false), "OBJECTIVE // BREAK THE LAST DEFENCE BRANCH // BASE VULNERABLE");
    EXPECT_EQ(o.copy(true), "BREAK LAST\nPOWER BRANCH");
  }
  {
    Objective o;  // no branch stands: the core is exposed
    o.records.hangars[1].health = 2750;
    EXPECT_EQ(o.copy(false), "TOWERS SECURED // DESTROY EXPOSED HANGAR CORE // CORE 2750");
    EXPECT_EQ(o.copy(true), "DESTROY CORE\nHEALTH 2750");
  }
  {
    Objective o;
    // Zero health is what turns the line from destroying the core to capturing the hangar.
    o.records.hangars[1].health = 0;
    o.records.hangars[1].capturing_team = ReplicatedTeam::A;
    // Permille is cut down to whole percent: 459 gives 45, where rounding would give 46.
    o.records.hangars[1].capture_permille = 459;
    EXPECT_EQ(o.copy(false), "CAPTURING ENEMY HANGAR // HOLD POSITION // 45%");
    EXPECT_EQ(o.copy(true), "HOLD POSITION\nCAPTURING 45%");
  }
}

TEST(ObjectiveCopy, ARootsViewerAimsAtCrownsHangar) {
  Objective o(mu::kRoots);
  o.fortify_b();  // its own branches do not matter
  o.records.hangars[0].health = 1200;
  EXPECT_EQ(o.copy(true), "DESTROY CORE\nHEALTH 1200");
  // Sockets 1 and 2 feed team A's hangar. The core's health is still 1200, so the change of line
  // comes from the branches alone.
  o.build(1, ReplicatedTeam::A);
  o.build(2, ReplicatedTeam::A);
  EXPECT_EQ(o.copy(true), "CUT ENEMY\nPOWER BRANCHES");
}

TEST(ObjectiveCopy, ADisabledHangarAsksToHoldPositionWithinNinetyUnits) {
  // Team B's hangar root is socket 12 at (1068, 396); the core is down and
  // nobody captures it.
  const qorv_arena_data::PreparedArena arena = default_arena();
  const auto& root = arena.data.sockets[12];
  // The cases below are written around these coordinates, so a moved hangar should stop the test
  // here instead of failing each distance.
  ASSERT_EQ(root.world_x, 1068);
  ASSERT_EQ(root.world_z, 396);
  const std::string hold = "HANGAR DISABLED // CAPTURE STARTS AUTOMATICALLY // HOLD POSITION TO WIN";
  const std::string enter = "OBJECTIVE // ENTER THE DISABLED ENEMY HANGAR // CAPTURE STARTS AUTOMATICALLY";
  struct Case {
    std::int32_t x, z;  // hundredths
    const std::string* expected;
  };
  const Case cases[] = {
      {(1068 + 90) * 100, 396 * 100, &hold},         // squared distance exactly 8100
      {(1068 + 90) * 100 + 99, 396 * 100, &hold},    // hundredths are truncated away
      {(1068 + 91) * 100, 396 * 100, &enter},
      {(1068 - 54) * 100, (396 + 72) * 100, &hold},  // 54^2 + 72^2 = 8100
      {(1068 - 54) * 100, (396 + 73) * 100, &enter},
  };
  // The limit is inclusive and measured as a circle in whole units. At 91 units along x the square
  // is 8281, and at 54 by 73 it is 2916 + 5329 = 8245, both past 8100.
  for (const auto& c : cases) {
    Objective o;
    o.records.hangars[1].health = 0;
    o.records.hangars[1].capturing_team = ReplicatedTeam::B;  // the owner contesting it is not us
    EXPECT_EQ(o.copy(false, c.x, c.z), *c.expected) << c.x << ", " << c.z;
  }
  Objective o;
  o.records.hangars[1].health = 0;
  EXPECT_EQ(o.copy(true, 1068 * 100, 396 * 100), "HOLD POSITION\nTO CAPTURE");
  EXPECT_EQ(o.copy(true, 0, 0), "ENTER ENEMY\nHANGAR TO WIN");
}

TEST(ObjectiveCopy, ATeamDesignationGoesFirstWhileItsStructureStands) {
  Objective o;
  // Both branches stand, so without the order the line would be about cutting them.
  o.fortify_b();
  o.build(6, ReplicatedTeam::B, 2);  // mid-core, a power core
  o.designations[0].target_socket = 6;
  // The F is the label of the prompt that clears the designation. The compact form leaves it out.
  EXPECT_EQ(o.copy(false), "TEAM ORDER // DESTROY DESIGNATED POWER CORE // STRIKE WING ASSIGNED // F CLEAR");
  EXPECT_EQ(o.copy(true), "TEAM ORDER\nDESTROY POWER CORE");

  // The prompt follows the active device.
  o.ui.clear_designation_prompt.device_style = 1;  // Xbox, d-pad down
  EXPECT_EQ(o.copy(false), "TEAM ORDER // DESTROY DESIGNATED POWER CORE // STRIKE WING ASSIGNED // D-PAD DOWN CLEAR");

  // The order still points at socket 6. The noun follows what stands there now, so a relay
  // replaces the power core.
  o.build(6, ReplicatedTeam::B, 1);
  EXPECT_EQ(o.copy(true), "TEAM ORDER\nDESTROY RELAY");
}

// A failed order must not blank the line. Each case ends with the text the hangar alone would
// give.
TEST(ObjectiveCopy, ADesignationThatFailsItsChecksFallsThroughToTheHangar) {
  const std::string fortified = "CUT ENEMY\nPOWER BRANCHES";
  {
    Objective o;
    o.fortify_b();
    o.build(6, ReplicatedTeam::B, 2, 0);  // the structure is down to zero health
    o.designations[0].target_socket = 6;
    EXPECT_EQ(o.copy(true), fortified);
  }
  {
    Objective o;
    o.fortify_b();
    o.designations[0].target_socket = 6;  // nothing stands there
    EXPECT_EQ(o.copy(true), fortified);
  }
  {
    Objective o;
    o.fortify_b();
    o.designations[0].target_socket = 40;  // past the socket lanes
    EXPECT_EQ(o.copy(true), fortified);
  }
  {
    Objective o;
    o.fortify_b();
    o.build(6, ReplicatedTeam::A, 2);
    o.designations[1].target_socket = 6;  // the other team's order
    EXPECT_EQ(o.copy(true), fortified);
  }
  {
    // A slot team outside CROWN and ROOTS has no designation to read; both
    // hangars count as the enemy's and the first one is the objective.
    Objective o(3);
    // The structure stands and both teams' orders point at it, so reading either entry would show
    // a team order here.
    o.build(6, ReplicatedTeam::B, 2);
    o.designations[0].target_socket = 6;
    o.designations[1].target_socket = 6;
    o.records.hangars[0].health = 999;
    EXPECT_EQ(o.copy(true), "DESTROY CORE\nHEALTH 999");
  }
}

// ---- action binding labels ----

mu::ActionPrompt key(std::optional<std::uint16_t> code) {
  // Leaves the device style at its default, for which the label shows the keyboard key.
  mu::ActionPrompt prompt;
  prompt.key = code;
  return prompt;
}

mu::ActionPrompt pad(std::uint8_t style, std::uint8_t kind, std::uint8_t index) {
  mu::ActionPrompt prompt;
  prompt.key = 70;  // the keyboard binding is not shown for a controller
  prompt.device_style = style;
  prompt.binding_kind = kind;
  prompt.controller_index = index;
  return prompt;
}

TEST(ActionPromptLabel, KeyboardKeys) {
  // Letters are named from 65 to 90, and the codes on either side, 64 and 97, fall back to KEY and
  // the number. So do digits such as 49 and gaps between named keys such as 260. Codes 257 and 335
  // share one label.
  const std::pair<std::optional<std::uint16_t>, const char*> cases[] = {
      {std::nullopt, "UNBOUND"}, {32, "SPACE"},     {45, "MINUS"},     {61, "EQUAL"},      {91, "["},
      {93, "]"},                 {256, "ESC"},      {257, "ENTER"},    {335, "ENTER"},     {258, "TAB"},
      {259, "BACKSPACE"},        {261, "DELETE"},   {262, "RIGHT"},    {263, "LEFT"},      {264, "DOWN"},
      {265, "UP"},               {266, "PAGE UP"},  {267, "PAGE DOWN"}, {268, "HOME"},     {299, "F10"},
      {333, "KP SUBTRACT"},      {334, "KP ADD"},   {340, "L SHIFT"},  {65, "A"},          {70, "F"},
      {90, "Z"},                 {49, "KEY 49"},    {64, "KEY 64"},    {260, "KEY 260"},
      {97, "KEY 97"},            {348, "KEY 348"},
  };
  // An unbound key has no code to print, so a failure reports it as -1.
  for (const auto& [code, label] : cases) EXPECT_EQ(key(code).label(), label) << (code ? *code : -1);
}

TEST(ActionPromptLabel, ControllerButtonsByStyle) {
  // Rows: button; columns: DualSense, Xbox, Nintendo, standard.
  const std::pair<std::uint8_t, std::array<const char*, 4>> faces[] = {
      {0, {"CROSS", "A", "B", "A"}},       {1, {"CIRCLE", "B", "A", "B"}},    {2, {"SQUARE", "X", "Y", "X"}},
      {3, {"TRIANGLE", "Y", "X", "Y"}},    {6, {"CREATE", "VIEW", "MINUS", "BACK"}},
      {7, {"OPTIONS", "MENU", "PLUS", "START"}},
  };
  for (const auto& [button, names] : faces) {
    for (std::uint8_t style = 0; style < 4; ++style) {
      // The style is also the column index, so the order of the names in the table must match the
      // style numbers. Button 0, for example, is CROSS for style 0 and B for style 2.
      EXPECT_EQ(pad(style, mu::ActionPrompt::kButton, button).label(), names[style])
          << "button " << int(button) << " style " << int(style);
    }
  }
  const std::pair<std::uint8_t, const char*> shared[] = {
      {4, "LEFT BUMPER"}, {5, "RIGHT BUMPER"}, {8, "GUIDE"},        {9, "LEFT STICK"}, {10, "RIGHT STICK"},
      {11, "D-PAD UP"},   {12, "D-PAD RIGHT"}, {13, "D-PAD DOWN"}, {14, "D-PAD LEFT"},
  };
  for (const auto& [button, name] : shared) {
    for (std::uint8_t style = 0; style < 4; ++style) {
      EXPECT_EQ(pad(style, mu::ActionPrompt::kButton, button).label(), name) << int(button);
    }
  }
  // The binding kind is checked before the index: button 0 in this style would read B, and the key
  // stored by pad() must not show either.
  EXPECT_EQ(pad(2, mu::ActionPrompt::kUnbound, 0).label(), "UNBOUND");
}

TEST(ActionPromptLabel, ControllerAxesCarryTheirDirection) {
  const char* axes[] = {"LEFT X", "LEFT Y", "RIGHT X", "RIGHT Y", "LEFT TRIGGER", "RIGHT TRIGGER"};
  for (std::uint8_t axis = 0; axis < 6; ++axis) {
    // The positive direction runs with style 1 and the negative with style 0, and both expect the
    // same axis names.
    EXPECT_EQ(pad(1, mu::ActionPrompt::kAxisPositive, axis).label(), std::string(axes[axis]) + " +");
    // The bytes are the UTF-8 form of the minus sign U+2212, so an ASCII hyphen in the label would
    // not match.
    EXPECT_EQ(pad(0, mu::ActionPrompt::kAxisNegative, axis).label(), std::string(axes[axis]) + " \xE2\x88\x92");
  }
}

}  // namespace

}  // namespace combat_facts_test
