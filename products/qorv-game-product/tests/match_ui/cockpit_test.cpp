// The cockpit's instrument screens: the surface functions over real builder
// scopes, the readings of each screen from a real match interface record,
// the refresh gate, and whole publications of the shipped ship's three
// screens into a draft with world-space panels, read back from the draft and
// from the retained documents.
#include "qorv_game_product/match_ui/cockpit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "match_ui/match_ui_fixture.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/match_ui/cockpit_surface.h"
#include "qorv_game_product/match_ui/meter.h"
#include "qorv_game_product/match_ui/tracking_ui.h"
#include "qorv_presentation/world_ui_panel.h"
#include "vevo_daza_dove/prepared_ship.h"
#include "world/publication_fixture.h"

namespace cockpit_test {
namespace {

using namespace match_ui_test;
namespace ck = qorv_game_product::match_ui::cockpit;
namespace surface = ck::surface;
using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_protocol::ReplicatedTeam;
using qorv_ui::UiBuildErrorKind;
using Node = qorv_ui::UiRetainedNode<qorv_ui::UiNoMessage>;

constexpr std::uint8_t kViewer = 3;
// These indices select a screen in the readings, in the published panels and among the instrument
// documents. They are also the order of publication, so a screen that fails leaves the ones with
// lower indices in the draft.
constexpr std::size_t kPropulsion = 0;
constexpr std::size_t kShip = 1;
constexpr std::size_t kWeapons = 2;

// The packed ordnance word of a ship record.
std::int64_t ordnance_word(std::uint64_t cell1, std::uint64_t cell2, std::uint64_t cell3, std::uint64_t held = 0,
                           std::uint64_t committed = 0, std::uint64_t recovery = 0, std::uint64_t source = 1) {
  // The three cell values and the held energy take 10 bits each from bit 0, the committed cell 2
  // bits from bit 40, the recovery count 6 bits from bit 42, and the source starts at bit 48.
  // Nothing is masked, so a cell or held value above 1023, a committed value above 3 or a recovery
  // above 63 would spill into the next field. The thousandths used here, up to 1000, fit.
  return static_cast<std::int64_t>(cell1 | cell2 << 10 | cell3 << 20 | held << 30 | committed << 40 |
                                   recovery << 42 | source << 48);
}

// A live match interface record: the viewer in slot 3 flies a human seat of
// a local match and its ship is in the frame.
gp::MatchUi live_ui() {
  gp::MatchUi ui;
  ui.match_view = mu::kViewLive;
  ui.viewer_player_id = kViewer;
  // The viewer must be the second and last slot: the silent cases below reach it as slots[1] and
  // drop it with pop_back().
  ui.lobby_state = lobby({slot(1, mu::kRoots), slot(kViewer, mu::kCrown)}, mu::kPhasePlaying);
  auto own = ship(kViewer);
  // Three full cells with nothing held, committed or recovering give a quiet baseline, so a test
  // that changes one field sees just the effect of that field.
  own.ordnance_state = ordnance_word(1000, 1000, 1000);
  // The viewer's record goes second. own_ship() and the case that cuts the frame's count to 1 both
  // rely on this position.
  ui.world_frame = world({ship(1), own});
  return ui;
}

// The index is the record's place in the frame that live_ui() built, not the player's slot number.
// The reference points into `ui`, so writes through it change what the next readings see; the
// world frame must be present.
qorv_protocol::ReplicatedShip& own_ship(gp::MatchUi& ui) { return ui.world_frame->ships[1]; }

// The pose of the ship whose cockpit is drawn: at rest in its own axes, with the identity rotation
// in x, y, z, w order. The slot decides whether the screens go live, since it has to match the
// viewer of the interface record; passing another slot gives a silent cockpit.
InterpolatedShipFrame subject(std::uint8_t slot = kViewer) {
  InterpolatedShipFrame s;
  s.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  s.present = 1;
  s.player_slot = slot;
  return s;
}

// Returns a copy of the row's text, so the result may be compared or kept after the readings it
// came from are replaced.
std::string row(const ck::ScreenReadings& screens, std::size_t screen, std::size_t k) {
  return std::string(screens[screen].rows[k].text.as_str());
}

// Builds the screens straight from the record, past the refresh gate, so a changed `ui` shows at
// once. The arena is made on the first call and shared by later ones. A failed build throws
// because the fatal gtest assertions can only be used in functions that return void.
ck::ScreenReadings readings_of(const gp::MatchUi& ui, const InterpolatedShipFrame& s = subject()) {
  static const auto arena = default_arena();
  auto built = ck::build_readings(&ui, s, arena.data);
  if (!built) throw std::runtime_error("the readings did not build");
  return built->screens;
}

// Takes the same route as readings_of() but returns the flag that tells whether the record had
// live facts. The silent screens are a successful build too, so this flag is what tells the two
// outcomes apart without reading texts.
bool live(const gp::MatchUi& ui, const InterpolatedShipFrame& s = subject()) {
  static const auto arena = default_arena();
  auto built = ck::build_readings(&ui, s, arena.data);
  if (!built) throw std::runtime_error("the readings did not build");
  return built->live;
}

// One open draft whose frame has a camera and world-space panels.
class PanelDraft {
 public:
  // The store is made with world UI, which world() needs. The order matters: the draft begins on
  // the store, moves into the member and then gets its camera, so that a test can publish panels
  // right away. A constructor cannot use fatal gtest assertions, so each failure throws and ends
  // the test.
  PanelDraft() : store_(qorv_presentation::PresentationStore::new_with_world_ui({16, 64, 16, 1}, 1)) {
    auto draft = store_.begin(2048, 1152, 1.0f);
    if (!draft) throw std::runtime_error("the draft did not begin");
    draft_.emplace(std::move(*draft));
    if (!draft_->set_camera(qorv_presentation::Camera{})) throw std::runtime_error("the camera was refused");
  }
  qorv_presentation::PresentationDraft& operator*() { return *draft_; }
  // Dereferences the world UI frame without asking whether there is one; this holds because the
  // store was created with world UI. The result refers into the draft and grows as screens are
  // published.
  const qorv_presentation::WorldUiFrame& world() { return *draft_->world_ui(); }
  // The ids come in the order the panels were added, so comparing the whole list checks which
  // screens were published and in which order.
  std::vector<std::uint64_t> panel_ids() {
    std::vector<std::uint64_t> ids;
    for (const auto& panel : world().panels) ids.push_back(panel.id);
    return ids;
  }
  // The keys of panel `index`'s commands, in order.
  std::vector<std::uint64_t> keys(std::size_t index) {
    // The panels share one command list, and each owns the run from first_command for
    // command_count entries. With a first command of 10 and a count of 3, the loop reads commands
    // 10, 11 and 12. `index` must be below the number of panels.
    const auto& panel = world().panels[index];
    std::vector<std::uint64_t> out;
    const auto commands = world().ui.commands();
    for (std::uint64_t i = panel.first_command; i < panel.first_command + panel.command_count; ++i) {
      out.push_back(commands[static_cast<std::size_t>(i)].geometry.key);
    }
    return out;
  }

