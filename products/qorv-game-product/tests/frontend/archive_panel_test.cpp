// The systems archive's panel over a real paint list and the compiled-in
// catalogue: the rows that move with the support chain and the state
// block, the pills, product line and help line, the engineering cut, the
// hidden overlay, every subject, part and state drawn with the real ship
// and arena, and a list that refuses part way.
#include "archive/archive_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "match_ui/match_ui_fixture.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "veva_varu/utf8.h"
#include "world/publication_fixture.h"

namespace archive_panel_test {
namespace {

namespace gp = qorv_game_product;
namespace archive = gp::frontend::archive;
using match_ui_test::UiDraft;

constexpr std::uint64_t kOutline = 1ull << 59;
constexpr std::uint32_t kAccent = 0x49E7C0FFu;
constexpr std::uint32_t kSuccess = 0x5CE88FFFu;
constexpr std::uint32_t kOutlineColour = 0x4F6C81FFu;
constexpr std::uint32_t kDark = 0x031412FFu;

// The archive on `subject` with part `focus` and state `state` in view.
gp::SystemsArchive on(std::size_t subject, std::size_t focus = 0, std::size_t state = 0) {
  gp::SystemsArchive a;
  a.subject = subject;
  a.focus = focus;
  a.state = state;
  return a;
}

struct Panel {
  explicit Panel(std::uint64_t commands = gp::arena_presentation::kPaintCapacity) : draft(commands) {}
  gp::frontend::paint::Drawn publish(const gp::SystemsArchive& a, const qorv_arena_data::PreparedArena* arena = nullptr,
                                     const vevo_daza_dove::PreparedShip* ship = nullptr) {
    return archive::publish_archive_panel(draft.list(), a, arena, ship);
  }
  UiDraft draft;
};

TEST(ArchivePanel, TheLowerRowsMoveWithTheSupportChainAndTheStateBlock) {
  const struct {
    std::size_t subject;
    std::int32_t focus;    // m
    std::int32_t actions;  // a
    bool support;
    bool states;
  } cases[] = {
      {0, 469, 580, false, false},
      {4, 469, 716, false, true},   // the state block only
      {5, 544, 791, true, true},    // three support lines and the state block
      {12, 469, 580, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    Panel p;
    ASSERT_TRUE(p.publish(on(c.subject)));
    EXPECT_EQ(p.draft.rect(7111).y, c.focus);
    EXPECT_EQ(p.draft.rect(7113).y, c.focus + 28);
    EXPECT_EQ(p.draft.rect(7114).y, c.focus + 79);
    EXPECT_EQ(p.draft.box(7160), "48," + std::to_string(c.actions) + ",170,44");
    EXPECT_EQ(p.draft.box(7180), "64," + std::to_string(c.actions + 13) + ",138,18");
    EXPECT_EQ(p.draft.box(7162), "404," + std::to_string(c.actions) + ",172,44");
    EXPECT_EQ(p.draft.rect(7190).y, c.actions + 52);
    // The panel closes 32 units below the action row's top.
    EXPECT_EQ(p.draft.box(7100), "32,126,560," + std::to_string(c.actions - 32));
    EXPECT_EQ(p.draft.find(7115) != nullptr, c.support);
    EXPECT_EQ(p.draft.find(7158) != nullptr, c.states);
    if (c.states) {
      EXPECT_EQ(p.draft.box(7158), "48," + std::to_string(c.focus + 195) + ",528,44");
      EXPECT_EQ(p.draft.text(7178), "CYCLE PRODUCT STATE");
    }
    // The layout the archive's pointer reads is the one drawn.
    const archive::PanelRows rows = archive::panel_rows(archive::subject(c.subject));
    EXPECT_EQ(rows.focus, c.focus);
    EXPECT_EQ(rows.actions, c.actions);
  }
}

TEST(ArchivePanel, TheRelayTowerDrawsEveryElementOnceInOrder) {
  Panel p;
  ASSERT_TRUE(p.publish(on(5, 4, 0)));
  const std::vector<std::uint64_t> expected = {
      7101, 7102, 7100, 7100 | kOutline,                                                  // header, panel
      7120, 7120 | kOutline, 7140, 7121, 7121 | kOutline, 7141, 7103, 7104,               // categories
      7130, 7130 | kOutline, 7150, 7131, 7131 | kOutline, 7151,                           // subjects
      7105, 7106, 7107, 7108, 7109, 7110, 7115, 7116,                                     // copy, support
      7111, 7111 | kOutline, 7112, 7113, 7114,                                            // focus, product
      7117, 7117 | kOutline, 7118, 7119, 7158, 7158 | kOutline, 7178,                     // state
      7160, 7160 | kOutline, 7180, 7161, 7161 | kOutline, 7181, 7162, 7162 | kOutline, 7182, 7190};
  EXPECT_EQ(p.draft.keys(), expected);
  EXPECT_EQ(p.draft.text(7101), "SYSTEMS ARCHIVE");
  EXPECT_EQ(p.draft.content(7101).style.family(), "ui-display");
  EXPECT_EQ(p.draft.text(7103), "INFRASTRUCTURE  2/3");
  EXPECT_EQ(p.draft.text(7140), "\u2039 CATEGORY");
  EXPECT_EQ(p.draft.text(7151), "NEXT \u203A");
  EXPECT_EQ(p.draft.text(7105), "FIELD RELAY TOWER");
  EXPECT_EQ(p.draft.text(7115), "ROOT-DIRECTED SUPPORT");
  EXPECT_EQ(p.draft.text(7116),
            "HANGAR ROOT --POWER--> INNER RELAY --POWER--> FRONTIER RELAY\n"
            "FRONTIER RELAY --SCREENS--> INNER RELAY\n"
            "BREAK FRONTIER --EXPOSES--> INNER RELAY HULL");
  EXPECT_EQ(p.draft.box(7116), "48,489,528,45");
  EXPECT_EQ(p.draft.content(7116).style.max_lines, 3);
}

TEST(ArchivePanel, PillsAndTheHelpLineNameTheFocusAndTheState) {
  const struct {
    gp::SystemsArchive archive;
    const char* focus;
    const char* state;  // null: no state pill
    const char* help_tail;
  } cases[] = {
      {on(5, 4, 0), "FOCUS 5/5 // ROOT-DIRECTED GRID SHIELD", "STATE 1/3 // GRID SHIELDED",
       "R STATE (GRID SHIELDED)  \u2022  ESC BACK"},
      {on(5, 4, 2), "FOCUS 5/5 // ROOT-DIRECTED GRID SHIELD", "STATE 3/3 // FRONTIER / ABSENT",
       "R STATE (FRONTIER / ABSENT)  \u2022  ESC BACK"},
      {on(4, 5, 1), "FOCUS 6/7 // ENERGY CHAMBER", "STATE 2/3 // HATCH OPEN", "R STATE (HATCH OPEN)  \u2022  ESC BACK"},
      {on(0), "FOCUS 1/5 // COMPLETE AIRFRAME", nullptr, "ENTER FOCUS  \u2022  ESC BACK"},
      {on(17, 2), "FOCUS 3/3 // ARENA INTERFACE", nullptr, "ENTER FOCUS  \u2022  ESC BACK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focus);
    Panel p;
    ASSERT_TRUE(p.publish(c.archive));
    EXPECT_EQ(p.draft.text(7112), c.focus);
    EXPECT_EQ(p.draft.colour(7111), kSuccess);
    EXPECT_EQ(p.draft.colour(7111 | kOutline), kOutlineColour);
    EXPECT_EQ(p.draft.colour(7112), kDark);
    const archive::Subject& s = archive::subject(c.archive.subject);
    EXPECT_EQ(p.draft.text(7113), s.parts[c.archive.focus].description);
    if (c.state != nullptr) {
      EXPECT_EQ(p.draft.text(7118), c.state);
      EXPECT_EQ(p.draft.colour(7117), kAccent);
      EXPECT_EQ(p.draft.text(7119), s.states[c.archive.state].description);
    } else {
      EXPECT_EQ(p.draft.find(7117), nullptr);
    }
    const std::string help = p.draft.text(7190);
    EXPECT_TRUE(help.starts_with("LEFT/RIGHT SUBJECT  \u2022  UP/DOWN CATEGORY  \u2022  ENTER FOCUS  \u2022  ")) << help;
    EXPECT_TRUE(help.ends_with(c.help_tail)) << help;
  }
}

TEST(ArchivePanel, TheProductLineCountsThePlaceWithinTheCategory) {
  const struct {
    std::size_t subject;
    const char* heading;
    const char* line;
  } cases[] = {
      {12, "STRUCTURES  3/3", "COMPILED PRODUCT // 3/10 // power-grid-industrial@1.5.0/fab-barrier-long"},
      {10, "STRUCTURES  3/3", "COMPILED PRODUCT // 1/10 // power-grid-industrial@1.5.0/spawn-hangar-complex"},
      {3, "FLEET  1/3", "COMPILED PRODUCT // 4/4 // guided-rocket-v1"},
      {9, "INFRASTRUCTURE  2/3", "COMPILED PRODUCT // 6/6 // power-route/junction-v1"},
      // Without a ship or an arena the products that need them name the
      // subject.
      {0, "FLEET  1/3", "COMPILED PRODUCT // 1/4 // re-d2-erozivadev"},
      {6, "INFRASTRUCTURE  2/3", "COMPILED PRODUCT // 3/6 // power-core-tower"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    Panel p;
    ASSERT_TRUE(p.publish(on(c.subject)));
    EXPECT_EQ(p.draft.text(7103), c.heading);
    EXPECT_EQ(p.draft.text(7114), c.line);
    EXPECT_EQ(p.draft.colour(7114), kOutlineColour);
    EXPECT_EQ(p.draft.content(7114).style.max_lines, 2);
  }
}

// The arena's product texts are carried unchecked: a relay whose profile
// is longer than one text carries still draws its panel, the line cut
// before the character that would cross 512 bytes.
TEST(ArchivePanel, AnArenaProductOfAnyLengthStillDrawsThePanel) {
  qorv_arena_data::PreparedArena arena = publication_test::default_arena();
  auto& products = arena.data.infrastructure_products;
  const auto relay = std::ranges::find(products, qorv_arena_data::ArenaSocketKind::Relay,
                                       &qorv_arena_data::ArenaInfrastructureProduct::socket_kind);
  ASSERT_NE(relay, products.end());
  {
    Panel p;
    ASSERT_TRUE(p.publish(on(4), &arena));
    EXPECT_EQ(p.draft.text(7114), "COMPILED PRODUCT // 1/6 // relay/" + relay->profile + "/" + relay->product_sha256);
  }
  relay->profile.clear();
  for (int i = 0; i < 300; ++i) relay->profile += "\u00e9";
  Panel p;
  ASSERT_TRUE(p.publish(on(4), &arena));
  const std::string line = p.draft.text(7114);
  EXPECT_EQ(line.size(), 511u);  // 33 bytes of heading, then whole two-byte characters
  EXPECT_TRUE(line.starts_with("COMPILED PRODUCT // 1/6 // relay/\u00e9"));
  EXPECT_TRUE(veva_varu::utf8::is_valid(line));
  EXPECT_EQ(p.draft.text(7190).ends_with("ESC BACK"), true);
}

TEST(ArchivePanel, EngineeringIsCutTo512BytesOnACharacterBoundary) {
  // Subject 10's copy is longer than one text carries.
  const std::string_view engineering = archive::subject(10).engineering;
  ASSERT_GT(engineering.size(), 512u);
  Panel p;
  ASSERT_TRUE(p.publish(on(10)));
  const std::string drawn = p.draft.text(7110);
  EXPECT_EQ(drawn, engineering.substr(0, 512));
  EXPECT_EQ(p.draft.content(7110).style.max_lines, 3);

  // A cut that would split a character stops before it.
  const std::string two_byte = std::string(511, 'a') + "\u00e9" + "tail";  // bytes 511 and 512
  const std::string four_byte = std::string(510, 'a') + "\U0001F680";      // bytes 510 to 513
  const struct {
    std::string text;
    std::size_t kept;
  } cases[] = {
      {std::string(512, 'a'), 512},
      {std::string(600, 'a'), 512},
      {two_byte, 511},
      {four_byte, 510},
      {"FIELD", 5},
      {"", 0},
  };
  for (const auto& c : cases) {
    const std::string_view fitted = archive::fit_text(c.text);
    EXPECT_EQ(fitted.size(), c.kept);
    EXPECT_TRUE(veva_varu::utf8::is_valid(fitted));
  }
}

TEST(ArchivePanel, AHiddenOverlayDrawsNothing) {
  Panel p;
  gp::SystemsArchive a = on(5, 4, 1);
  a.overlay_hidden = true;
  ASSERT_TRUE(p.publish(a, nullptr, &publication_test::prepared_ship()));
  EXPECT_TRUE(p.draft.keys().empty());
}

// Every subject, part and state, with and without the real ship and
// arena: each draws, with identities of the archive's range only, each
// once, and every text within what one push carries.
TEST(ArchivePanel, EverySubjectPartAndStateDraws) {
  const qorv_arena_data::PreparedArena arena = publication_test::default_arena();
  const vevo_daza_dove::PreparedShip& ship = publication_test::prepared_ship();
  ASSERT_EQ(archive::subjects().size(), 20u);
  for (std::size_t i = 0; i < archive::subjects().size(); ++i) {
    const archive::Subject& s = archive::subject(i);
    const std::size_t states = std::max<std::size_t>(s.states.size(), 1);
    for (std::size_t part = 0; part < s.parts.size(); ++part) {
      for (std::size_t state = 0; state < states; ++state) {
        for (const bool real : {false, true}) {
          SCOPED_TRACE(std::to_string(i) + "." + std::to_string(part) + " state " + std::to_string(state) +
                       (real ? " with ship and arena" : ""));
          Panel p;
          ASSERT_TRUE(p.publish(on(i, part, state), real ? &arena : nullptr, real ? &ship : nullptr));
          const std::vector<std::uint64_t> keys = p.draft.keys();
          EXPECT_EQ(std::set<std::uint64_t>(keys.begin(), keys.end()).size(), keys.size());
          for (const std::uint64_t key : keys) {
            const std::uint64_t fill = key & ~kOutline;
            EXPECT_TRUE(fill >= 7100 && fill <= 7190) << key;
          }
          EXPECT_EQ(p.draft.text(7105), s.name);
        }
      }
    }
  }
  // The ship and the arena reach the product line.
  Panel ship_line;
  ASSERT_TRUE(ship_line.publish(on(0), &arena, &ship));
  EXPECT_NE(ship_line.draft.text(7114), "COMPILED PRODUCT // 1/4 // re-d2-erozivadev");
  EXPECT_TRUE(ship_line.draft.text(7114).starts_with("COMPILED PRODUCT // 1/4 // "));
}

TEST(ArchivePanel, ARefusalEndsThePanelWithItsCode) {
  // A list with room for ten commands draws ten and reports it full.
  {
    Panel p(10);
    const auto drawn = p.publish(on(5));
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(), 3u);
    EXPECT_EQ(p.draft.keys().size(), 10u);
  }
  // An identity already in the list stops the panel at that element.
  {
    Panel p;
    ASSERT_TRUE(match_ui_test::mu::push_rect(p.draft.list(), 7105, {0, 0, 1, 1}, 0.0f, 0.0f, 0u));
    const auto drawn = p.publish(on(0));
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(), 2u);
    EXPECT_EQ(p.draft.keys().back(), 7151u);  // the last element before the subject's name
    EXPECT_EQ(p.draft.find(7111), nullptr);
  }
  // Indices the catalogue does not hold draw nothing and are refused as
  // invalid rather than read past a subject's parts or states.
  for (const gp::SystemsArchive& a : {on(20), on(0, 5), on(7, 1), on(4, 0, 3)}) {
    Panel p;
    const auto drawn = p.publish(a);
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(), 1u);
    EXPECT_TRUE(p.draft.keys().empty());
  }
}

}  // namespace
}  // namespace archive_panel_test
