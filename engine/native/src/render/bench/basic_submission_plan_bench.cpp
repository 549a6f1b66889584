// Preparing and committing the basic submission plan of a scene of about
// 2,000 entities: twenty models, a tenth of the entities transparent, every
// eighth carrying an attachment, mixed level-of-detail classes spread over
// the camera's distances, with and without mesh culling.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/scene_fixture.h"
#include "qorv_native/basic_submission_plan.h"
#include "qorv_native/camera.h"
#include "qorv_native/render_visibility.h"
#include "veva_varu/numeric.h"

namespace {

using namespace qorv_native;
namespace num = veva_varu::numeric;

// Times the preparing and committing of one submission plan over a fixed scene. Models are
// registered first, entities are placed on a grid that refers to them by name, and the camera and
// entity changes are applied before the visible list is built. Only prepare and commit run inside
// the timed loop; list, camera and lighting stay the same throughout. The plan is destroyed after
// its counters are read.
void prepare_scene(benchmark::State& state) {
  qorv_native_test::Scene scene;
  for (int m = 0; m < 20; ++m) {
    qorv_native_test::ModelShape shape;
    shape.indexCount = 36 * 64;
    // Models 0, 4, 8, 12 and 16 get clusters, and 1, 6, 11 and 16 get components, so model 16 has
    // both and most have neither.
    shape.clusters = m % 4 == 0 ? 8 : 0;
    shape.components = m % 5 == 1 ? 12 : 0;
    scene.model("model-" + std::to_string(m), shape);
    scene.model("model-" + std::to_string(m) + "-reduced");
  }
  const std::uint32_t classes[] = {lod_class::kShip, lod_class::kMapHero, lod_class::kMapDetail, lod_class::kFixed};
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "model-" + std::to_string(i % 20);
    const float x = num::u32_to_f32(static_cast<std::uint32_t>(i % 50)) * 12.0f - 300.0f;
    // Rows of 50 entities: x runs from -300 to 288 and z from -5 back to -1175.
    const float z = -num::u32_to_f32(static_cast<std::uint32_t>(i / 50)) * 30.0f - 5.0f;
    Entity* e = scene.entity(name, x, 0.0f, z, classes[i % 4], name + "-reduced");
    if (i % 10 == 3) setEntityAlpha(e, 0.5f);
    // An index divisible by 8 never ends in 3, so no entity is both transparent and carrying an
    // attachment.
    if (i % 8 == 0) configureEntityRenderAttachmentQuaternion(e, 0, "model-7", 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
  }
  NativeCamera* camera = createDefaultCamera();
  setCameraClipPlanes(camera, 0.1f, 5000.0f);
  positionCamera(camera, 0.0f, 20.0f, 40.0f);
  setCameraLookAt(camera, 0.0f, 0.0f, -200.0f);
  applyCameraChanges(camera);
  for (Entity* e : scene.entities()) applyEntityChanges(e);

  VisibleEntityList list;
  renderVisibleEntityListInitialize(&list, kVisibleEntityCapacity, true);
  const EntityView view{scene.entities().data(), static_cast<std::int32_t>(scene.entities().size())};
  renderVisibleEntityListBuild(&list, &view, camera);
  BasicSubmissionPlan* plan = basicSubmissionPlanCreate(true, false, state.range(0) != 0);
  const std::uint8_t lighting[kBasicPlanLightingBytes] = {};
  for (auto _ : state) {
    const bool prepared = basicSubmissionPlanPrepare(plan, &list, camera, lighting);
    // The plan is reused, so from the second iteration on prepare starts from a plan already
    // committed once.
    basicSubmissionPlanCommitPresentationState(plan);
    benchmark::DoNotOptimize(prepared);
  }
  state.counters["visible"] = static_cast<double>(list.count);
  state.counters["instances"] = static_cast<double>(basicSubmissionPlanInstanceCount(plan));
  state.counters["groups"] = static_cast<double>(basicSubmissionPlanGroupCount(plan));
  basicSubmissionPlanDestroy(plan);
  renderVisibleEntityListDestroy(&list);
  destroyCamera(camera);
}
BENCHMARK(prepare_scene)->ArgName("culling")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