 private:
  // Declared before the draft so that it is destroyed after it, as members are destroyed in
  // reverse order.
  qorv_presentation::PresentationStore store_;
  // Optional because the constructor's body can fill it only after the store has agreed to begin a
  // draft.
  std::optional<qorv_presentation::PresentationDraft> draft_;
};

// The shipped ship's manifest with one instrument at `position` facing
// `forward` with `up`, `width` by `height` metres, for every role.
vevo_daza_dove::ShipManifest manifest_with(vevo_daza_dove::ShipVector3 position, vevo_daza_dove::ShipVector3 forward,
                                           vevo_daza_dove::ShipVector3 up, double width = 0.25,
                                           double height = 0.25) {
  // `auto` takes a copy, so the shipped manifest stays as it is for other tests. The hull's id and
  // the instruments' roles are kept, which lets the changed manifest pass the hull and role
  // checks. With the same frame on each instrument, a test can look at any one panel to judge the
  // placement.
  auto manifest = publication_test::prepared_ship().manifest();
  for (auto& instrument : manifest.cockpit_cell->instruments) {
    instrument.frame = {position, forward, up};
    instrument.width_metres = width;
    instrument.height_metres = height;
  }
  return manifest;
}

// Everything one cockpit publication reads.
struct Cockpit {
  // Lives across several publish() calls, so the gate's elapsed time, the stored readings and the
  // retained documents carry over from one draft to the next.
  ck::CockpitInstruments instruments;
  gp::MatchUi ui = live_ui();
  InterpolatedShipFrame pose = subject();
  qorv_arena_data::PreparedArena arena = default_arena();

