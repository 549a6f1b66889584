#pragma once
// The presentation bridge's per-record checks and translations, as pure
// functions over the boundary records (qorv_entry_abi/presentation_records.h)
// so that each rule can be tested on its own.
#include <array>
#include <cstdint>
#include <string>

#include "qorv_entry_abi/presentation_records.h"

namespace qorv_native {

struct NativeLight;
struct UiCommand;

namespace presentation_rules {

namespace r = qorv_entry_abi::records;

// A locator of 1 to 240 bytes without a leading or trailing "/", NUL,
// control bytes, backslash or DEL, and without empty, "." or ".." segments.
bool validAssetBytes(const char* locator, std::uint32_t length);
// An asset locator of more than 4 bytes ending in ".spv".
bool validShaderBytes(const char* locator, std::uint32_t length);
// An asset locator of a model the renderer reads from its file: glTF, a
// name ending in ".glb" or ".gltf". Baked terrain (".qvbterrain") and
// compiled models (".qvmt") are only ever prepared through residency.
bool fileModelLocator(const char* locator, std::uint32_t length);

// The up-vector record of a frame: version, size and generation, flags 0 or
// 1, and with an up vector a camera, finite values, |up|² within 0.0001 of
// 1 and not parallel to the view.
bool cameraUpValid(const r::CameraUpRecordV1& up, const r::PresentationFrameRecordV1& frame);
// Shadow focus flag 0, or 1 with a camera, a finite centre within
// ±1,000,000 and a radius from 1 to 1,100.
bool shadowFocusValid(const r::ShadowFocusRecordV1& focus, bool camera);

// The native light of a logic light; false (the native record untouched)
// when the light breaks its kind's rules.
bool translateLight(NativeLight* out, const r::LightRecord& light);

bool meshRecordValid(const r::MeshRecord& mesh);
bool materialRecordValid(const r::MaterialRecord& material);
bool resourceRecordValid(const r::MeshResourceRecord& resource, std::uint64_t meshIdentity);
bool emitterRecordValid(const r::ParticleEmitterRecord& emitter);
bool terrainRecordValid(const r::BakedTerrainRecord& terrain);

// The fit of a canvas into a target: scale and the offsets that centre it.
struct CanvasFit {
  double scale = 1.0;
  double offsetX = 0.0;
  double offsetY = 0.0;
};
CanvasFit fitCanvas(std::uint32_t canvasWidth, std::uint32_t canvasHeight, std::uint32_t targetWidth,
                    std::uint32_t targetHeight);

// Where translated interface text goes: the text view's bytes.
struct TextSink {
  char* data = nullptr;
  std::int32_t capacity = 0;
  std::int32_t count = 0;
  std::int32_t required = 0;
};
// The family last stored, reused by the next text of the same family.
struct FontFamilyCache {
  const char* family = nullptr;
  std::uint32_t length = 0;
  std::uint32_t offset = 0;
  bool valid = false;
};
// The text and image payloads a paint command refers to.
struct PaintSources {
  const r::TextRecord* texts = nullptr;
  std::uint32_t textCount = 0;
  const r::InlineLabelRecord* labels = nullptr;
  std::uint32_t labelCount = 0;
};

enum class PaintResult : std::uint8_t {
  Translated,
  Dropped,  // a scaled value fell outside the renderer's bounds: left out, the frame goes on
  Failed,   // the command breaks a rule the logic's paint list keeps
};
PaintResult translatePaint(UiCommand* out, const r::PaintCommandRecord& paint, const PaintSources& sources,
                           TextSink* text, FontFamilyCache* cache, std::uint32_t canvasWidth,
                           std::uint32_t canvasHeight, double scale, double offsetX, double offsetY);

// The bytes of interface text the paint commands will store, or -1 when a
// command names a payload that breaks its rules.
std::int64_t measureUiPayloadBytes(const r::PaintCommandRecord* paints, std::uint32_t count,
                                   const PaintSources& sources);

// The capture's timing marks: raw monotonic and thread-CPU readings in
// nanoseconds; a failed reading is negative.
struct TimingMark {
  std::int64_t wallNanoseconds = -1;
  std::int64_t cpuNanoseconds = -1;
};
inline constexpr std::uint32_t kTimingMarks = 18;
struct TimingCounts {
  std::uint64_t generation = 0;
  std::uint32_t meshes = 0;
  std::uint32_t emitters = 0;
  std::uint32_t lights = 0;
  std::uint32_t paints = 0;
};
// The anomaly line of a capture that took 4 ms or more, or empty.
std::string presentationTimingLine(const std::array<TimingMark, kTimingMarks>& marks, const TimingCounts& counts);
// Timing is on when QORV_PERF_LOG is set, not empty and not "0".
bool presentationTimingEnabled();

}  // namespace presentation_rules
}  // namespace qorv_native
