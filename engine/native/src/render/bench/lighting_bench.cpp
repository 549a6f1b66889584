// Local lighting of 128 ranged lights on the ultra tier (the most the
// selection takes), and a 2048 x 2048 colour mip chain.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "qorv_native/camera.h"
#include "qorv_native/scene_lighting.h"
#include "qorv_native/texture_mip_chain.h"

namespace {

using namespace qorv_native;

// Times two independent pieces of work: choosing and writing the local lights for a moving camera,
// and building the mip chain of a colour image. The lighting selection lives outside the loop and
// passes from one iteration to the next, so each build starts from the choice made before it. The
// mip chain keeps nothing between iterations.
void LocalLighting128RangedLightsUltra(benchmark::State& state) {
  std::vector<NativeLight> lights(128);
  std::vector<const NativeLight*> pointers;
  for (std::size_t i = 0; i < lights.size(); ++i) {
    NativeLight& l = lights[i];
    // Identities run from 1 to 128, so they are distinct and none is 0.
    l.identity = i + 1;
    l.record.kind = i % 4 == 0 ? native_light_kind::kSpot : native_light_kind::kPoint;
    l.record.position[0] = static_cast<float>(i % 16) * 20.0f;
    l.record.position[2] = static_cast<float>(i / 16) * 20.0f;
    l.record.range = 12.0f + static_cast<float>(i % 5);
    l.record.color[0] = l.record.color[1] = l.record.color[2] = 1.0f;
    l.record.intensity = 1.0f + static_cast<float>(i % 7);
    l.record.auxiliary = i % 3 == 0 ? 1u : 0u;
    if (l.record.kind == native_light_kind::kSpot) {
      l.record.direction[1] = -1.0f;
      l.record.cone = 0.7f;
    }
    // These pointers hold because the vector got its full size at the start and never grows.
    pointers.push_back(&l);
  }
  NativeCamera camera;
  std::vector<std::uint8_t> block(kLocalLightingBlockBytes);
  LocalLightingTelemetry telemetry;
  LocalLightingSelection selection;
  float x = 0.0f;
  for (auto _ : state) {
    camera.eye[0] = x;  // the camera moves: the selection is held and faded
    // x climbs by 1 from 0 to 301 and then jumps back to 0, so now and then the selection meets a
    // sudden change.
    x = x > 300.0f ? 0.0f : x + 1.0f;
    benchmark::DoNotOptimize(buildTransitionedLocalLightingUBO(block.data(), &telemetry, &selection, &camera,
                                                               pointers.data(), 128, 3));
  }
}
BENCHMARK(LocalLighting128RangedLightsUltra)->Unit(benchmark::kMicrosecond);

void ColourMipChain2048(benchmark::State& state) {
  std::vector<std::uint8_t> image(std::size_t{2048} * 2048 * 4);
  // Gives values from 0 to 250 in a pattern that repeats after 251 bytes. As 251 is no multiple of
  // 4, neighbouring pixels differ.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 % 251);
  for (auto _ : state) {
    std::uint8_t* chain = nullptr;
    std::uint64_t bytes = 0;
    std::uint32_t levels = 0;
    buildTextureRgbaMipChainForProfile(image.data(), 2048, 2048, image.size(), texture_profile::kColor, &chain, &bytes,
                                       &levels);
    benchmark::DoNotOptimize(chain);
    // The caller owns the chain and releases it with free; without this each iteration would leak
    // a whole chain.
    std::free(chain);
  }
}
BENCHMARK(ColourMipChain2048)->Unit(benchmark::kMillisecond);

}  // namespace
