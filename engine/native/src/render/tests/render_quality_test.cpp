// The render-quality policy over device facts given directly: the automatic
// tier, the lowering to what the device can do, shadows, bloom, environment
// and materials with their fallback bits; the request names and switches as
// start-up reads them, with the "[render-quality]" line; construction
// reports, scene extents and pyramid bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qorv_native/graphics_preferences.h"
#include "qorv_native/render_quality.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_testing/environment.h"

namespace render_quality_test {
namespace {

using namespace qorv_native;

// Feeds made-up device facts and requests to the render-quality policy and compares the tier,
// features, fallback bits, scene size and bloom memory that come out. The helpers turn a small
// device description into a capability manifest and a small request into the policy's own, so a
// table row states only what differs from a capable device at 1920x1080. A fixture then runs
// selectRenderQuality, which reads environment variables and prints one line, over a device
// context holding just those facts. It clears the variables and the preferences before each test.
// Later tests apply construction results to a finished policy and check the size arithmetic alone.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The defaults describe a device that reaches ultra at 1920x1080, so a row lowers one fact and
// sees its effect alone. Rows name members with designated initialisers, which must follow the
// declaration order.
struct Device {
  bool hdr = true;
  bool blit = true;
  bool depthSampled = true;
  std::uint32_t max2d = 16384;
  std::uint32_t samplers = 16;
  std::uint64_t memory = 16 * kGiB;
};

// Only the facts set here differ from a default manifest. A policy that starts to read another
// limit needs it filled in here too.
RendererCapabilityManifest manifest_of(const Device& d) {
  RendererCapabilityManifest m;
  // Vulkan format feature bits: 0x1081 is sampled, colour attachment and linear filtering, and
  // 0xC00 is blit source and destination. Without HDR only sampling remains, so the format exists
  // but cannot be rendered to.
  m.rgba16f.optimalTilingFeatures = (d.hdr ? 0x1081u : 0x1u) | (d.blit ? 0xC00u : 0u);
  // 0x200 is the depth attachment bit and 0x1 the sampled bit. Shadow maps need both, because a
  // later pass reads the depth.
  m.depthFormat.optimalTilingFeatures = d.depthSampled ? 0x201u : 0x200u;
  m.properties.limits.maxImageDimension2D = d.max2d;
  m.properties.limits.maxPerStageDescriptorSamplers = d.samplers;
  m.largestDeviceLocalHeapBytes = d.memory;
  return m;
}

// The default is an adaptive request, in which the policy picks the tier itself; the tier member
// then does not decide the outcome.
struct Request {
  std::uint32_t tier = render_tier::kBalanced;
  bool adaptive = true;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  bool editor = false;
  bool bloomOff = false;
  bool shadowsOff = false;
  bool environmentOff = false;
  bool materialsOff = false;
};

// Rows fill this by position, so a new member must go at the end or every row has to change.
struct Expected {
  // What the device and framebuffer would get if nobody asked for a tier. It is reported for fixed
  // requests too and can be lower than the tier that runs: with images of 8,000 it is balanced,
  // while a request for ultra gets high.
  std::uint32_t automatic;
  std::uint32_t tier;
  std::uint32_t bloomMode;
  std::uint32_t bloomLevels;
  // Counted from the framebuffer, not from the scaled scene: the 3840x2400 row expects 1920x1200
  // plus 960x600 pixels at 8 bytes, 23,040,000, although its scene is 2186x1366.
  std::uint64_t bloomBytes;
  // A size of 1 means no shadows.
  std::uint32_t shadowMapSize;
  // Bits the rows can tell apart: 0x1 HDR, 0x2 shadows, 0x4 the bloom pyramid, 0x40 image-based
  // lighting, 0x80 advanced materials. Switching off the environment response clears 0x60, so it
  // takes image-based lighting with it.
  std::uint32_t features;
  // Reasons the result is less than asked for: 0x1 no HDR format, 0x2 depth that cannot be
  // sampled, 0x4 no blit, 0x8 image size, 0x10 memory, 0x20 pixel count, 0x40 switched off, 0x100
  // too few samplers. Bit 0x80 needs a construction result and so appears in no row.
  std::uint32_t fallback;
  float sceneScale;
  std::uint32_t sceneWidth;
  std::uint32_t sceneHeight;
};

struct PolicyRow {
  const char* name;
  Device device;
  Request request;
  Expected expected;
};

// The request only points at the manifest, so the local copy has to live until the policy is
// resolved.
RenderQualityPolicy resolve(const Device& device, const Request& r) {
  const RendererCapabilityManifest m = manifest_of(device);
  RenderQualityRequest request;
  request.capabilities = &m;
  request.requestedTier = r.tier;
  request.adaptive = r.adaptive ? 1 : 0;
  request.framebufferWidth = r.width;
  request.framebufferHeight = r.height;
  request.editor = r.editor ? 1 : 0;
  request.bloomDisabled = r.bloomOff ? 1 : 0;
  request.shadowsDisabled = r.shadowsOff ? 1 : 0;
  request.environmentResponseDisabled = r.environmentOff ? 1 : 0;
  request.advancedMaterialsDisabled = r.materialsOff ? 1 : 0;
  RenderQualityPolicy policy;
  resolveRenderQualityPolicy(&policy, &request);
  return policy;
}

// A fixed request: with adaptive off the tier is a wish that the device can lower but the policy
// does not raise.
Request asked(std::uint32_t tier, std::uint32_t width = 1920, std::uint32_t height = 1080) {
  Request r;
  r.tier = tier;
  r.adaptive = false;
  r.width = width;
  r.height = height;
  return r;
}

// All nine feature bits; rows subtract from it, so a lost feature stands out.
constexpr std::uint32_t kEverything = 0x1FF;
constexpr std::uint32_t kLowTier = render_tier::kLow;
constexpr std::uint32_t kBalanced = render_tier::kBalanced;
constexpr std::uint32_t kHigh = render_tier::kHigh;
constexpr std::uint32_t kUltra = render_tier::kUltra;

// High limits its scene to 2,985,984 pixels. At 2560x1440, 3,686,400 pixels, the scale is the
// square root of 0.81, which is 0.9, and the scene 2304x1296. At 6000x1000 it is 0.70545, and the
// sides 4232.7 and 705.5 round to 4233 and 705. Ultra keeps the full size outside the editor.
TEST(RenderQualityPolicy, Table) {
  Request editorWide;
  editorWide.width = 3840;
  editorWide.height = 2160;
  editorWide.editor = true;
  Request editorFullHd;
  editorFullHd.editor = true;
  Request shadowsOff = asked(kHigh);
  shadowsOff.shadowsOff = true;
  Request environmentOff = asked(kHigh);
  environmentOff.environmentOff = true;
  Request materialsOff = asked(kUltra);
  materialsOff.materialsOff = true;
  Request bloomOff = asked(kUltra);
  bloomOff.bloomOff = true;
  // A framebuffer without area is a missing fact; it is kept out of the rows because its result is
  // the empty policy.
  Request zeroWidth;
  zeroWidth.width = 0;

  // Limits lower a fixed request step by step: ultra drops to high with 6 GiB and to balanced with
  // 1.5 GiB, each with bit 0x10. An adaptive request held at balanced by 2 GiB sets no bit, since
  // nothing asked for was refused, whereas a large framebuffer sets 0x20 even there.
  const PolicyRow rows[] = {
      {"a 16 GiB device at 1920x1080 picks ultra", {}, {}, {kUltra, kUltra, 2, 4, 5'507'520, 4096, kEverything, 0, 1.0f, 1920, 1080}},
      {"9,216,000 pixels pick high",
       {},
       {kBalanced, true, 3840, 2400},
       {kHigh, kHigh, 2, 2, 23'040'000, 2048, kEverything, 0x20, 0.56920999f, 2186, 1366}},
      {"10,485,760 pixels pick balanced",
       {},
       {kBalanced, true, 4096, 2560},
       {kBalanced, kBalanced, 0, 0, 0, 1, 0x1, 0x20, 1.0f, 4096, 2560}},
      {"ultra with 6 GiB runs high",
       {.memory = 6 * kGiB},
       asked(kUltra),
       {kHigh, kHigh, 2, 3, 5'443'200, 2048, kEverything, 0x10, 1.0f, 1920, 1080}},
      {"ultra with 1.5 GiB runs balanced",
       {.memory = 3 * kGiB / 2},
       asked(kUltra),
       {kBalanced, kBalanced, 0, 0, 0, 1, 0x1, 0x10, 1.0f, 1920, 1080}},
      {"high at 2560x1440 scales its scene to 0.9",
       {},
       asked(kHigh, 2560, 1440),
       {kUltra, kHigh, 2, 2, 9'216'000, 2048, kEverything, 0, 0.9f, 2304, 1296}},
      {"the editor halves a 3840x2160 scene",
       {},
       editorWide,
       {kUltra, kUltra, 2, 4, 22'032'000, 4096, kEverything, 0, 0.5f, 1920, 1080}},
      {"the editor keeps 1920x1080 whole", {}, editorFullHd, {kUltra, kUltra, 2, 4, 5'507'520, 4096, kEverything, 0, 1.0f, 1920, 1080}},
      {"shadows switched off at high",
       {},
       shadowsOff,
       {kUltra, kHigh, 2, 3, 5'443'200, 1, kEverything & ~0x2u, 0x40, 1.0f, 1920, 1080}},
      {"a depth format that cannot be sampled",
       {.depthSampled = false},
       asked(kHigh),
       {kUltra, kHigh, 2, 3, 5'443'200, 1, kEverything & ~0x2u, 0x2, 1.0f, 1920, 1080}},
      {"a float format that cannot be blitted",
       {.blit = false},
       asked(kHigh),
       {kUltra, kHigh, 1, 0, 0, 2048, kEverything & ~0x4u, 0x4, 1.0f, 1920, 1080}},
      {"bloom switched off", {}, bloomOff, {kUltra, kUltra, 0, 0, 0, 4096, kEverything & ~0x4u, 0x40, 1.0f, 1920, 1080}},
      {"four samplers per stage: no image-based lighting",
       {.samplers = 4},
       asked(kHigh),
       {kUltra, kHigh, 2, 3, 5'443'200, 2048, kEverything & ~0x40u, 0x100, 1.0f, 1920, 1080}},
      {"one sampler per stage: no pyramid either",
       {.samplers = 1},
       asked(kHigh),
       {kUltra, kHigh, 1, 0, 0, 2048, kEverything & ~0x44u, 0x100, 1.0f, 1920, 1080}},
      {"a framebuffer wider than the largest image",
       {.max2d = 5000},
       asked(kHigh, 6000, 1000),
       {kBalanced, kHigh, 1, 0, 0, 2048, kEverything & ~0x4u, 0x8, 0.70545304f, 4233, 705}},
      {"ultra with images of 8,000 runs high",
       {.max2d = 8000},
       asked(kUltra),
       {kBalanced, kHigh, 2, 3, 5'443'200, 2048, kEverything, 0x8, 1.0f, 1920, 1080}},
      {"high with images of 4,095 runs balanced",
       {.max2d = 4095},
       asked(kHigh),
       {kBalanced, kBalanced, 0, 0, 0, 1, 0x1, 0x8, 1.0f, 1920, 1080}},
      {"no environment response",
       {},
       environmentOff,
       {kUltra, kHigh, 2, 3, 5'443'200, 2048, 0x19F, 0x40, 1.0f, 1920, 1080}},
      {"no advanced materials", {}, materialsOff, {kUltra, kUltra, 2, 4, 5'507'520, 4096, 0x17F, 0x40, 1.0f, 1920, 1080}},
      {"no HDR format: adaptive runs low", {.hdr = false}, {}, {kLowTier, kLowTier, 0, 0, 0, 1, 0, 0x1, 1.0f, 1920, 1080}},
      {"no HDR format: high runs low", {.hdr = false}, asked(kHigh), {kLowTier, kLowTier, 0, 0, 0, 1, 0, 0x1, 1.0f, 1920, 1080}},
      {"low asks for nothing", {}, asked(kLowTier), {kUltra, kLowTier, 0, 0, 0, 1, 0, 0, 1.0f, 1920, 1080}},
      {"the software device of the tests runs balanced",
       {.memory = 2 * kGiB},
       {kBalanced, true, 640, 360},
       {kBalanced, kBalanced, 0, 0, 0, 1, 0x1, 0, 1.0f, 640, 360}},
  };
  for (const PolicyRow& row : rows) {
    SCOPED_TRACE(row.name);
    const RenderQualityPolicy p = resolve(row.device, row.request);
    const Expected& e = row.expected;
    EXPECT_EQ(p.automaticTier, e.automatic);
    EXPECT_EQ(p.tier, e.tier);
    // HDR has no column of its own; the expected value comes from feature bit 0x1.
    EXPECT_EQ(p.hdr, (e.features & 0x1u) != 0 ? 1u : 0u);
    EXPECT_EQ(p.bloomMode, e.bloomMode);
    EXPECT_EQ(p.bloomLevels, e.bloomLevels);
    EXPECT_EQ(p.bloomBytes, e.bloomBytes);
    EXPECT_EQ(p.shadowMapSize, e.shadowMapSize);
    EXPECT_EQ(p.shadows, e.shadowMapSize > 1 ? 1u : 0u);
    EXPECT_EQ(p.features, e.features) << std::hex << p.features;
    EXPECT_EQ(p.fallback, e.fallback) << std::hex << p.fallback;
    EXPECT_FLOAT_EQ(p.sceneScale, e.sceneScale);
    // Takes the framebuffer size again, because the policy is asked for the scale and the extent
    // is worked out from it.
    const RenderSceneExtent scene = renderQualitySceneExtent(&p, row.request.width, row.request.height);
    EXPECT_EQ(scene.width, e.sceneWidth);
    EXPECT_EQ(scene.height, e.sceneHeight);
    EXPECT_EQ(p.sceneFormat, kRenderQualitySceneFormat);
    // Holds in every row, so this quality follows the tier that runs, not the one requested.
    EXPECT_EQ(p.celestialQuality, p.tier);
  }

  // Missing facts: the empty policy.
  const RenderQualityPolicy empty = resolve({}, zeroWidth);
  EXPECT_EQ(empty.tier, 0u);
  // The empty policy still names a scene format and a shadow map of 1, unlike the one
  // selectRenderQuality leaves without a context, where both are 0.
  EXPECT_EQ(empty.sceneFormat, kRenderQualitySceneFormat);
  EXPECT_EQ(empty.shadowMapSize, 1u);
  EXPECT_EQ(empty.sceneScale, 0.0f);
  RenderQualityPolicy none;
  // A leftover tier shows that a null request overwrites the policy instead of leaving it as it
  // was.
  none.tier = 3;
  resolveRenderQualityPolicy(&none, nullptr);
  EXPECT_EQ(none.tier, 0u);
  EXPECT_EQ(none.features, 0u);
}

TEST(RenderQualityPolicy, TiersSetTheirValues) {
  const RenderQualityPolicy ultra = resolve({}, asked(kUltra));
  EXPECT_EQ(ultra.proceduralOctaves, 4u);
  EXPECT_EQ(ultra.materialQuality, 2u);
  EXPECT_EQ(ultra.postQuality, 2u);
  EXPECT_EQ(ultra.environmentQuality, 2u);
  EXPECT_EQ(ultra.iblQuality, 2u);
  // Exact comparison works because the policy takes these constants unchanged; a computed value
  // would need a tolerance.
  EXPECT_EQ(ultra.exposure, 1.08f);
  EXPECT_EQ(ultra.toneParameters[0], 0.92f);
  EXPECT_EQ(ultra.toneParameters[1], 0.20f);
  EXPECT_EQ(ultra.toneParameters[2], 0.72f);
  const RenderQualityPolicy high = resolve({}, asked(kHigh));
  EXPECT_EQ(high.materialQuality, 1u);
  EXPECT_EQ(high.postQuality, 1u);
  EXPECT_EQ(high.environmentQuality, 1u);
  // High and ultra differ here, 1.08 against 0.92, so the tone parameters are set by tier and not
  // just by HDR being on.
  EXPECT_EQ(high.toneParameters[0], 1.08f);
  const RenderQualityPolicy balanced = resolve({}, asked(kBalanced));
  EXPECT_EQ(balanced.proceduralOctaves, 2u);
  EXPECT_EQ(balanced.exposure, 1.0f);
  EXPECT_EQ(balanced.postQuality, 0u);
  EXPECT_EQ(balanced.advancedEffects, 0u);
  const RenderQualityPolicy low = resolve({}, asked(kLowTier));
  EXPECT_EQ(low.proceduralOctaves, 1u);
  EXPECT_EQ(low.hdr, 0u);
}

// A null name and the two adaptive names ask for the automatic tier, with balanced as the stored
// tier. Matching is exact, so a capital letter or a trailing space makes a name unknown, and that
// gives fixed balanced rather than adaptive.
TEST(RenderQualityPolicy, RequestNames) {
  struct Row {
    const char* name;
    std::uint32_t tier;
    bool adaptive;
    bool unknown;
  };
  const Row rows[] = {
      {nullptr, kBalanced, true, false}, {"", kBalanced, true, false},      {"auto", kBalanced, true, false},
      {"adaptive", kBalanced, true, false}, {"low", kLowTier, false, false}, {"balanced", kBalanced, false, false},
      {"medium", kBalanced, false, false}, {"high", kHigh, false, false},  {"ultra", kUltra, false, false},
      {"Ultra", kBalanced, false, true},    {"LOW", kBalanced, false, true}, {"high ", kBalanced, false, true},
  };
  for (const Row& row : rows) {
    // SCOPED_TRACE must not be given a null string to print, and the first row's name is null.
    SCOPED_TRACE(row.name != nullptr ? row.name : "(null)");
    testing::internal::CaptureStderr();
    const RenderQualityRequestedTier parsed = renderQualityParseRequest(row.name);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(parsed.tier, row.tier);
    EXPECT_EQ(parsed.adaptive, row.adaptive);
    if (row.unknown) {
      EXPECT_EQ(err, std::string("[render-quality] unknown QORV_RENDER_QUALITY=") + row.name + "; using balanced\n");
    } else {
      // Known names are silent, so a warning points to a mistake in the setting.
      EXPECT_EQ(err, "");
    }
  }
}

// selectRenderQuality over a device context that carries only its facts.
class SelectRenderQuality : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what the developer's or build machine's shell may have set, since any of these would
    // change the tier, the switches or the printed line. A new variable read by the selection
    // belongs in this list.
    for (const char* name : {"QORV_RENDER_QUALITY", "QORV_BLOOM", "QORV_SHADOWS", "QORV_ENVIRONMENT_RESPONSE",
                             "QORV_IMAGE_BASED_LIGHTING", "QORV_ADVANCED_MATERIALS", "TESSIVAR_CANDIDATE",
                             "QORV_RUNTIME_DEFAULT_MODE"}) {
      environment.unset(name);
    }
    // The preferences live outside the fixture, so they are reset here and again in TearDown to
    // keep tests independent of their order.
    graphicsPreferencesConfigure(nullptr);
    context.capabilities.manifest = manifest_of({});
    std::strcpy(context.capabilities.properties.deviceName, "Test Device");
  }
  void TearDown() override { graphicsPreferencesConfigure(nullptr); }

