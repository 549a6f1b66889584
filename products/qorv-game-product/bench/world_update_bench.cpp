// One frame of the world presentation's update in a full match: 24 ships in
// the presented world and the authority frame, the fullest strategic
// presentation, the replay capture recording every frame's periods.
#include <benchmark/benchmark.h>

#include "qorv_game_product/world/world_presentation.h"
#include "relay/strategic_state_records.h"
#include "world/scripted_world.h"

namespace {

void BM_WorldUpdateFullMatch(benchmark::State& state) {
  world_test::WorldHost host;
  host.keep_lines = false;
  world_test::ScriptedRelay relay;
  relay.world = world_test::world_of(24);
  for (auto& ship : relay.world->ships()) ship.velocity = {90.0f, 0.0f, 40.0f};
  relay.owner = 3;
  relay.arena = "rift-crucible";
  relay.authority = world_test::authority_of(*relay.world, 600);
  relay.strategic =
      qorv_game_product::relay::strategic_presentation_of(strategic_acceptance_test::StateRecords{}.state());

  relay.live_match(24);
  relay.projectiles[0] = qorv_game_product::world::RelayProjectile{0, {1.0f, 0.0f, 0.0f}, {500.0f, 0.0f, 0.0f}, 0,
                                                                   true, 5};

  qorv_game_product::WorldPresentation presentation;
  qorv_game_product::WorldPresentationInput input;
  input.host = &host;
  input.relay = &relay;
  input.frame_delta = 1.0f / 60.0f;
  // Warm: the replay ring full and wrapping.
  for (int frame = 0; frame < 60 * 13; ++frame) (void)presentation.update(input);
  for (auto _ : state) {
    relay.facts.clear();
    relay.rebases.clear();
    benchmark::DoNotOptimize(presentation.update(input));
  }
}
BENCHMARK(BM_WorldUpdateFullMatch);

}  // namespace
