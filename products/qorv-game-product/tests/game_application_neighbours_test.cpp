// The neighbours the application is built with: the product's own in every
// slot, and no application without one.
#include <gtest/gtest.h>

#include <functional>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <string>

#include "qorv_game_product/arena_presentation/live_arena_presentation.h"
#include "qorv_game_product/authority/same_process_authority.h"
#include "qorv_game_product/client/live_client_application.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/relay/presentation_relay.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "support/null_neighbours.h"
#include "veva_varu/panic.h"

namespace game_application_neighbours_test {
namespace {

namespace gp = qorv_game_product;

// The five checked casts read an interface slot. dynamic_cast gives null both for an empty slot
// and for a slot holding another class, so one check covers presence and type at once.
TEST(GameApplicationNeighbours, CreateInstallsTheLiveNeighbourInEverySlot) {
  const auto app = gp::GameApplication::create();
  ASSERT_NE(app, nullptr);
  const gp::GameNeighbours& parts = app->parts;
  EXPECT_NE(dynamic_cast<gp::LiveClientApplication*>(parts.client.get()), nullptr);
  EXPECT_NE(dynamic_cast<gp::SameProcessAuthorityFactory*>(parts.authority_factory.get()), nullptr);
  EXPECT_NE(dynamic_cast<gp::relay::PresentationRelay*>(parts.relay.get()), nullptr);
  EXPECT_NE(dynamic_cast<gp::LiveArenaPresentation*>(parts.arena_presentation.get()), nullptr);
  EXPECT_NE(dynamic_cast<gp::ScenarioSwitchboard*>(parts.scenarios.get()), nullptr);
  // The concrete neighbours are the product's classes themselves (the
  // constructor refuses an empty slot, so each is there).
  const gp::GameFrontend& frontend = *parts.frontend;
  // Each slot is bound to a named reference first, so that typeid below reads the object behind it
  // and not the smart pointer that owns it.
  const gp::CommunityLobby& lobby = *parts.lobby;
  const gp::WorldPresentation& world = *parts.world;
  const gp::MatchUi& match_ui = *parts.match_ui;
  const gp::OfficialJoin& official = *parts.official;
  const gp::SessionSteps& session = *parts.session;
  // typeid on a reference to a polymorphic object names its dynamic type, so a class derived from
  // the expected one compares unequal here, where a dynamic_cast would let it through. type_index
  // wraps type_info, which cannot be copied into a pair itself.
  const std::pair<std::type_index, std::type_index> concrete[] = {
      {typeid(frontend), typeid(gp::GameFrontend)}, {typeid(lobby), typeid(gp::CommunityLobby)},
      {typeid(world), typeid(gp::WorldPresentation)}, {typeid(match_ui), typeid(gp::MatchUi)},
      {typeid(official), typeid(gp::OfficialJoin)},   {typeid(session), typeid(gp::SessionSteps)},
  };
  for (const auto& [installed, expected] : concrete) EXPECT_EQ(installed, expected) << expected.name();
}

TEST(GameApplicationNeighbours, AMissingNeighbourIsRefused) {
  // The slot text is more than a label: it is also searched for in the refusal's message, so the
  // wording here and in the constructor has to change together.
  struct Case {
    std::string slot;
    std::function<void(gp::GameNeighbours&)> empty;
  };
  const Case cases[] = {
      {"client", [](gp::GameNeighbours& n) { n.client.reset(); }},
      {"authority factory", [](gp::GameNeighbours& n) { n.authority_factory.reset(); }},
      {"presentation relay", [](gp::GameNeighbours& n) { n.relay.reset(); }},
      {"frontend", [](gp::GameNeighbours& n) { n.frontend.reset(); }},
      {"community lobby", [](gp::GameNeighbours& n) { n.lobby.reset(); }},
      {"arena presentation", [](gp::GameNeighbours& n) { n.arena_presentation.reset(); }},
      {"world presentation", [](gp::GameNeighbours& n) { n.world.reset(); }},
      {"match interface", [](gp::GameNeighbours& n) { n.match_ui.reset(); }},
      {"official join", [](gp::GameNeighbours& n) { n.official.reset(); }},
      {"session steps", [](gp::GameNeighbours& n) { n.session.reset(); }},
      {"scenario drivers", [](gp::GameNeighbours& n) { n.scenarios.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    // A new full set for each case, because the constructor is handed the last one by move. That
    // way exactly one slot is empty each time.
    gp::GameNeighbours neighbours = qorv_game_product_testing::null_neighbours();
    c.empty(neighbours);
    try {
      gp::GameApplication app(std::move(neighbours), false);
      // Reached only when the constructor returned. The failure is not fatal, so the remaining
      // slots are still tried.
      ADD_FAILURE() << "an application was built without its " << c.slot;
    } catch (const veva_varu::InvariantViolation& violation) {
      // Matching the slot's name shows that the refusal was about this slot and not about some
      // other broken rule.
      EXPECT_NE(std::string(violation.what()).find(c.slot), std::string::npos) << violation.what();
    }
  }
  // Every slot filled: the application stands.
  EXPECT_NO_THROW(gp::GameApplication(qorv_game_product_testing::null_neighbours(), false));
}

}  // namespace
}  // namespace game_application_neighbours_test