  // GoogleTest allows one stdout capture at a time, so a test that calls this must not hold one of
  // its own. A stderr capture around it is fine.
  RenderQualityPolicy select(std::string* out = nullptr) {
    RenderQualityPolicy policy;
    testing::internal::CaptureStdout();
    selectRenderQuality(&policy, &context, 1920, 1080);
    const std::string line = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = line;
    return policy;
  }

  qorv_testing::ScopedEnvironment environment;
  VulkanDeviceContext context;
};

// The whole line is compared, so a renamed, moved or reformatted field fails here. Automatic still
// says ultra, and fallback stays 0, because low was requested and granted in full.
TEST_F(SelectRenderQuality, TheLowTierLine) {
  environment.set("QORV_RENDER_QUALITY", "low");
  std::string line;
  const RenderQualityPolicy policy = select(&line);
  EXPECT_EQ(policy.tier, kLowTier);
  EXPECT_EQ(line,
            "[render-quality] device=\"Test Device\" requested=low source=environment automatic=ultra "
            "framebuffer=1920x1080 pixels=2073600 localMemoryMiB=16384 tier=low hdr=swapchain bloom=off bloomLevels=0 "
            "bloomBytes=0 shadows=off sceneFormat=ldr features=0x00000000 fallback=0x00000000 exposure=1.00 "
            "proceduralOctaves=1 celestialQuality=0 profile=game sceneScale=1.000 sceneExtent=1920x1080 "
            "plume=analytic-baseline-v1 plumeQuality=0 environment=off environmentQuality=0 ibl=off iblQuality=0 "
            "material=baseline-v1 parallaxSteps=0 materialSamplers=4 materialQuality=0 postQuality=0\n");
}

