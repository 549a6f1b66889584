// Publishing one frame of the default arena: the arena presentation with a
// model residency over a session that answers at once, the camera over the
// arena's middle and a strategic state in which every socket is built.
#include <benchmark/benchmark.h>

#include <string>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_residency/source_memory.h"
#include "qorv_testing/files.h"
#include "../tests/support/candidate_models.h"
#include "../tests/support/immediate_session.h"
#include "../tests/support/strategic_states.h"

namespace {

namespace ao = qorv_game_product::arena_owner;
namespace ap = qorv_game_product::arena_presentation;
namespace mr = qorv_game_product::model_residency;
namespace sr = qorv_game_product::arena_sector_residency;
using namespace qorv_residency;

// Times the publishing of a frame, with all preparation done before the loop. The candidate is
// prepared first, its models are bound to a manifest, the residency is built from the manifest
// that the candidate then holds, and the view is activated with that residency attached. The loop
// publishes the same candidate, strategic state and inputs again and again, so the work differs
// between frames only through what the view and residency keep.
void BM_PublishRiftCrucible(benchmark::State& state) {
  const std::string text =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
  auto candidate = std::move(ao::prepare_candidate(text, std::nullopt).value());
  const auto manifest = qorv_game_product_testing::model_manifest(*candidate);
  const auto owner = SourceMemoryOwner::create(Budget::create(std::uint64_t{1} << 30));
  // Must succeed before the residency is built, since that reads its manifest through
  // candidate->sector_residency.
  if (!sr::bind_sector_models(*candidate, sr::BindingContext{manifest, owner->handle()})) {
    state.SkipWithError("binding failed");
    return;
  }
  auto residency = std::make_unique<mr::GameModelResidency>(
      std::make_unique<qorv_game_product_testing::ImmediateSession>(), candidate->sector_residency->manifest, std::nullopt,
      *mr::ProgressiveScene::create({}, *candidate->sector_residency->manifest, mr::kStagingMeshes, true));
  auto view = std::make_unique<ap::ArenaPresentation>();
  // A plain pointer, not ownership: residency is declared before view and so is destroyed after
  // it.
  view->model_residency = residency.get();
  view->surface_height = 1080;
  if (!view->activate(*candidate)) {
    state.SkipWithError("activation failed");
    return;
  }
  qorv_presentation::Camera camera;
  camera.eye = {192.0f, 40.0f, 100.0f};
  camera.target = {192.0f, 0.0f, 128.0f};
  (void)view->set_camera(camera);
  // One state per socket of the prepared arena, so the count follows the map. A construction of
  // 1000 permille is a finished structure.
  std::vector<qorv_protocol::StrategicSocketState> lanes(candidate->prepared.data.sockets.size());
  for (auto& lane : lanes) {
    lane.owner = qorv_protocol::ReplicatedTeam::A;
    lane.structure = 1;
    lane.construction_permille = 1000;
    lane.health = 900;
    lane.powered = true;
  }
  const auto strategic = qorv_game_product_testing::strategic_state(2000, lanes);
  ap::ArenaFrameInputs inputs;
  inputs.interface_mode = 1;
  for (auto _ : state) {
    const auto published = view->publish(*candidate, &strategic, inputs, 1.0f / 60.0f);
    if (!published) state.SkipWithError("publication failed");
    benchmark::DoNotOptimize(view->store().frame().meshes.size());
  }
}
BENCHMARK(BM_PublishRiftCrucible)->Unit(benchmark::kMicrosecond);

}  // namespace
