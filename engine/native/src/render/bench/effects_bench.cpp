// A frame of weapon effects (256 mixed effects: tracers with head glows,
// beams, shields, glows) and of 64 explosions (ageing and their flashes).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "qorv_native/camera.h"
#include "qorv_native/entity.h"
#include "qorv_native/explosion_fx_renderer.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/weapon_fx_renderer.h"

namespace {

using namespace qorv_native;

// Times the building of weapon effect vertices for a grid of entities, and separately the ageing
// and lighting of submitted explosions. Both set up their input once and keep it unchanged, so
// that each iteration does the same work. The buffers belong to the benchmark; the streams only
// point into them, so the vectors must outlive the loops.
void WeaponEffects256(benchmark::State& state) {
  NativeCamera* camera = createDefaultCamera();
  positionCamera(camera, 0.0f, 5.0f, 30.0f);
  setCameraLookAt(camera, 0.0f, 0.0f, 0.0f);
  applyCameraChanges(camera);
  std::vector<std::unique_ptr<Entity>> entities;
  std::vector<Entity*> pointers;
  for (int i = 0; i < 256; ++i) {
    auto e = std::make_unique<Entity>();
    // Kinds run from 1 to 8, with 32 entities of each.
    e->effect.kind = 1 + i % 8;
    e->position[0] = static_cast<float>(i % 16) - 8.0f;
    e->position[2] = static_cast<float>(i / 16) * -4.0f;
    e->velocity[0] = 5.0f;
    e->velocity[1] = 1.0f;
    e->scale[2] = 6.0f;
    e->lodClass = i % 3 == 0 ? 8 : 0;
    e->effect.color[0] = e->effect.color[3] = 1.0f;
    e->effect.size = 0.3f;
    e->effect.length = 2.0f;
    // The pointer is taken before the move, which leaves e null. The entity itself stays where it
    // is when the vector grows.
    pointers.push_back(e.get());
    entities.push_back(std::move(e));
  }
  const EntityView view{pointers.data(), static_cast<std::int32_t>(pointers.size())};
  std::vector<WeaponFxVertex> vertices(kWeaponFxVertexCapacity);
  WeaponFxStream stream;
  stream.vertices = vertices.data();
  for (auto _ : state) {
    weaponFxBuildFrame(&stream, &view, VkExtent2D{1920, 1080}, camera);
    benchmark::DoNotOptimize(stream.vertexCount);
  }
  destroyCamera(camera);
}
BENCHMARK(WeaponEffects256);

void Explosions64(benchmark::State& state) {
  std::vector<std::uint8_t> stream(4096);
  ExplosionFxEvents events;
  events.stream = stream.data();
  for (int i = 0; i < 64; ++i) {
    ExplosionFxEvent e;
    e.position[0] = static_cast<float>(i);
    e.radius = 1.0f + static_cast<float>(i % 5);
    explosionFxEventsSubmit(&events, static_cast<std::uint32_t>(i % 4), &e);
  }
  std::vector<std::uint8_t> block(448);
  // Syncs once at 0.0 so that the 0.3 in the loop is measured from there.
  explosionFxEventsSync(&events, 0.0);
  for (auto _ : state) {
    // Every event stays 0.3 s old: none expires, most still flash.
    explosionFxEventsSync(&events, 0.3);
    // Cleared before each call, so that what the previous iteration left in this byte does not
    // carry over.
    block[352] = 0;
    benchmark::DoNotOptimize(explosionFxEventsApplyLights(&events, block.data()));
  }
}
BENCHMARK(Explosions64);

}  // namespace