TEST_F(SelectRenderQuality, TheUltraLineAndItsBudget) {
  // A captured budget is the memory the policy counts.
  context.capabilities.manifest.memoryBudgetCaptured = 1;
  // Smaller than the 16 GiB heap on purpose: the line must show 13 x 1024 = 13312 MiB, not 16384,
  // which proves the budget replaced the heap size.
  context.capabilities.manifest.largestDeviceLocalBudgetBytes = 13 * kGiB;
  std::string line;
  const RenderQualityPolicy policy = select(&line);
  EXPECT_EQ(policy.tier, kUltra);
  EXPECT_EQ(line,
            "[render-quality] device=\"Test Device\" requested=auto source=isolated-adaptive automatic=ultra "
            "framebuffer=1920x1080 pixels=2073600 localMemoryMiB=13312 tier=ultra hdr=fp16 bloom=pyramid "
            "bloomLevels=4 bloomBytes=5507520 shadows=directional-4096 sceneFormat=rgba16f features=0x000001ff "
            "fallback=0x00000000 exposure=1.08 proceduralOctaves=4 celestialQuality=3 profile=game sceneScale=1.000 "
            "sceneExtent=1920x1080 plume=analytic-volume-v1 plumeQuality=2 environment=split-sum-v1 "
            "environmentQuality=2 ibl=irradiance+prefiltered-specular+brdf-lut iblQuality=2 "
            "material=packed-height-parallax-v1 parallaxSteps=8 materialSamplers=4 materialQuality=2 postQuality=2\n");
}

