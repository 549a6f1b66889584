// Preparing the shadow submission plan of 8,192 entities under the arena's
// light: twenty models (a quarter of them in components), every eighth
// entity mirrored, every tenth fading by its dither, spread over the
// 2,200-metre box with a share outside it, with and without mesh culling:
// one range each, so that the plan is full without culling.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/scene_fixture.h"
#include "qorv_native/camera.h"
#include "qorv_native/render_lod.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/shadow_plan.h"
#include "veva_varu/numeric.h"

namespace {

using namespace qorv_native;
namespace num = veva_varu::numeric;

void prepare_shadow_plan(benchmark::State& state) {
  qorv_native_test::Scene scene;
  for (int m = 0; m < 20; ++m) {
    qorv_native_test::ModelShape shape;
    shape.indexCount = 36 * 64;
    shape.components = m % 4 == 1 ? 12 : 0;  // drawn whole: every component is on
    scene.model("model-" + std::to_string(m), shape);
  }
  for (int i = 0; i < static_cast<int>(kShadowPlanMaxInstances); ++i) {
    const float x = num::u32_to_f32(static_cast<std::uint32_t>(i % 128)) * 20.0f - 1280.0f;
    const float z = num::u32_to_f32(static_cast<std::uint32_t>(i / 128)) * 20.0f - 640.0f;
    Entity* e = scene.entity("model-" + std::to_string(i % 20), x, 0.0f, z, lod_class::kShip);
    if (i % 8 == 0) setEntityScale(e, -1.0f, 1.0f, 1.0f);
    if (i % 10 == 0) e->lodDither = 0.5f;
  }
  for (Entity* e : scene.entities()) applyEntityChanges(e);
  NativeCamera camera;
  const float target[3] = {0.0f, 0.0f, 0.0f};
  setLookAtTarget(&camera, target);
  const float sun[3] = {0.35f, -0.82f, -0.28f};
  DirectionalShadowView view;
  buildDirectionalShadowView(&camera, nullptr, sun, 2048, &view);
  ClipVolume volume;
  renderClipVolumeBuild(&volume, view.lightViewProjection, kClipDepthZeroToOne);
  ShadowSubmissionPlan* plan = shadowSubmissionPlanCreate(state.range(0) != 0);
  for (auto _ : state) {
    const bool prepared =
        shadowSubmissionPlanPrepare(plan, scene.entities().data(), scene.entities().size(), &volume, 1);
    benchmark::DoNotOptimize(prepared);
  }
  ShadowVisibilityStats stats;
  shadowSubmissionPlanVisibilityStats(plan, &stats);
  state.counters["entities"] = static_cast<double>(scene.entities().size());
  state.counters["instances"] = static_cast<double>(shadowSubmissionPlanInstanceCount(plan));
  state.counters["groups"] = static_cast<double>(shadowSubmissionPlanGroupCount(plan));
  state.counters["volumeCulled"] = static_cast<double>(stats.volumeCulled);
  shadowSubmissionPlanDestroy(plan);
}
BENCHMARK(prepare_shadow_plan)->ArgName("culling")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