  // Runs a whole frame with the shipped ship: the refresh gate, then the screens. The first call
  // refreshes whatever `dt` is, since nothing has been refreshed yet; later calls with the default
  // 0.016 s mostly fall inside the gate's tenth of a second.
  std::expected<void, ck::CockpitError> publish(PanelDraft& draft, float dt = 0.016f) {
    return instruments.publish(*draft, &ui, pose, publication_test::prepared_ship(), arena.data, dt);
  }
  std::expected<void, ck::CockpitError> publish(PanelDraft& draft, const vevo_daza_dove::ShipManifest& manifest,
                                                float dt = 0.016f) {
    return instruments.publish(*draft, &ui, pose, manifest, arena.data, dt);
  }
  // Runs the gate and the readings without a draft. A changed screen therefore stays marked
  // afterwards, which is what marked() looks at.
  std::expected<void, ck::CockpitError> refresh(float dt) { return instruments.refresh(&ui, pose, arena.data, dt); }
  // A pending description means the document will be rebuilt at its next publication. A document
  // that has not been published yet is pending as well, so tests of single marks publish once
  // first.
  bool marked(std::size_t screen) { return instruments.panel(screen).document.describe_pending(); }
  ck::CockpitDocument& document(std::size_t screen) { return instruments.panel(screen).document; }
};

// The retained node reached from the root by `path` of keys, or null.
const Node* node_at(ck::CockpitDocument& document, std::initializer_list<std::string_view> path) {
  const Node* node = document.arena().get(document.root());
  // Goes down one level per key. Null child handles are passed over, and a key that no child
  // carries ends the search with null. An empty path runs no step and returns the root itself.
  for (const std::string_view key : path) {
    const Node* next = nullptr;
    for (const auto handle : node->children) {
      const Node* child = document.arena().get(handle);
      if (child != nullptr && child->key.as_str() == key) next = child;
    }
    if (next == nullptr) return nullptr;
    node = next;
  }
  return node;
}

// ---- surface ----

TEST(CockpitSurface, PlotPointMapsTheRadarDiscOntoThePlot) {
  // The radar is 224 units wide with its centre at (112, 112), the plot 160 pixels wide, so a
  // coordinate is scaled by 160/224: 224 becomes 160 and 112 becomes 80. Points up to 112 units
  // from the centre count, the circle included. The corner (0, 0) lies about 158 units away and
  // (-1, 112) lies 113 away, so neither has a place on the plot.
  const struct {
    std::int32_t x, y;
    std::optional<std::array<float, 2>> expected;
  } cases[] = {
      {112, 0, {{80.0f, 0.0f}}},      // on the circle
      {0, 112, {{0.0f, 80.0f}}},      // on the circle
      {224, 112, {{160.0f, 80.0f}}},  // on the circle
      {112, 112, {{80.0f, 80.0f}}},
      {0, 0, std::nullopt},
      {-1, 112, std::nullopt},
      {225, 112, std::nullopt},
      {112, -1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(surface::plot_point(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(CockpitSurface, MarkerSegmentsMustLieInTheUnitSquare) {
  // Sixteen numbers make four segments of x0, y0, x1, y1. Several ends lie exactly on 0 or 1,
  // which shows that the borders of the unit square belong to it.
  std::array<float, 16> segments{0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.0f,
                                 0.25f, 0.75f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  const auto accepted = surface::contact_plot(segments);
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->size(), 4u);
  EXPECT_EQ((*accepted)[0], (qorv_ui::UiLineSegment{0.0f, 0.0f, 1.0f, 1.0f}));
  EXPECT_EQ((*accepted)[2], (qorv_ui::UiLineSegment{0.25f, 0.75f, 0.0f, 1.0f}));

  // One value lies just above the square, one just below, and NaN compares false with both limits,
  // so a test for "below 0 or above 1" alone would let it pass. A single bad coordinate refuses
  // the whole set rather than dropping its segment.
  for (const float bad : {1.0001f, std::numeric_limits<float>::quiet_NaN(), -0.0001f}) {
    auto broken = segments;
    broken[13] = bad;  // the last segment's y0
    const auto refused = surface::contact_plot(broken);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind, UiBuildErrorKind::InvalidLine) << bad;
  }
  // The own-ship arrow the plot draws passes.
  EXPECT_TRUE(surface::contact_plot(mu::tracking::support::minimap_marker_segments(0.0f)));
}

TEST(CockpitSurface, TextLinesFollowTheRectangleHeight) {
  const struct {
    float height, size;
    std::int32_t lines;
  } cases[] = {{38, 32, 1}, {108, 30, 3}, {0, 32, 1}, {76, 32, 2}, {500, 10, 4}, {-20, 10, 1}};
  // The count is held between 1 and 4: a height of 500 at size 10 stops at 4, while an empty or
  // negative rectangle still gets one line.
  for (const auto& c : cases) EXPECT_EQ(surface::text_lines(c.height, c.size), c.lines) << c.height << "/" << c.size;

  // The node carries them, with the row's style.
  std::uint64_t nodes = 1;
  auto scope = ck::CockpitScope::root(nodes, 96, 8);
  ASSERT_TRUE(scope);
  // The rectangle of 108 by size 30 is the three-line case of the table above, so the node's line
  // limit ties text() to text_lines(). The line height expected below is 1.2 times the size: 1.2 *
  // 30 = 36.
  ASSERT_TRUE(surface::text(*scope, surface::key("row-6"), {220, 396, 396, 108}, "A\nB", 30.0f, 0x97B0BCFFu));
  const auto& described = scope->children().at(0);
  const auto& content = std::get<qorv_ui::UiContentText>(described.content);
  EXPECT_EQ(content.max_lines, 3);
  EXPECT_EQ(content.style.family.as_str(), "ui");
  EXPECT_EQ(content.style.size, 30.0f);
  EXPECT_EQ(content.style.line_height, 36.0f);
  EXPECT_EQ(content.style.weight, 400u);
  EXPECT_EQ(content.style.colour, 0x97B0BCFFu);
  const auto placed = described.modifier.resolve({1.0f, 1.0f});
  EXPECT_EQ(placed.width, 396);
  EXPECT_EQ(placed.height, 108);
  EXPECT_EQ(placed.offset_x, 220);
  EXPECT_EQ(placed.offset_y, 396);
}

TEST(CockpitSurface, BlankKeysAndNonFiniteLayoutStopTheProgram) {
  // A blank key, here just white space, or a number that is not finite counts as a mistake in the
  // calling code and throws. This differs from bad marker segments, which come back as a build
  // error the caller can handle.
  EXPECT_THROW((void)surface::key(" \t"), std::logic_error);
  EXPECT_THROW((void)surface::modifier({0.0f, std::numeric_limits<float>::infinity(), 10.0f, 10.0f}),
               std::logic_error);
  EXPECT_THROW((void)surface::text_lines(38.0f, std::numeric_limits<float>::quiet_NaN()), std::logic_error);
}

// A box that would go below the scope's depth limit must be refused before it is added to its
// parent. Both functions that add boxes are held to this, each through a plain function pointer
// that a lambda without captures converts to.
TEST(CockpitSurface, BoxesAtTheNestingLimitAddNothing) {
  const struct {
    const char* name;
    std::expected<void, qorv_ui::UiBuildError> (*add)(ck::CockpitScope&);
  } cases[] = {
      {"rectangle",
       [](ck::CockpitScope& s) { return surface::rectangle(s, surface::key("target"), {77, 77, 6, 6}); }},
      {"meter track",
       [](ck::CockpitScope& s) {
         const mu::MeterTrack track{20, 114, 280, 12};
         return track.rectangle(s, surface::key("row-0.track"), 0x19232FCCu, 3.0f);
       }},
  };
  for (const auto& c : cases) {
    std::uint64_t nodes = 1;
    auto scope = ck::CockpitScope::root(nodes, 96, 2);
    ASSERT_TRUE(scope);
    std::optional<qorv_ui::UiBuildError> refusal;
    // Starts at a count the scope cannot reach by itself, so the later check for 0 also proves
    // that the innermost block ran.
    std::size_t inner_children = 99;
    // The root stands at depth 0, `a` at 1 and `b` at 2, so a box inside `b` would be the first at
    // depth 3. The refusal is saved from within instead of being returned, which is why the two
    // outer containers still succeed.
    const auto outer = scope->container({}, qorv_ui::UiContentEmpty{}, [&](ck::CockpitScope& a) {
      return a.container({}, qorv_ui::UiContentEmpty{}, [&](ck::CockpitScope& b) {
        const auto r = c.add(b);  // b stands at depth 2, the limit
        if (!r) refusal = r.error();
        inner_children = b.children().size();
      });
    });
    ASSERT_TRUE(outer) << c.name;
    ASSERT_TRUE(refusal) << c.name;
    EXPECT_EQ(refusal->kind, UiBuildErrorKind::Depth) << c.name;
    EXPECT_EQ(refusal->limit, 2u) << c.name;
    EXPECT_EQ(inner_children, 0u) << c.name;

    // One level up the same call adds its box.
    std::uint64_t fresh = 1;
    // A new node counter and scope keep this check apart from the nested one. Directly under the
    // root the same box is within the limit of 2, so the refusal above came from the depth and not
    // from the arguments.
    auto shallow = ck::CockpitScope::root(fresh, 96, 2);
    ASSERT_TRUE(c.add(*shallow)) << c.name;
    ASSERT_EQ(shallow->children().size(), 1u) << c.name;
    EXPECT_EQ(shallow->children()[0].kind, qorv_ui::UiNodeKind::Box) << c.name;
    EXPECT_TRUE(shallow->children()[0].children.empty()) << c.name;
  }
}

TEST(CockpitSurface, AMeterTrackIsSizedOffsetFilledAndClipped) {
  std::uint64_t nodes = 1;
  auto scope = ck::CockpitScope::root(nodes, 96, 8);
  const mu::MeterTrack fill{20, 114, 279, 12};
  // The radius is given as a fraction, 24/7 or about 3.43, and the resolved modifier carries it as
  // the whole number 3.
  ASSERT_TRUE(fill.rectangle(*scope, surface::key("row-0.fill"), 0xFFBE4CFFu, 24.0f / 7.0f));
  const auto& track = scope->children().at(0);
  EXPECT_EQ(track.key.as_str(), "row-0.fill");
  const auto resolved = track.modifier.resolve({1.0f, 1.0f});
  EXPECT_EQ(resolved.width, 279);
  EXPECT_EQ(resolved.height, 12);
  EXPECT_EQ(resolved.offset_x, 20);
  EXPECT_EQ(resolved.offset_y, 114);
  EXPECT_EQ(resolved.background, 0xFFBE4CFFu);
  EXPECT_EQ(resolved.clip_radius, 3);
}

// ---- readings ----

TEST(CockpitReadings, ArePerfectlySilentWithoutLiveFacts) {
  const struct {
    const char* name;
    void (*change)(gp::MatchUi&, InterpolatedShipFrame&);
  } cases[] = {
      {"not the live screen", [](gp::MatchUi& ui, InterpolatedShipFrame&) { ui.match_view = mu::kViewLobby; }},
      {"no viewer", [](gp::MatchUi& ui, InterpolatedShipFrame&) { ui.viewer_player_id.reset(); }},
      {"viewer not in the lobby",
       [](gp::MatchUi& ui, InterpolatedShipFrame&) { ui.lobby_state->slots.pop_back(); }},
      {"an unconfirmed official link",
       [](gp::MatchUi& ui, InterpolatedShipFrame&) {
         ui.network_health.kind = mu::kOfficialLink;
         ui.network_health.state = 1;
       }},
      {"a stale link",
       [](gp::MatchUi& ui, InterpolatedShipFrame&) {
         ui.network_health.kind = mu::kTrustedLanLink;
         ui.network_health.state = 2;
         ui.authority_confirmed = true;
       }},
      {"another ship's cockpit", [](gp::MatchUi&, InterpolatedShipFrame& s) { s.player_slot = 1; }},
      {"an automatic seat", [](gp::MatchUi& ui, InterpolatedShipFrame&) { ui.lobby_state->slots[1].human = false; }},
      {"no ship in the frame", [](gp::MatchUi& ui, InterpolatedShipFrame&) { ui.world_frame->count = 1; }},
      {"an inactive ship", [](gp::MatchUi& ui, InterpolatedShipFrame&) { own_ship(ui).v_flag = false; }},
      {"no armour", [](gp::MatchUi& ui, InterpolatedShipFrame&) { own_ship(ui).armour = 0; }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh live record and takes away one fact, so a silent screen can be
    // blamed on that fact alone.
    gp::MatchUi ui = live_ui();
    InterpolatedShipFrame s = subject();
    c.change(ui, s);
    // The flag and the rows are checked separately, because the gate acts on the flag while the
    // pilot sees the rows.
    EXPECT_FALSE(live(ui, s)) << c.name;
    const auto screens = readings_of(ui, s);
    for (std::size_t screen = 0; screen < ck::kScreenCount; ++screen) {
      const auto& r = screens[screen];
      EXPECT_EQ(r.rows[0].text.as_str(), "NO SIGNAL") << c.name;
      EXPECT_EQ(r.rows[0].tone, ck::RowTone::caution()) << c.name;
      EXPECT_EQ(r.rows[1].text.as_str(), "UNAVAILABLE") << c.name;
      // From row 1 on the tone is muted and there is no meter. Row 1 still has its text, so the
      // empty text is asked for only from row 2.
      for (std::size_t k = 1; k < ck::kRowCount; ++k) {
        EXPECT_EQ(r.rows[k].tone, ck::RowTone::muted()) << c.name << k;
        EXPECT_FALSE(r.rows[k].meter) << c.name << k;
        if (k > 1) {
          EXPECT_TRUE(r.rows[k].text.empty()) << c.name << k;
        }
      }
      EXPECT_FALSE(r.plot) << c.name;
    }
  }
  // A confirmed official link and a missing record.
  gp::MatchUi confirmed = live_ui();
  // Same link kind and state as the silent case of an unconfirmed link. What makes this one live
  // is authority_confirmed, while the stale link above stays silent in spite of it.
  confirmed.network_health = {mu::kOfficialLink, 1, std::nullopt};
  confirmed.authority_confirmed = true;
  EXPECT_TRUE(live(confirmed));
  const auto arena = default_arena();
  // A null record is a valid input: the build succeeds and gives the silent screens, not an error.
  const auto none = ck::build_readings(nullptr, subject(), arena.data);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->live);
  EXPECT_EQ(none->screens[kWeapons].rows[0].text.as_str(), "NO SIGNAL");
}

// The local ordnance view does not silence the screens: the readings take
// it, as the combat facts do.
TEST(CockpitReadings, ALocalOrdnanceViewFeedsTheLiveReadings) {
  gp::MatchUi ui = live_ui();
  // Zeroes the ship's own word, so the figures below can come only from the local view.
  own_ship(ui).ordnance_state = ordnance_word(0, 0, 0);
  // The view's 640 and 120 thousandths give the capacity and the held energy, and the free row is
  // their difference: 640 - 120 = 520, shown as 52%. A cell at 999 reads 99% and does not count as
  // ready, hence 2/3.
  ui.ordnance_view = mu::OrdnanceView{std::nullopt, 640, 120, {1000, 1000, 999, 0}, 2, true};
  ASSERT_TRUE(live(ui));
  const auto screens = readings_of(ui);
  EXPECT_EQ(row(screens, kPropulsion, 0), "CAP 64%");
  EXPECT_EQ(row(screens, kPropulsion, 1), "FREE 52%");
  EXPECT_EQ(row(screens, kPropulsion, 2), "HELD 12%");
  EXPECT_EQ(row(screens, kWeapons, 2), "EMP RKT");
  EXPECT_EQ(row(screens, kWeapons, 3), "100|100|99%");
  EXPECT_EQ(row(screens, kWeapons, 4), "2/3 READY");
  EXPECT_EQ(row(screens, kWeapons, 5), "SHARED CHG");
}

TEST(CockpitReadings, PropulsionRows) {
  gp::MatchUi ui = live_ui();
  auto& own = own_ship(ui);
  // Percentages are cut, not rounded: 999 thousandths read 99%. With 250 held, 749 are free and
  // read 74%. The meters keep the thousandths themselves.
  own.energy = 999;
  own.ordnance_state = ordnance_word(1000, 1000, 1000, 250);
  // The speed is the length of the vector: the root of 150² + 200² is 250 hundredths, or 2.5 m/s,
  // which rounds up to 3.
  own.motion.velocity = {150, 0, 200};  // 250 hundredths per second
  ui.throttle_command = -1;
  InterpolatedShipFrame s = subject();
  s.boost = 1;
  auto screens = readings_of(ui, s);
  const auto& p = screens[kPropulsion];
  EXPECT_EQ(row(screens, kPropulsion, 0), "CAP 99%");
  EXPECT_EQ(p.rows[0].tone, ck::RowTone::of(0xFFBE4CFFu));
  EXPECT_EQ(p.rows[0].meter, 999);
  EXPECT_EQ(row(screens, kPropulsion, 1), "FREE 74%");
  EXPECT_EQ(p.rows[1].meter, 749);
  EXPECT_EQ(row(screens, kPropulsion, 2), "HELD 25%");
  EXPECT_EQ(p.rows[2].meter, 250);
  EXPECT_EQ(row(screens, kPropulsion, 3), "3 M/S");
  EXPECT_EQ(p.rows[3].tone, ck::RowTone::normal());
  EXPECT_FALSE(p.rows[3].meter);
  EXPECT_EQ(row(screens, kPropulsion, 4), "CMD REV");
  EXPECT_EQ(row(screens, kPropulsion, 5), "BOOST ACTIVE");
  EXPECT_EQ(row(screens, kPropulsion, 6), "HEAT N/A");
  EXPECT_EQ(p.rows[6].tone, ck::RowTone::muted());

  // Just below the half: 249 hundredths round down to 2. The negative component shows that the
  // reading is a speed without a sign, with the vertical axis counted in.
  own.motion.velocity = {0, -249, 0};
  ui.throttle_command = 1;
  s.boost = 0;
  screens = readings_of(ui, s);
  EXPECT_EQ(row(screens, kPropulsion, 3), "2 M/S");
  EXPECT_EQ(row(screens, kPropulsion, 4), "CMD FWD");
  EXPECT_EQ(row(screens, kPropulsion, 5), "BOOST IDLE");
  ui.throttle_command = 0;
  EXPECT_EQ(row(readings_of(ui, s), kPropulsion, 4), "CMD IDLE");

  // Free energy: none left is an alert, a sliver stays amber though it
  // reads 0 % too.
  const struct {
    std::uint16_t energy, held;
    ck::RowTone tone;
  } free_cases[] = {{300, 300, ck::RowTone::alert()}, {305, 300, ck::RowTone::of(0xFFBE4CFFu)}};
  // The tone goes by the energy itself and not by the printed figure. 305 - 300 leaves 5
  // thousandths, half a percent, which prints as 0% but is not yet empty.
  for (const auto& c : free_cases) {
    own.energy = c.energy;
    own.ordnance_state = ordnance_word(1000, 1000, 1000, c.held);
    screens = readings_of(ui, s);
    EXPECT_EQ(row(screens, kPropulsion, 1), "FREE 0%") << c.energy;
    EXPECT_EQ(screens[kPropulsion].rows[1].tone, c.tone) << c.energy;
  }
}

TEST(CockpitReadings, ShipStatusRowsAndPlot) {
  gp::MatchUi ui = live_ui();
  // An odd value that separates text from meter: 505 prints as 50%, and the meter still gets 505.
  own_ship(ui).shield = 505;
  own_ship(ui).armour = 1000;
  auto screens = readings_of(ui);
  const auto& quiet = screens[kShip];
  EXPECT_EQ(row(screens, kShip, 0), "SHIELD 50%");
  EXPECT_EQ(quiet.rows[0].tone, ck::RowTone::of(0x49E7C0FFu));
  EXPECT_EQ(quiet.rows[0].meter, 505);
  EXPECT_EQ(row(screens, kShip, 1), "ARMOR 100%");
  EXPECT_EQ(quiet.rows[1].tone, ck::RowTone::of(0x5CE88FFFu));
  EXPECT_EQ(row(screens, kShip, 2), "NO RECENT HIT");
  EXPECT_EQ(quiet.rows[2].tone, ck::RowTone::muted());
  EXPECT_EQ(row(screens, kShip, 3), "NO SELECTED TARGET");
  // Without a minimap the contact and sector rows say so and there is no plot at all, which is
  // different from a plot with no contacts in it.
  EXPECT_EQ(row(screens, kShip, 4), "CONTACTS UNAVAILABLE");
  EXPECT_EQ(row(screens, kShip, 5), "SECTOR UNAVAILABLE");
  EXPECT_EQ(row(screens, kShip, 6), "NO ACTIVE\nOBJECTIVE");
  EXPECT_FALSE(quiet.plot);

  const struct {
    float shield, armour;
    const char* hit;
    ck::RowTone hit_tone;
  } hits[] = {{0.3f, 0.2f, "SHIELD + ARMOR HIT", ck::RowTone::alert()},
              {0.3f, 0.0f, "SHIELD HIT", ck::RowTone::muted()},
              {0.0f, 0.2f, "ARMOR HIT", ck::RowTone::alert()}};
  for (const auto& c : hits) {
    // A pulse above zero counts as a recent hit. Damage to the armour makes the hit row an alert,
    // while a hit on the shield alone stays muted. The row of the part that was hit changes colour
    // as long as its pulse lasts.
    ui.impact_pulses = {c.shield, c.armour};
    screens = readings_of(ui);
    EXPECT_EQ(row(screens, kShip, 2), c.hit);
    EXPECT_EQ(screens[kShip].rows[2].tone, c.hit_tone) << c.hit;
    EXPECT_EQ(screens[kShip].rows[0].tone, ck::RowTone::of(c.shield > 0.0f ? 0xEBF6FAFFu : 0x49E7C0FFu)) << c.hit;
    EXPECT_EQ(screens[kShip].rows[1].tone, ck::RowTone::of(c.armour > 0.0f ? 0xFFBE4CFFu : 0x5CE88FFFu)) << c.hit;
  }

  // With a minimap: its sector, the radar contacts by slot and the target.
  ui.tracking.target_marker.emplace();
  ui.tracking.target_marker->label = "LOCK Pilot 1 120M";
  ui.tracking.minimap.emplace();
  ui.tracking.minimap->grid_reference = "C4";
  // The target and the contacts stay in radar units in the readings: (112, 91) comes out unchanged
  // below. They are mapped onto the plot's pixels only when the screen is drawn.
  ui.tracking.minimap->target_radar = std::array<std::int32_t, 2>{112, 91};
  ui.tracking.radar_contacts[1] = {112, 91, mu::tracking::kHostileContact};
  ui.tracking.radar_contacts[7] = {130, 140, mu::tracking::kFriendlyContact};
  screens = readings_of(ui);
  EXPECT_EQ(row(screens, kShip, 3), "LOCK Pilot 1 120M");
  EXPECT_EQ(row(screens, kShip, 4), "CONTACTS HEAD UP 500M");
  EXPECT_EQ(row(screens, kShip, 5), "SECTOR C4");
  ASSERT_TRUE(screens[kShip].plot);
  const auto& plot = *screens[kShip].plot;
  EXPECT_EQ(plot.target, (std::array<std::int32_t, 2>{112, 91}));
  // Contacts keep their player slot as the index, with gaps left empty. The drawn boxes take their
  // keys from the slot, so closing the gaps would give a ship another one's key.
  for (std::size_t slot = 0; slot < ck::kPlotSlots; ++slot) {
    if (slot == 1) {
      EXPECT_EQ(plot.contacts[slot], (ck::PlotContact{112, 91, false}));
    } else if (slot == 7) {
      EXPECT_EQ(plot.contacts[slot], (ck::PlotContact{130, 140, true}));
    } else {
      EXPECT_FALSE(plot.contacts[slot]) << slot;
    }
  }
  EXPECT_FALSE(screens[kPropulsion].plot);
  EXPECT_FALSE(screens[kWeapons].plot);
}

TEST(CockpitReadings, ALongTargetLabelIsCutOnACharacterBoundary) {
  gp::MatchUi ui = live_ui();
  ui.tracking.target_marker.emplace();
  // The label is limited to 240 bytes, and the limit counts bytes, not characters.
  ui.tracking.target_marker->label = std::string(250, 'A');
  EXPECT_EQ(row(readings_of(ui), kShip, 3), std::string(240, 'A'));

  // "é" takes bytes 239 and 240: it goes whole.
  ui.tracking.target_marker->label = std::string(239, 'B') + "\xC3\xA9" + std::string(20, 'C');
  EXPECT_EQ(row(readings_of(ui), kShip, 3), std::string(239, 'B'));
  // Ending exactly at 240 it stays.
  ui.tracking.target_marker->label = std::string(238, 'B') + "\xC3\xA9" + std::string(20, 'C');
  EXPECT_EQ(row(readings_of(ui), kShip, 3), std::string(238, 'B') + "\xC3\xA9");
  EXPECT_EQ(ck::cut_to_character("short", 240), "short");
}

TEST(CockpitReadings, WeaponsRows) {
  gp::MatchUi ui = live_ui();
  auto& own = own_ship(ui);
  // Source 0 gives "NO SERVICE" below. The third cell is one thousandth short of full, so it reads
  // 99% and is left out of the ready count.
  own.ordnance_state = ordnance_word(1000, 1000, 999, 0, 0, 0, 0);
  auto screens = readings_of(ui);
  const auto& w = screens[kWeapons];
  EXPECT_EQ(row(screens, kWeapons, 0), "PLASMA 0%");
  EXPECT_EQ(w.rows[0].tone, ck::RowTone::of(0xFFBE4CFFu));
  // An empty meter is still a meter with the value 0. It keeps its track on the screen, unlike a
  // row whose meter is absent.
  EXPECT_EQ(w.rows[0].meter, 0);
  EXPECT_EQ(row(screens, kWeapons, 1), "HOLD CHARGE");
  EXPECT_EQ(w.rows[1].tone, ck::RowTone::caution());
  EXPECT_EQ(row(screens, kWeapons, 2), "KINETIC RKT");
  EXPECT_EQ(row(screens, kWeapons, 3), "100|100|99%");
  EXPECT_EQ(row(screens, kWeapons, 4), "2/3 READY");
  EXPECT_EQ(row(screens, kWeapons, 5), "NO SERVICE");
  EXPECT_EQ(row(screens, kWeapons, 6), "GRID N/A");

  // A committed cell wins over a running recovery count; the count alone
  // shows itself.
  own.ordnance_state = ordnance_word(0, 1000, 350, 0, 1, 12, 3);
  screens = readings_of(ui);
  EXPECT_EQ(row(screens, kWeapons, 4), "CELL 1 HELD");
  EXPECT_EQ(row(screens, kWeapons, 3), "0|100|35%");
  EXPECT_EQ(row(screens, kWeapons, 5), "ROCKET CHG");
  own.ordnance_state = ordnance_word(0, 1000, 350, 0, 0, 12, 1);
  screens = readings_of(ui);
  EXPECT_EQ(row(screens, kWeapons, 4), "RECOVER 12T");
  EXPECT_EQ(row(screens, kWeapons, 5), "SHIP CHG");

  // The beam, firing, and then starved: the warning turns the row red.
  own.mechanical_state = mu::combat::kBeamSelectedBit | mu::combat::kFiringBit;
  // The beam row shows what is left of 1000: 1000 - 300 = 700, or 70%. The plasma row counts the
  // other way and starts from 0.
  own.beam_value = 300;
  screens = readings_of(ui);
  EXPECT_EQ(row(screens, kWeapons, 0), "BEAM 70%");
  EXPECT_EQ(screens[kWeapons].rows[0].tone, ck::RowTone::of(0x49E7C0FFu));
  EXPECT_EQ(row(screens, kWeapons, 1), "FIRING");
  // Adds the bit to those already set, so the beam is still selected and firing. The starved
  // warning therefore has to win over "FIRING".
  own.mechanical_state |= mu::combat::kBeamStarvedBit;
  screens = readings_of(ui);
  EXPECT_EQ(screens[kWeapons].rows[0].tone, ck::RowTone::of(0xFF5B6CFFu));
  EXPECT_EQ(row(screens, kWeapons, 1), "RELEASE FIRE");
}

TEST(CockpitReadings, TheGridRowReadsTheLocalEnergyFlow) {
  gp::MatchUi ui = live_ui();
  const auto arena = default_arena();
  StateRecords records;
  // The records need one entry per socket of the arena. Socket 1 is the only one built here, so it
  // alone supplies the grid around the ship.
  records.sockets.resize(arena.data.sockets.size());
  records.sockets.at(1) = StateRecords::built(ReplicatedTeam::A, 800);  // a-north (204, 84)
  ui.strategic_state = records.build();
  // Ship positions are whole hundredths of a metre, so the socket's 204 and 84 metres are
  // multiplied by 100.
  own_ship(ui).motion.position = {204 * 100, 0, 84 * 100};
  EXPECT_EQ(row(readings_of(ui), kWeapons, 6), "SUPPLY\n+7.50/S");
  own_ship(ui).motion.position = {-90000, 0, -90000};
  EXPECT_EQ(row(readings_of(ui), kWeapons, 6), "OFF GRID\n0.00/S");
}

// ---- the refresh gate ----

TEST(CockpitRefresh, AtMostTenTimesASecondButAtOnceForANewSubject) {
  Cockpit c;
  const struct {
    float dt;
    bool refreshes;
    float elapsed_after;
  } frames[] = {
      {0.04f, true, 0.0f},          // never refreshed
      {0.04f, false, 0.04f},        //
      {0.04f, false, 0.08f},        //
      {0.04f, true, 0.0f},          // 0.12 capped to 0.1
      {-1.0f, false, 0.0f},         // a negative frame adds nothing
      {std::numeric_limits<float>::quiet_NaN(), false, 0.0f},
      {1.0f, true, 0.0f},           // capped, refreshed, back to 0
  };
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    // The counter rises only for a refresh whose readings differ from the stored ones. Without a
    // new shield value on each pass, a refresh that did take place would look like a skipped one.
    own_ship(c.ui).shield = static_cast<std::uint16_t>(100 + i);  // every refresh differs
    const std::uint64_t before = c.instruments.refresh_count();
    ASSERT_TRUE(c.refresh(frames[i].dt)) << i;
    EXPECT_EQ(c.instruments.refresh_count() - before, frames[i].refreshes ? 1u : 0u) << i;
    // The time starts again at exactly 0 after a refresh, with no remainder carried over: 0.08 +
    // 0.04 is capped to 0.1, the refresh is due, and the extra 0.02 is lost. A long frame thus
    // cannot cause several refreshes in a row.
    EXPECT_FLOAT_EQ(c.instruments.elapsed, frames[i].elapsed_after) << i;
    EXPECT_TRUE(c.instruments.refreshed) << i;
  }

  // A new subject 0.01 s after a refresh refreshes at once.
  ASSERT_TRUE(c.refresh(0.01f));
  // The slot no longer matches the viewer, 3, so this one change both names a new subject and
  // silences the screens. Waiting for the gate would leave the former ship's figures up for as
  // long as a tenth of a second.
  c.pose.player_slot = 1;
  const std::uint64_t before = c.instruments.refresh_count();
  ASSERT_TRUE(c.refresh(0.01f));
  EXPECT_EQ(c.instruments.refresh_count(), before + 1);
  EXPECT_EQ(c.instruments.subject_slot(), 1);
  EXPECT_FALSE(c.instruments.had_facts);
  EXPECT_EQ((*c.instruments.readings())[kWeapons].rows[0].text.as_str(), "NO SIGNAL");

  // Back to live readings at once too.
  c.pose.player_slot = kViewer;
  ASSERT_TRUE(c.refresh(0.01f));
  EXPECT_TRUE(c.instruments.had_facts);
  EXPECT_EQ(c.instruments.refresh_count(), before + 2);

  // The interface layer's reset forces the next frame.
  c.instruments.reset_refresh();
  // The reset opens the gate even for a frame of 0 s, but the reading has to differ too, or the
  // counter would stay where it is.
  own_ship(c.ui).shield = 1;
  ASSERT_TRUE(c.refresh(0.0f));
  EXPECT_EQ(c.instruments.refresh_count(), before + 3);
}

TEST(CockpitRefresh, OnlyScreensWhoseReadingsChangedAreMarked) {
  Cockpit c;
  PanelDraft first;
  // The first publication describes each document and so clears the mark it was created with.
  // Without this step the checks for unmarked screens would fail from the start.
  ASSERT_TRUE(c.publish(first));
  EXPECT_EQ(c.instruments.refresh_count(), 1u);
  for (std::size_t s = 0; s < ck::kScreenCount; ++s) EXPECT_FALSE(c.marked(s)) << s;

  // Unchanged readings: nothing marked, nothing counted.
  ASSERT_TRUE(c.refresh(0.1f));
  EXPECT_EQ(c.instruments.refresh_count(), 1u);
  EXPECT_EQ(c.instruments.elapsed, 0.0f);
  for (std::size_t s = 0; s < ck::kScreenCount; ++s) EXPECT_FALSE(c.marked(s)) << s;

  // Only the weapons meter moves: only the weapons screen is marked, and
  // all three readings are stored.
  own_ship(c.ui).pc_value = 500;
  ASSERT_TRUE(c.refresh(0.1f));
  EXPECT_EQ(c.instruments.refresh_count(), 2u);
  EXPECT_FALSE(c.marked(kPropulsion));
  EXPECT_FALSE(c.marked(kShip));
  EXPECT_TRUE(c.marked(kWeapons));
  EXPECT_EQ((*c.instruments.readings())[kWeapons].rows[0].text.as_str(), "PLASMA 50%");
  EXPECT_EQ(*c.instruments.readings(), readings_of(c.ui));
}

// ---- publication ----

TEST(CockpitPublication, TheShippedShipGetsItsThreeScreens) {
  Cockpit c;
  // A minimap with no target and no contacts gives a plot that holds just its grid and the
  // own-ship arrow, the two children expected below.
  c.ui.tracking.minimap.emplace();
  c.ui.tracking.minimap->grid_reference = "B2";
  PanelDraft draft;
  ASSERT_TRUE(c.publish(draft));
  EXPECT_EQ(draft.panel_ids(), (std::vector<std::uint64_t>{310000, 310001, 310002}));
  const auto& panels = draft.world().panels;
  const std::uint32_t widths[] = {320, 640, 320};
  const auto& instruments = publication_test::prepared_ship().manifest().cockpit_cell->instruments;
  for (std::size_t i = 0; i < ck::kScreenCount; ++i) {
    EXPECT_EQ(panels[i].canvas_width, widths[i]) << i;
    EXPECT_EQ(panels[i].canvas_height, 512u) << i;
    EXPECT_GT(panels[i].command_count, 0u) << i;
    // The panel takes 94% of the instrument's width, which leaves a rim of the instrument around
    // the picture.
    EXPECT_FLOAT_EQ(panels[i].world_width, 0.94f * static_cast<float>(instruments[i].width_metres)) << i;
    // Every key carries the screen's ordinal as its publisher byte.
    for (const std::uint64_t key : draft.keys(i)) EXPECT_EQ(key >> 56, 31u + i) << i;
  }

  // The tree of the ship status screen: heading, rows with their meters,
  // the plot with its grid and the own-ship arrow.
  auto& status = c.document(kShip);
  const Node* panel = node_at(status, {"panel"});
  ASSERT_NE(panel, nullptr);
  std::vector<std::string> keys;
  for (const auto h : panel->children) keys.emplace_back(status.arena().get(h)->key.as_str());
  // The order of the children matters as well as their presence: the fill follows its track so
  // that it is drawn over it.
  EXPECT_EQ(keys, (std::vector<std::string>{"heading", "row-0", "row-0.track", "row-0.fill", "row-1", "row-1.track",
                                            "row-1.fill", "row-2", "row-3", "row-4", "row-5", "row-6", "plot"}));
  EXPECT_EQ(panel->bounds, (qorv_ui::UiRect{0, 0, 640, 512}));
  const Node* plot = node_at(status, {"panel", "plot"});
  ASSERT_NE(plot, nullptr);
  EXPECT_EQ(plot->bounds, (qorv_ui::UiRect{32, 344, 160, 160}));
  ASSERT_EQ(plot->children.size(), 2u);
  EXPECT_EQ(status.arena().get(plot->children[0])->key.as_str(), "grid");
  const Node* local = node_at(status, {"panel", "plot", "local"});
  ASSERT_NE(local, nullptr);
  // The arrow's box is 20 pixels wide and starts 70 pixels into the plot, so its centre is at 70 +
  // 10 = 80, the middle of the 160 pixels, where plot_point() puts the ship's own position (112,
  // 112).
  EXPECT_EQ(local->bounds, (qorv_ui::UiRect{32 + 70, 344 + 70, 20, 20}));
  const Node* heading = node_at(c.document(kWeapons), {"panel", "heading"});
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(std::get<qorv_ui::UiContentText>(heading->content).text.as_str(), "WEAPONS");
  EXPECT_EQ(heading->bounds, (qorv_ui::UiRect{20, 18, 280, 38}));
}

// Each screen takes the place of its own role's instrument in the shipped
// manifest, whatever the order: propulsion on "status-port" (x -0.3125),
// ship status on "status-centre", weapons on "status-starboard" (x 0.3125).
// Each faces the pilot (forward -z), so its right runs along -x, which is
// where the pilot, looking along the ship's +z with +y up in the world's
// right-handed frame, sees the right: propulsion on the right, weapons on
// the left, as the approved cockpit picture shows.
TEST(CockpitPublication, EachScreenSitsOnItsOwnRolesInstrument) {
  Cockpit c;
  PanelDraft draft;
  ASSERT_TRUE(c.publish(draft));
  const auto& cell = *publication_test::prepared_ship().manifest().cockpit_cell;
  const struct {
    const char* id;
    const char* role;
    float x;
  } places[] = {{"status-port", "propulsion", -0.3125f}, {"status-centre", "ship", 0.0f},
                {"status-starboard", "weapons", 0.3125f}};
  ASSERT_EQ(draft.world().panels.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& instrument = cell.instruments[i];
    // Checks the manifest's own order first; the comparisons by index below mean nothing unless
    // instrument i is the one that panel i stands on.
    EXPECT_EQ(instrument.id, places[i].id);
    EXPECT_EQ(instrument.role, places[i].role);
    const auto& panel = draft.world().panels[i];
    EXPECT_FLOAT_EQ(panel.position[0], places[i].x) << places[i].role;
    // The panel floats 1.5 mm in front of the instrument along its forward axis. Forward is -z
    // here, so the distance is subtracted from z.
    EXPECT_NEAR(panel.position[2], instrument.frame.position.z - 0.0015, 1e-5) << places[i].role;
    EXPECT_NEAR(panel.right[0], -1.0f, 1e-6f) << places[i].role;
  }
}

TEST(CockpitPublication, APanelFollowsItsInstrumentAndTheSubject) {
  // Sine and cosine of 45 degrees. A quaternion holds half the angle, so this pair on y and w
  // turns the ship by 90 degrees about the vertical axis.
  constexpr float kQuarter = 0.70710678f;
  const struct {
    const char* name;
    vevo_daza_dove::ShipVector3 position;
    std::array<float, 3> at;
    std::array<float, 4> rotation;  // x, y, z, w
    std::array<float, 3> centre, right, up;
  } cases[] = {
      {"identity", {0, 1, 2}, {0, 0, 0}, {0, 0, 0, 1}, {0, 1, 2.0015f}, {1, 0, 0}, {0, 1, 0}},
      {"moved", {0, 1, 2}, {10, 20, 30}, {0, 0, 0, 1}, {10, 21, 32.0015f}, {1, 0, 0}, {0, 1, 0}},
      {"quarter turn", {1, 0, 0}, {0, 0, 0}, {0, kQuarter, 0, kQuarter}, {0.0015f, 0, -1}, {0, 0, -1}, {0, 1, 0}},
  };
  for (const auto& k : cases) {
    Cockpit c;
    c.pose.position = k.at;
    c.pose.rotation = k.rotation;
    PanelDraft draft;
    // The instrument is set in ship space and the pose then turns and moves it. In the quarter
    // turn the point (1, 0, 0) goes to (0, 0, -1) and the forward axis from +z to +x, so the 1.5
    // mm gap shows up in x. The right axis is up × forward, which is +x before the turn and -z
    // after it.
    ASSERT_TRUE(c.publish(draft, manifest_with(k.position, {0, 0, 1}, {0, 1, 0}, 0.5, 0.4))) << k.name;
    ASSERT_EQ(draft.world().panels.size(), 3u) << k.name;
    const auto& panel = draft.world().panels[0];
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(panel.position[a], k.centre[a], 1e-5f) << k.name << a;
      EXPECT_NEAR(panel.right[a], k.right[a], 1e-5f) << k.name << a;
      EXPECT_NEAR(panel.up[a], k.up[a], 1e-5f) << k.name << a;
    }
    // The size is 94% of the instrument's, 0.5 to 0.47 and 0.4 to 0.376, and does not depend on
    // the pose.
    EXPECT_FLOAT_EQ(panel.world_width, 0.47f) << k.name;
    EXPECT_FLOAT_EQ(panel.world_height, 0.376f) << k.name;
  }
}

TEST(CockpitPublication, MetersFillByWholePixelsOnlyFromOnePixelUp) {
  // The track is 280 pixels wide and the fill is cut to whole pixels: 999 gives 279.72 and so 279,
  // 4 gives 1.12 and so 1, while 3 gives 0.84 and no fill.
  const struct {
    std::uint16_t energy;
    std::optional<std::int32_t> fill;
  } cases[] = {{999, 279}, {1000, 280}, {4, 1}, {3, std::nullopt}, {0, std::nullopt}};
  for (const auto& k : cases) {
    Cockpit c;
    own_ship(c.ui).energy = k.energy;
    PanelDraft draft;
    ASSERT_TRUE(c.publish(draft)) << k.energy;
    auto& propulsion = c.document(kPropulsion);
    const Node* track = node_at(propulsion, {"panel", "row-0.track"});
    ASSERT_NE(track, nullptr) << k.energy;
    EXPECT_EQ(track->bounds, (qorv_ui::UiRect{20, 114, 280, 12})) << k.energy;
    const Node* fill = node_at(propulsion, {"panel", "row-0.fill"});
    // Below one pixel the fill node is left out of the tree altogether, not added with a width of
    // 0. The track stays in either case.
    ASSERT_EQ(fill != nullptr, k.fill.has_value()) << k.energy;
    if (fill != nullptr) {
      EXPECT_EQ(fill->bounds, (qorv_ui::UiRect{20, 114, *k.fill, 12})) << k.energy;
    }
    // A metered row's label is 14 pixels shorter and grey.
    const Node* label = node_at(propulsion, {"panel", "row-0"});
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->bounds, (qorv_ui::UiRect{20, 72, 280, 40})) << k.energy;
    EXPECT_EQ(std::get<qorv_ui::UiContentText>(label->content).style.colour, 0x97B0BCFFu);
  }
}

TEST(CockpitPublication, ContactsInsideTheDiscGetBoxesAndTheFullScreenFits) {
  Cockpit c;
  auto& tracking = c.ui.tracking;
  tracking.minimap.emplace();
  // On the upper edge of the circle, which maps to (80, 0). The 6-pixel box is centred there, so
  // it starts at 77 across and 3 pixels above the plot.
  tracking.minimap->target_radar = std::array<std::int32_t, 2>{112, 0};
  for (std::size_t slot = 0; slot < ck::kPlotSlots; ++slot) {
    // Puts the contacts at the centre with alternating kinds: the odd slots are friendly and get
    // the teal box, the even ones hostile and red. Boxes in the same place must still be separate
    // nodes.
    tracking.radar_contacts[slot] = {112, 112, static_cast<std::uint8_t>(slot % 2)};
  }
  tracking.radar_contacts[5] = {0, 0, mu::tracking::kHostileContact};  // outside the disc
  PanelDraft draft;
  ASSERT_TRUE(c.publish(draft));
  auto& status = c.document(kShip);
  const Node* plot = node_at(status, {"panel", "plot"});
  ASSERT_NE(plot, nullptr);
  const Node* centre = node_at(status, {"panel", "plot", "contact-7"});
  ASSERT_NE(centre, nullptr);
  EXPECT_EQ(centre->bounds, (qorv_ui::UiRect{plot->bounds.x + 77, plot->bounds.y + 77, 6, 6}));
  EXPECT_EQ(centre->modifier.resolve({1.0f, 1.0f}).background, 0x49E7C0FFu);
  EXPECT_EQ(node_at(status, {"panel", "plot", "contact-6"})->modifier.resolve({1.0f, 1.0f}).background, 0xFF5B6CFFu);
  EXPECT_EQ(node_at(status, {"panel", "plot", "contact-5"}), nullptr);
  const Node* target = node_at(status, {"panel", "plot", "target"});
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->bounds, (qorv_ui::UiRect{plot->bounds.x + 77, plot->bounds.y - 3, 6, 6}));
  // grid, 23 contacts, local, target
  EXPECT_EQ(plot->children.size(), 26u);
  // This is close to the largest tree a screen can need, with a plot nearly full of contacts. If
  // rows or markers are added to the screen, the limits may have to grow with them.
  EXPECT_LE(status.arena().live_nodes(), ck::InstrumentPanel::kLimits.arena_capacity);
  EXPECT_LE(status.paints()->size(), ck::InstrumentPanel::kLimits.paint_capacity);
}

TEST(CockpitPublication, AFirstPublicationSetsTheCanvasAndASteadyOneRepublishesThePaints) {
  Cockpit c;
  EXPECT_EQ(c.document(kShip).layout_pass(), 0u);
  // A new document starts marked, so its first publication describes and lays it out without
  // needing a changed reading.
  EXPECT_TRUE(c.marked(kShip));
  PanelDraft first;
  ASSERT_TRUE(c.publish(first));
  EXPECT_EQ(c.document(kShip).layout_pass(), 1u);
  EXPECT_EQ(node_at(c.document(kShip), {})->bounds, (qorv_ui::UiRect{0, 0, 640, 512}));
  const auto paints = c.document(kShip).paints();
  ASSERT_TRUE(paints);

  // The next frame: no description, layout or paint; the same commands
  // under the same keys, and the pose follows the ship.
  c.pose.position = {5.0f, 0.0f, 0.0f};
  PanelDraft second;
  // 0.05 s is less than the gate's tenth, so the readings are not refreshed and the documents stay
  // unmarked. The panel's pose is still worked out anew for the frame, or the screens would trail
  // behind a moving ship.
  ASSERT_TRUE(c.publish(second, 0.05f));
  EXPECT_EQ(c.document(kShip).layout_pass(), 1u);
  EXPECT_EQ(c.document(kShip).paints(), paints);
  // Stable keys let a command be recognised as the same one from frame to frame, so republishing
  // kept paints must not number them afresh.
  for (std::size_t i = 0; i < ck::kScreenCount; ++i) EXPECT_EQ(second.keys(i), first.keys(i)) << i;
  EXPECT_NEAR(second.world().panels[0].position[0] - first.world().panels[0].position[0], 5.0f, 1e-5f);
}

TEST(CockpitPublication, StopsBeforeAnyScreenWithoutTheRightHull) {
  const struct {
    const char* name;
    void (*change)(vevo_daza_dove::ShipManifest&);
    ck::CockpitFailure reason;
  } cases[] = {
      {"no cockpit cell", [](vevo_daza_dove::ShipManifest& m) { m.cockpit_cell.reset(); },
       ck::CockpitFailure::NoCockpitCell},
      {"another hull", [](vevo_daza_dove::ShipManifest& m) { m.ship_id = "re-d2-erozivadev2"; },
       ck::CockpitFailure::ForeignHull},
      {"no instruments", [](vevo_daza_dove::ShipManifest& m) { m.cockpit_cell->instruments.clear(); },
       ck::CockpitFailure::NoInstruments},
  };
  for (const auto& k : cases) {
    Cockpit c;
    // A copy, as the changes made by the cases must not reach the manifest that the other tests
    // share.
    auto manifest = publication_test::prepared_ship().manifest();
    k.change(manifest);
    PanelDraft draft;
    const auto r = c.publish(draft, manifest);
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error().reason, k.reason) << k.name;
    EXPECT_EQ(r.error().code(), 821u) << k.name;
    // These checks concern the whole ship and come before the first screen, so a refused hull
    // leaves the draft without a panel.
    EXPECT_TRUE(draft.world().panels.empty()) << k.name;
    // The refresh happened all the same.
    EXPECT_TRUE(c.instruments.refreshed) << k.name;
    EXPECT_TRUE(c.instruments.readings()) << k.name;
  }
}

TEST(CockpitPublication, AScreenThatCannotBePlacedEndsThePublicationThere) {
  // No "weapons" instrument: the first two screens stay published.
  {
    Cockpit c;
    auto manifest = publication_test::prepared_ship().manifest();
    // Renaming the role leaves three instruments but none for the weapons screen. Screens find
    // their instrument by role, so the error names screen 2 although the list still has an entry
    // at that index.
    manifest.cockpit_cell->instruments[2].role = "ship";
    PanelDraft draft;
    const auto r = c.publish(draft, manifest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (ck::CockpitError{ck::CockpitFailure::MissingInstrument, 2}));
    EXPECT_EQ(draft.panel_ids(), (std::vector<std::uint64_t>{310000, 310001}));
    // rfind() with position 0 can match only at the very start, so a result of 0 means that the
    // line begins with this prefix.
    EXPECT_EQ(ck::failure_line(r.error()).rfind("[cockpit] error=821 screen=weapons ", 0), 0u)
        << ck::failure_line(r.error());
  }
  // A non-unit up axis on the ship status instrument: only the first.
  {
    Cockpit c;
    auto manifest = publication_test::prepared_ship().manifest();
    // An up axis of length 2. The frame's axes must be unit vectors, and the one at fault here
    // belongs to screen 1, so screen 0 is already in the draft when the publication ends.
    manifest.cockpit_cell->instruments[1].frame.up = {0.0, 2.0, 0.0};
    PanelDraft draft;
    const auto r = c.publish(draft, manifest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (ck::CockpitError{ck::CockpitFailure::InvalidPanel, 1}));
    EXPECT_EQ(draft.panel_ids(), (std::vector<std::uint64_t>{310000}));
  }
  // A frame without world-space panels refuses the first.
  {
    Cockpit c;
    // This draft has no world UI for the panels, so the very first screen is refused, with the
    // reason Publication and not InvalidPanel.
    UiDraft flat;
    const auto r =
        c.instruments.publish(*flat, &c.ui, c.pose, publication_test::prepared_ship(), c.arena.data, 0.016f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (ck::CockpitError{ck::CockpitFailure::Publication, 0}));
  }
}

TEST(CockpitPublication, FailureReasonsAreNotedOncePerArena) {
  ck::CockpitInstruments instruments;
  // The result says whether the reason is new, so a caller can write a line once and not on each
  // frame. Reasons are remembered separately: a second one still counts as new after the first has
  // been noted.
  EXPECT_TRUE(instruments.note_failure(ck::CockpitFailure::Publication));
  EXPECT_FALSE(instruments.note_failure(ck::CockpitFailure::Publication));
  EXPECT_TRUE(instruments.note_failure(ck::CockpitFailure::MissingInstrument));
  // Clears the remembered reasons, after which the same one is reported again.
  instruments.forget_failures();
  EXPECT_TRUE(instruments.note_failure(ck::CockpitFailure::Publication));
  // A failure of the whole hull has no screen part in its line, so the text follows the code
  // directly, unlike the missing weapons instrument above.
  EXPECT_EQ(ck::failure_line({ck::CockpitFailure::ForeignHull, 0}).rfind("[cockpit] error=821 the local ship", 0),
            0u);
}

}  // namespace
}  // namespace cockpit_test