// One fixture environment runs through the whole test, so each step builds on the variables set
// before it; high stays requested to the end.
TEST_F(SelectRenderQuality, SwitchesFromTheEnvironment) {
  environment.set("QORV_RENDER_QUALITY", "high");
  environment.set("QORV_SHADOWS", "off");
  environment.set("QORV_BLOOM", "FALSE");
  RenderQualityPolicy p = select();
  EXPECT_EQ(p.shadows, 0u);
  EXPECT_EQ(p.bloomMode, render_bloom::kOff);
  // Both switches share the one bit 0x40, so the mask does not tell which feature was switched
  // off.
  EXPECT_EQ(p.fallback, 0x40u);
  environment.set("QORV_SHADOWS", "no");
  environment.set("QORV_BLOOM", "1");
  p = select();
  EXPECT_EQ(p.shadows, 1u) << "only 0, false, FALSE and off switch a feature off";
  EXPECT_EQ(p.bloomMode, render_bloom::kPyramid);

  // The other three are the harness's alone.
  environment.set("QORV_IMAGE_BASED_LIGHTING", "0");
  environment.set("QORV_ADVANCED_MATERIALS", "0");
  environment.set("QORV_ENVIRONMENT_RESPONSE", "0");
  // With the harness variable unset the three zeros have no effect, and high keeps its lighting
  // and materials.
  p = select();
  EXPECT_EQ(p.imageBasedLighting, 1u);
  EXPECT_EQ(p.materialQuality, 1u);
  environment.set("TESSIVAR_CANDIDATE", "true");
  EXPECT_EQ(select().imageBasedLighting, 1u) << "exactly \"1\"";
  environment.set("TESSIVAR_CANDIDATE", "1");
  p = select();
  EXPECT_EQ(p.imageBasedLighting, 0u);
  EXPECT_EQ(p.materialQuality, 0u);
  EXPECT_EQ(p.environmentAnalytic, 0u);

  // Removing the variable is enough to make the three switches, still set to 0, inactive again.
  environment.unset("TESSIVAR_CANDIDATE");
  environment.set("QORV_RUNTIME_DEFAULT_MODE", "forge");
  EXPECT_EQ(select().editor, 1u);
  environment.set("QORV_RUNTIME_DEFAULT_MODE", "game");
  EXPECT_EQ(select().editor, 0u);
}

TEST_F(SelectRenderQuality, AnUnknownNameRunsBalancedNotAdaptive) {
  environment.set("QORV_RENDER_QUALITY", "Ultra");
  // Captured around select, because the warning goes to stderr while the policy line goes to
  // stdout.
  testing::internal::CaptureStderr();
  std::string line;
  const RenderQualityPolicy p = select(&line);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[render-quality] unknown QORV_RENDER_QUALITY=Ultra; using balanced\n");
  // The device would reach ultra if the request were treated as adaptive, so balanced here proves
  // the fallback is a fixed tier.
  EXPECT_EQ(p.tier, kBalanced);
  EXPECT_EQ(p.requestedTier, kBalanced);
  // The line prints the name as it was typed, even though the policy stores balanced.
  EXPECT_NE(line.find(" requested=Ultra source=environment automatic=ultra "), std::string::npos) << line;
}

TEST_F(SelectRenderQuality, NoContextNoPolicyNoLine) {
  RenderQualityPolicy policy;
  // A stale tier must be cleared even when there is nothing to select from.
  policy.tier = 3;
  testing::internal::CaptureStdout();
  selectRenderQuality(&policy, nullptr, 640, 360);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(policy.tier, 0u);
  EXPECT_EQ(policy.sceneFormat, 0u);
  EXPECT_EQ(policy.shadowMapSize, 0u);
}

// Resolving says what should be built; these calls record what was built. The arguments are
// whether it was attempted, whether it succeeded and, for bloom, the levels and bytes obtained.
TEST(RenderQualityPolicy, ConstructionReports) {
  RenderQualityPolicy p = resolve({}, asked(kUltra));
  ASSERT_EQ(p.bloomAttempted, 1u);
  // A failed pyramid falls back to the 9-tap threshold bloom instead of none, and its feature bit
  // goes.
  applyRenderBloomConstructionResult(&p, true, false, 0, 0);
  EXPECT_EQ(p.bloomMode, render_bloom::kThreshold9Tap);
  EXPECT_EQ(p.bloomLevels, 0u);
  EXPECT_EQ(p.features & 0x4u, 0u);
  // Bloom and image-based lighting share the failure bit 0x80, so it may be cleared only when
  // neither has failed. The following calls fail both, then repair one after the other.
  EXPECT_EQ(p.fallback & 0x80u, 0x80u);
  applyRenderIblConstructionResult(&p, true, false);
  EXPECT_EQ(p.imageBasedLighting, 0u);
  EXPECT_EQ(p.iblQuality, 0u);
  EXPECT_EQ(p.features & 0x40u, 0u);
  applyRenderBloomConstructionResult(&p, true, true, 3, 1234);
  EXPECT_EQ(p.bloomMode, render_bloom::kPyramid);
  // The reported size replaces the estimate; 1234 is no real pyramid size, so it can only come
  // from the call.
  EXPECT_EQ(p.bloomBytes, 1234u);
  EXPECT_EQ(p.fallback & 0x80u, 0x80u) << "image-based lighting still failed";
  applyRenderIblConstructionResult(&p, true, true);
  EXPECT_EQ(p.fallback & 0x80u, 0u);
  EXPECT_EQ(p.features & 0x44u, 0x44u);
  // Nothing happens for what was not attempted or requested.
  const RenderQualityPolicy before = p;
  applyRenderBloomConstructionResult(&p, false, false, 0, 0);
  applyRenderIblConstructionResult(&p, false, false);
  applyRenderBloomConstructionResult(nullptr, true, true, 1, 1);
  // A byte comparison covers every field, including ones added later.
  EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
}

TEST(RenderQualityPolicy, ExtentsScalesAndPyramids) {
  // 960x540, 480x270 and 240x135 make 680,400 pixels, at 8 bytes each 5,443,200. The first level
  // is half the framebuffer, not its full size.
  EXPECT_EQ(bloomPyramidBytes(1920, 1080, 3), 5'443'200u);
  EXPECT_EQ(bloomPyramidBytes(1920, 1080, 0), 0u);
  // 3x1 halves to 1x1 and stays there, so three levels hold one pixel each.
  EXPECT_EQ(bloomPyramidBytes(3, 1, 3), 3u * 8u) << "sides never fall below 1";
  EXPECT_EQ(renderQualitySceneResolutionScale(kHigh, false, 1728, 1728), 1.0f) << "2,985,984 pixels";
  // One more column makes 2,987,712 pixels, just over the limit that still gives exactly 1.
  EXPECT_LT(renderQualitySceneResolutionScale(kHigh, false, 1729, 1728), 1.0f);
  EXPECT_EQ(renderQualitySceneResolutionScale(kUltra, false, 7680, 4320), 1.0f);
  // The editor's own limit starts at 3,000,000 pixels, inclusive: 2000x1500 is scaled and
  // 2000x1499, with 2,998,000, is not. It applies to low as well.
  EXPECT_EQ(renderQualitySceneResolutionScale(kLowTier, true, 2000, 1500), 0.75f);
  EXPECT_EQ(renderQualitySceneResolutionScale(kLowTier, true, 2000, 1499), 1.0f);

  RenderQualityPolicy p;
  // Scales outside the range above 0 up to 1 leave the framebuffer size unchanged. The empty
  // policy has scale 0, so it too yields a usable extent.
  for (const float scale : {0.0f, -0.5f, 1.5f}) {
    p.sceneScale = scale;
    const RenderSceneExtent e = renderQualitySceneExtent(&p, 640, 360);
    EXPECT_EQ(e.width, 640u) << scale;
    EXPECT_EQ(e.height, 360u) << scale;
  }
  // 100 x 0.001 is 0.1, which would round to 0; a side is kept at 1 or more because an image
  // cannot have a zero extent.
  p.sceneScale = 0.001f;
  const RenderSceneExtent tiny = renderQualitySceneExtent(&p, 100, 100);
  EXPECT_EQ(tiny.width, 1u);
  const RenderSceneExtent whole = renderQualitySceneExtent(nullptr, 7, 5);
  EXPECT_EQ(whole.width, 7u);
  EXPECT_EQ(whole.height, 5u);
}

TEST(RenderQualityPolicy, TierNames) {
  EXPECT_STREQ(renderQualityTierName(0), "low");
  EXPECT_STREQ(renderQualityTierName(1), "balanced");
  EXPECT_STREQ(renderQualityTierName(2), "high");
  EXPECT_STREQ(renderQualityTierName(3), "ultra");
  // An unknown tier is named balanced, in line with the fallback for unknown requests, and not
  // "invalid".
  EXPECT_STREQ(renderQualityTierName(4), "balanced");
}

}  // namespace

}  // namespace render_quality_test
