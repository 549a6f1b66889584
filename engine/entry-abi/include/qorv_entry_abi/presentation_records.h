/*
 * Fixes the byte layout through which the host and the product's logic exchange a published frame
 * and its audio. The records handed directly to a callback open with a version and a size whose
 * default equals the asserted sizeof; the items inside lists and the embedded list headers carry
 * neither. The host sets the array pointers and capacities, calls, and then reads the counts and
 * items written for it, while the audio profile, residency and playback records also carry data
 * from the host inwards. A change to one field has to be carried through the size default, the
 * asserts and both sides together, because nothing here converts between layouts.
 */
#pragma once
// The records the presentation and audio callbacks fill: one layout that the
// logic's encoders and the host's render bridge both include. Every record is
// little-endian with 8-byte pointers; text fields are fixed byte arrays
// filled from the start and zero after the text, with the length beside
// them; padding bytes are zero. The static_asserts pin every offset the two
// sides agree on (docs/presentation-records.md).
#include <cstddef>
#include <cstdint>

namespace qorv_entry_abi::records {

// With 4-byte pointers EmbeddedList would shrink from 24 to 20 bytes and every offset after the
// first embedded list would move, so such a build stops here with a readable message.
static_assert(sizeof(void*) == 8, "the presentation records use 8-byte pointers");

// The default of every versioned record below, so raising it changes all of them at once, not just
// the one whose layout changed.
inline constexpr std::uint32_t kVersion = 1;
// The mesh residency list uses the same 40-byte header as the other lists, and the header's
// default version is 1, so the caller has to set 2 itself before that call.
inline constexpr std::uint32_t kMeshResidencyVersion = 2;

// Capacities of the host's lists: the frame limits the logic's store shares
// (qorv_host_api/presentation_limits.h) and the fixed world-panel lists.
inline constexpr std::uint32_t kLocatorBytes = 240;
// A capacity in bytes, not characters. Text that fills its array completely leaves no zero byte at
// the end, so a reader goes by the length field and not by a terminator. The same holds for the
// other text capacities.
inline constexpr std::uint32_t kTextBytes = 512;
inline constexpr std::uint32_t kFamilyBytes = 64;
// Larger than the 240 bytes of the mesh and image locators, so an audio locator does not
// necessarily fit one of those arrays.
inline constexpr std::uint32_t kAudioLocatorBytes = 256;
// The frames are stored inline, so this number sets the size of every emitter: 16 frames of 48
// bytes take 768 of its 1904 bytes. Changing it moves the final padding and breaks the size
// assert.
inline constexpr std::uint32_t kThrusterFrames = 16;

// Paint kinds in the host's numbering.
namespace paint_kind {
// Numbering starts at 1, so a zero-initialised paint command has no valid kind until one is
// written.
inline constexpr std::uint32_t kRectangle = 1;
inline constexpr std::uint32_t kText = 2;
inline constexpr std::uint32_t kImage = 3;
inline constexpr std::uint32_t kLine = 4;
// The prewarm kinds use the same reference field as the kinds they mirror: 5 names a text record
// as 2 does, and 6 names an image label as 3 does.
inline constexpr std::uint32_t kTextPrewarm = 5;
inline constexpr std::uint32_t kImagePrewarm = 6;
}  // namespace paint_kind

// Light kinds in the host's numbering.
namespace light_kind {
// As with paint kinds, zero is left unassigned, so a default LightRecord is none of these.
inline constexpr std::uint32_t kPoint = 1;
inline constexpr std::uint32_t kDirectional = 2;
inline constexpr std::uint32_t kAmbient = 3;
inline constexpr std::uint32_t kSpot = 4;
}  // namespace light_kind

// Material presence flags.
namespace material_flag {
// Each flag is one bit and they combine by OR: a surface treatment with a debug colour is 0x1 |
// 0x8 = 0x9. A block whose bit is clear is absent, whatever its floats hold.
inline constexpr std::uint32_t kSurfaceTreatment = 0x1;
inline constexpr std::uint32_t kProceduralMaterial = 0x2;
inline constexpr std::uint32_t kProceduralTerrain = 0x4;
inline constexpr std::uint32_t kDebugColour = 0x8;
// The three effect blocks share the single effect array of MaterialRecord, so at most one of these
// bits can be meaningful in a record, and it tells the reader how to take the six floats.
inline constexpr std::uint32_t kEffectBlock1 = 0x10;
inline constexpr std::uint32_t kEffectBlock2 = 0x20;
inline constexpr std::uint32_t kEffectBlock3 = 0x40;
// MaterialRecord has no fields for dither or morph values; LodDitherRecord and MeshMorphRecord
// have them and, like the material, are keyed by an identity.
inline constexpr std::uint32_t kDither = 0x80;
inline constexpr std::uint32_t kMorph = 0x100;
// The OR of the nine flags above. A tenth flag would take 0x200 and this mask would have to grow
// to 0x3FF with it.
inline constexpr std::uint32_t kAll = 0x1FF;
}  // namespace material_flag

// Mesh resource flags.
namespace resource_flag {
inline constexpr std::uint32_t kFallback = 0x1;
inline constexpr std::uint32_t kLevels = 0x2;
inline constexpr std::uint32_t kAttachment = 0x4;
inline constexpr std::uint32_t kResident = 0x8;
// The OR of the four flags above, 0x1 + 0x2 + 0x4 + 0x8 = 15; it has to follow when a flag is
// added.
inline constexpr std::uint32_t kAll = 0xF;
}  // namespace resource_flag

// The caller's array of one list callback.
struct PresentationListV1 {
  std::uint32_t version = kVersion;  // 2 for the mesh residency list
  // A literal rather than sizeof, because the struct is still incomplete here; the assert below
  // keeps the two equal.
  std::uint32_t size = 40;
  std::uint64_t generation = 0;  // written by the callee
  void* data = nullptr;          // caller-owned
  // Counted in items, not bytes: a capacity of 100 for the light list needs 100 * 64 = 6400 bytes
  // behind data.
  std::uint32_t capacity = 0;
  std::uint32_t count = 0;     // written
  // For a frame with 12 lights and a capacity of 8, this becomes 12, the array is not written and
  // the call answers 6; the host then calls again with room for at least 12.
  std::uint32_t required = 0;  // written: items the frame holds
  std::uint32_t reserved = 0;  // left as the caller set it
};
// The size alone would not notice two fields of equal width changing places, for example count and
// required, which is why the offsets are checked as well.
static_assert(sizeof(PresentationListV1) == 40 && offsetof(PresentationListV1, generation) == 8 &&
              offsetof(PresentationListV1, data) == 16 && offsetof(PresentationListV1, capacity) == 24 &&
              offsetof(PresentationListV1, count) == 28 && offsetof(PresentationListV1, required) == 32 &&
              offsetof(PresentationListV1, reserved) == 36);

// One list embedded in the frame and world-interface records.
struct EmbeddedList {
  // Belongs to the caller, like the data of PresentationListV1. This header has no version or
  // generation because the record around it carries them.
  void* data = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t count = 0;
  std::uint32_t required = 0;
  std::uint32_t reserved = 0;
};
static_assert(sizeof(EmbeddedList) == 24 && offsetof(EmbeddedList, capacity) == 8 &&
              offsetof(EmbeddedList, count) == 12 && offsetof(EmbeddedList, required) == 16);

// One 64-byte head followed by four 24-byte lists, 64 + 4 * 24 = 160. The four lists have separate
// capacities, so the host has to look at required in each one to learn which array was too small.
struct PresentationFrameRecordV1 {
  std::uint32_t version = kVersion;
  std::uint32_t size = 160;
  std::uint64_t generation = 0;
  std::uint32_t canvasWidth = 0;
  std::uint32_t canvasHeight = 0;
  float sceneOpacity = 0.0f;
  // Tells whether there is a camera at all; eye, target and the field of view mean something only
  // when it is set. Clip planes, projection offset and up vector travel in their own records, each
  // with its own present word.
  std::uint32_t cameraPresent = 0;
  float eye[3] = {};
  float target[3] = {};
  float verticalFovDegrees = 0.0f;
  // Brings the head to 64 bytes so that the pointer in the first list starts on an 8-byte boundary
  // without hidden padding.
  std::uint32_t reserved = 0;
  EmbeddedList meshes;    // MeshRecord
  // Paint commands do not contain their text or image locator; they refer to entries of the two
  // lists below, so the three lists have to be read together from the same call.
  EmbeddedList paints;    // PaintCommandRecord
  EmbeddedList texts;     // TextRecord
  EmbeddedList images;    // InlineLabelRecord
};
static_assert(sizeof(PresentationFrameRecordV1) == 160 && offsetof(PresentationFrameRecordV1, canvasWidth) == 16 &&
              offsetof(PresentationFrameRecordV1, sceneOpacity) == 24 &&
              offsetof(PresentationFrameRecordV1, cameraPresent) == 28 &&
              offsetof(PresentationFrameRecordV1, eye) == 32 && offsetof(PresentationFrameRecordV1, target) == 44 &&
              offsetof(PresentationFrameRecordV1, verticalFovDegrees) == 56 &&
              offsetof(PresentationFrameRecordV1, meshes) == 64 && offsetof(PresentationFrameRecordV1, paints) == 88 &&
              offsetof(PresentationFrameRecordV1, texts) == 112 && offsetof(PresentationFrameRecordV1, images) == 136);

// The fields add up to 312 bytes, a multiple of 8, so records follow each other in the host's
// array without tail padding. The identity comes first here as in the other per-mesh records.
struct MeshRecord {
  std::uint64_t identity = 0;
  std::uint32_t locatorLength = 0;
  std::uint32_t visible = 0;
  char locator[kLocatorBytes] = {};
  float position[3] = {};
  // The scalar part comes first; a library that stores x, y, z, w needs the values reordered. No
  // rotation is 1, 0, 0, 0, not the all-zero default.
  float rotation[4] = {};  // w, x, y, z
  float scale[3] = {};
  float velocity[3] = {};
  std::uint32_t colour = 0;  // 0xRRGGBBAA
};
static_assert(sizeof(MeshRecord) == 312 && offsetof(MeshRecord, locator) == 16 &&
              offsetof(MeshRecord, position) == 256 && offsetof(MeshRecord, rotation) == 268 &&
              offsetof(MeshRecord, scale) == 284 && offsetof(MeshRecord, velocity) == 296 &&
              offsetof(MeshRecord, colour) == 308);

struct PaintCommandRecord {
  std::uint64_t identity = 0;
  std::uint32_t kind = 0;       // paint_kind
  std::uint32_t reference = 0;  // text record (kinds 2, 5) or image label (3, 6)
  // The meaning of the last two numbers depends on kind. With 10, 20, 110, 40 a rectangle starts
  // at (10, 20) and is 110 wide and 40 high, while a line runs from (10, 20) to (110, 40).
  std::int32_t rect[4] = {};    // x, y, width, height; a line's x0, y0, x1, y1
  std::int32_t clip[4] = {};
  std::uint32_t colour = 0;
  float opacity = 0.0f;
  // One field with three meanings, so kind has to be checked before it is used.
  float radius = 0.0f;  // corner radius, a line's thickness, an image's corner radius
  float borderWidth = 0.0f;
  float imageRect[4] = {};  // left, top, right, bottom
};
static_assert(sizeof(PaintCommandRecord) == 80 && offsetof(PaintCommandRecord, rect) == 16 &&
              offsetof(PaintCommandRecord, clip) == 32 && offsetof(PaintCommandRecord, colour) == 48 &&
              offsetof(PaintCommandRecord, opacity) == 52 && offsetof(PaintCommandRecord, radius) == 56 &&
              offsetof(PaintCommandRecord, borderWidth) == 60 && offsetof(PaintCommandRecord, imageRect) == 64);

// Its widest member is 4 bytes, so the array stride is exactly 604 and a record may start on an
// address that is not a multiple of 8.
struct TextRecord {
  std::uint32_t textLength = 0;
  std::uint32_t familyLength = 0;
  char text[kTextBytes] = {};
  char family[kFamilyBytes] = {};
  float fontSize = 0.0f;
  float lineHeight = 0.0f;
  float letterSpacing = 0.0f;
  std::uint16_t weight = 0;
  std::uint8_t italic = 0;
  std::uint8_t alignment = 0;
  std::uint16_t lineLimit = 0;
  std::uint8_t overflow = 0;
  // Named filler for the last byte: the fields before it end at 603, and naming it lets the
  // encoder set it to zero instead of leaving an undefined byte.
  std::uint8_t zero = 0;
};
static_assert(sizeof(TextRecord) == 604 && offsetof(TextRecord, text) == 8 && offsetof(TextRecord, family) == 520 &&
              offsetof(TextRecord, fontSize) == 584 && offsetof(TextRecord, weight) == 596 &&
              offsetof(TextRecord, italic) == 598 && offsetof(TextRecord, alignment) == 599 &&
              offsetof(TextRecord, lineLimit) == 600 && offsetof(TextRecord, overflow) == 602);

// Length and bytes only, 4 + 240 = 244, with 4-byte alignment like TextRecord.
struct InlineLabelRecord {
  std::uint32_t length = 0;
  char bytes[kLocatorBytes] = {};
};
static_assert(sizeof(InlineLabelRecord) == 244);

// The three camera records and the shadow focus share one pattern: version, size, generation, then
// a present word at offset 16 that says whether the values after it apply.
struct CameraClipRecordV1 {
  std::uint32_t version = kVersion;
  std::uint32_t size = 32;
  std::uint64_t generation = 0;
  std::uint32_t present = 0;
  float nearPlane = 0.0f;
  float farPlane = 0.0f;
  // The fields before it end at 28, but the 64-bit generation forces a multiple of 8, so these 4
  // bytes would exist anyway; naming them makes them controllable.
  std::uint32_t reserved = 0;
};
static_assert(sizeof(CameraClipRecordV1) == 32 && offsetof(CameraClipRecordV1, present) == 16 &&
              offsetof(CameraClipRecordV1, nearPlane) == 20 && offsetof(CameraClipRecordV1, farPlane) == 24);

struct CameraProjectionRecordV1 {
  std::uint32_t version = kVersion;
  std::uint32_t size = 24;
  std::uint64_t generation = 0;
  std::uint32_t present = 0;
  float offset = 0.0f;
};
static_assert(sizeof(CameraProjectionRecordV1) == 24 && offsetof(CameraProjectionRecordV1, offset) == 20);

// The three floats follow the present word at offset 20, which is fine for 4-byte values and fills
// the record to 32 bytes with no filler.
struct CameraUpRecordV1 {
  std::uint32_t version = kVersion;
  std::uint32_t size = 32;
  std::uint64_t generation = 0;
  std::uint32_t present = 0;
  float up[3] = {};
};
static_assert(sizeof(CameraUpRecordV1) == 32 && offsetof(CameraUpRecordV1, up) == 20);

struct ShadowFocusRecordV1 {
  std::uint32_t version = kVersion;
  std::uint32_t size = 40;
  std::uint64_t generation = 0;
  std::uint32_t present = 0;
  float centre[3] = {};
  float radius = 0.0f;
  std::uint32_t reserved = 0;
};
static_assert(sizeof(ShadowFocusRecordV1) == 40 && offsetof(ShadowFocusRecordV1, centre) == 20 &&
              offsetof(ShadowFocusRecordV1, radius) == 32);

// Four rows of 16 bytes. From offset 16 each row is a three-float vector followed by the scalar
// kept beside it: colour and intensity, position and range, direction and cone.
struct LightRecord {
  std::uint64_t identity = 0;
  std::uint32_t kind = 0;  // light_kind
  std::uint32_t variantWord = 0;
  float colour[3] = {};
  float intensity = 0.0f;
  float position[3] = {};
  float range = 0.0f;
  float direction[3] = {};
  float cone = 0.0f;
};
static_assert(sizeof(LightRecord) == 64 && offsetof(LightRecord, colour) == 16 &&
              offsetof(LightRecord, intensity) == 28 && offsetof(LightRecord, position) == 32 &&
              offsetof(LightRecord, range) == 44 && offsetof(LightRecord, direction) == 48 &&
              offsetof(LightRecord, cone) == 60);

// Every optional block has its place whether present or not, which keeps the stride at 128 bytes;
// flags decides which blocks are read.
struct MaterialRecord {
  std::uint64_t identity = 0;
  std::uint32_t flags = 0;  // material_flag
  std::uint32_t lodClass = 0;
  std::int32_t effectKind = 0;  // effect block 1's kind word
  float opacity = 0.0f;
  // Surface treatment: strength, four weights, parameter, mode selector.
  float surfaceTreatment[7] = {};
  float proceduralMaterial[4] = {};
  float proceduralTerrain[4] = {};
  float debugColour[4] = {};
  float effect[6] = {};  // the one effect block present
  // The float blocks end at 124, and the 64-bit identity needs the next record to start at a
  // multiple of 8.
  std::uint32_t padding = 0;
};
static_assert(sizeof(MaterialRecord) == 128 && offsetof(MaterialRecord, flags) == 8 &&
              offsetof(MaterialRecord, lodClass) == 12 && offsetof(MaterialRecord, effectKind) == 16 &&
              offsetof(MaterialRecord, opacity) == 20 && offsetof(MaterialRecord, surfaceTreatment) == 24 &&
              offsetof(MaterialRecord, proceduralMaterial) == 52 && offsetof(MaterialRecord, proceduralTerrain) == 68 &&
              offsetof(MaterialRecord, debugColour) == 84 && offsetof(MaterialRecord, effect) == 100 &&
              offsetof(MaterialRecord, padding) == 124);

// The three locators have their lengths at the front and their bytes at the end. They take 720 of
// the 816 bytes whether or not they hold text, so the lengths tell which are in use.
struct MeshResourceRecord {
  std::uint64_t identity = 0;
  std::uint32_t flags = 0;  // resource_flag
  std::uint32_t fallbackLength = 0;
  std::uint32_t reducedLength = 0;
  std::uint32_t coarseLength = 0;
  std::uint64_t componentMask = 0;
  float fallbackScale[3] = {};
  // Follows three floats that end at 44 and puts the 64-bit parent at 48.
  std::uint32_t reserved0 = 0;
  std::uint64_t parent = 0;
  std::uint32_t slot = 0;
  std::uint32_t reserved1 = 0;
  float translation[3] = {};
  float rotation[4] = {};  // w, x, y, z
  char fallback[kLocatorBytes] = {};
  char reduced[kLocatorBytes] = {};
  char coarse[kLocatorBytes] = {};
  // The last locator ends at 812; these 4 bytes round the record up to 816, which is 102 * 8.
  std::uint32_t padding = 0;
};
static_assert(sizeof(MeshResourceRecord) == 816 && offsetof(MeshResourceRecord, componentMask) == 24 &&
              offsetof(MeshResourceRecord, fallbackScale) == 32 && offsetof(MeshResourceRecord, reserved0) == 44 &&
              offsetof(MeshResourceRecord, parent) == 48 && offsetof(MeshResourceRecord, slot) == 56 &&
              offsetof(MeshResourceRecord, translation) == 64 && offsetof(MeshResourceRecord, rotation) == 76 &&
              offsetof(MeshResourceRecord, fallback) == 92 && offsetof(MeshResourceRecord, reduced) == 332 &&
              offsetof(MeshResourceRecord, coarse) == 572 && offsetof(MeshResourceRecord, padding) == 812);

// Equality compares all three fields, so a slot that has been reused under a new generation does
// not compare equal to the old handle.
struct ResidentHandle {
  std::uint64_t identity = 0;
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
  bool operator==(const ResidentHandle&) const = default;
};
static_assert(sizeof(ResidentHandle) == 16);

// One handle per detail level for the mesh named by identity: 8 + 3 * 16 = 56 bytes.
struct MeshResidencyRecord {
  std::uint64_t identity = 0;
  ResidentHandle full;
  ResidentHandle reduced;
  ResidentHandle coarse;
};
static_assert(sizeof(MeshResidencyRecord) == 56 && offsetof(MeshResidencyRecord, full) == 8 &&
              offsetof(MeshResidencyRecord, reduced) == 24 && offsetof(MeshResidencyRecord, coarse) == 40);

struct LodDitherRecord {
  std::uint64_t identity = 0;
  std::uint32_t state = 0;  // 0 none, 1 and 2 the two directions
  float fade = 0.0f;
};
static_assert(sizeof(LodDitherRecord) == 16);

// The same shape as LodDitherRecord, 16 bytes with a word and a float, so no size check can tell
// the two lists apart if they are mixed up.
struct MeshMorphRecord {
  std::uint64_t identity = 0;
  std::uint32_t target = 0;  // 0 none
  float weight = 0.0f;
};
static_assert(sizeof(MeshMorphRecord) == 16);

struct ThrusterFrameRecord {
  float origin[3] = {};
  float plumeExtent = 0.0f;
  float direction[3] = {};
  std::uint32_t controlBits = 0;
  std::uint32_t secondValue = 0;
  std::uint32_t reserved[3] = {};
};
static_assert(sizeof(ThrusterFrameRecord) == 48);

// The largest list item here, since four locators and all thruster frames are inline; 10 emitters
// already need 19040 bytes in the host's array.
struct ParticleEmitterRecord {
  std::uint64_t identity = 0;
  std::uint32_t computeLength = 0;
  std::uint32_t vertexLength = 0;
  std::uint32_t fragmentLength = 0;
  std::uint32_t textureLength = 0;
  char compute[kLocatorBytes] = {};
  char vertex[kLocatorBytes] = {};
  char fragment[kLocatorBytes] = {};
  char texture[kLocatorBytes] = {};
  float position[3] = {};
  float rotation[4] = {};  // w, x, y, z
  float scale[3] = {};
  std::uint32_t capacity = 0;
  std::uint32_t secondCount = 0;
  std::uint32_t styles[2] = {};
  std::uint32_t controlMask = 0;
  // The number of entries of frames in use, at most 16. The array keeps its full length, so a
  // reader stops at this count.
  std::uint32_t thrusterFrameCount = 0;
  float stateValues[2] = {};
  std::int32_t stateWords[2] = {};
  float lifetime = 0.0f;
  float spawnRate = 0.0f;
  float acceleration[3] = {};
  float spawnMin[3] = {};
  float spawnMax[3] = {};
  float velocityMin[3] = {};
  float velocityMax[3] = {};
  ThrusterFrameRecord frames[kThrusterFrames];
  std::uint32_t padding = 0;
};
static_assert(sizeof(ParticleEmitterRecord) == 1904 && offsetof(ParticleEmitterRecord, compute) == 24 &&
              offsetof(ParticleEmitterRecord, vertex) == 264 && offsetof(ParticleEmitterRecord, fragment) == 504 &&
              offsetof(ParticleEmitterRecord, texture) == 744 && offsetof(ParticleEmitterRecord, position) == 984 &&
              offsetof(ParticleEmitterRecord, rotation) == 996 && offsetof(ParticleEmitterRecord, scale) == 1012 &&
              offsetof(ParticleEmitterRecord, capacity) == 1024 && offsetof(ParticleEmitterRecord, styles) == 1032 &&
              offsetof(ParticleEmitterRecord, controlMask) == 1040 &&
              offsetof(ParticleEmitterRecord, thrusterFrameCount) == 1044 &&
              offsetof(ParticleEmitterRecord, stateValues) == 1048 &&
              offsetof(ParticleEmitterRecord, stateWords) == 1056 && offsetof(ParticleEmitterRecord, lifetime) == 1064 &&
              offsetof(ParticleEmitterRecord, spawnRate) == 1068 &&
              offsetof(ParticleEmitterRecord, acceleration) == 1072 &&
              offsetof(ParticleEmitterRecord, spawnMin) == 1084 && offsetof(ParticleEmitterRecord, spawnMax) == 1096 &&
              offsetof(ParticleEmitterRecord, velocityMin) == 1108 &&
              offsetof(ParticleEmitterRecord, velocityMax) == 1120 && offsetof(ParticleEmitterRecord, frames) == 1132 &&
              offsetof(ParticleEmitterRecord, padding) == 1900);

// Unlike the other list items this one holds pointers to its bulk data. Only the addresses are
// copied into the host's array, so the data behind them has to stay alive and unchanged while the
// host reads it.
struct BakedTerrainRecord {
  std::uint64_t identity = 0;
  std::uint32_t visible = 0;
  std::uint32_t sourceKind = 0;  // 0 none, 1 per-vertex data, 2 with a detail layer
  char digest[65] = {};          // 64 lower-case hexadecimal digits and a zero byte
  // The digest ends at 16 + 65 = 81, and these 7 bytes bring the 64-bit origin to 88. Named filler
  // can be zeroed explicitly.
  std::uint8_t padding0[7] = {};
  std::int64_t origin[2] = {};  // x, z in millimetres
  std::int64_t cellSpacing = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::int32_t minHeight = 0;
  std::int32_t maxHeight = 0;
  const std::int32_t* heights = nullptr;
  const std::int16_t* normalX = nullptr;
  const std::int16_t* normalY = nullptr;
  const std::int16_t* normalZ = nullptr;
  const std::uint32_t* indices = nullptr;
  const std::uint8_t* source = nullptr;  // 4 bytes per vertex
  // In bytes, not vertices: 6 vertices at 4 bytes each give 24.
  std::uint32_t sourceLength = 0;
  std::uint32_t reserved0 = 0;
  std::uint64_t detailSpacing = 0;        // millimetres per detail texel
  std::uint32_t detailDimensions[2] = {};  // columns, rows
  const std::uint8_t* detail = nullptr;    // 3 bytes per detail texel
  // Follows from the dimensions: a detail layer of 4 columns and 2 rows has 8 texels and 24 bytes.
  std::uint32_t detailLength = 0;          // bytes
  std::uint32_t vertexCount = 0;
  std::uint32_t indexCount = 0;
  std::uint32_t reserved1 = 0;
};
static_assert(sizeof(BakedTerrainRecord) == 224 && offsetof(BakedTerrainRecord, sourceKind) == 12 &&
              offsetof(BakedTerrainRecord, digest) == 16 && offsetof(BakedTerrainRecord, origin) == 88 &&
              offsetof(BakedTerrainRecord, cellSpacing) == 104 && offsetof(BakedTerrainRecord, columns) == 112 &&
              offsetof(BakedTerrainRecord, minHeight) == 120 && offsetof(BakedTerrainRecord, heights) == 128 &&
              offsetof(BakedTerrainRecord, source) == 168 && offsetof(BakedTerrainRecord, sourceLength) == 176 &&
              offsetof(BakedTerrainRecord, reserved0) == 180 && offsetof(BakedTerrainRecord, detailSpacing) == 184 &&
              offsetof(BakedTerrainRecord, detailDimensions) == 192 && offsetof(BakedTerrainRecord, detail) == 200 &&
              offsetof(BakedTerrainRecord, detailLength) == 208 && offsetof(BakedTerrainRecord, vertexCount) == 212 &&
              offsetof(BakedTerrainRecord, indexCount) == 216 && offsetof(BakedTerrainRecord, reserved1) == 220);

struct WorldUiPanelRecord {
  std::uint64_t identity = 0;
  float position[3] = {};
  float right[3] = {};
  float up[3] = {};
  float worldWidth = 0.0f;
  float worldHeight = 0.0f;
  std::int32_t canvasWidth = 0;
  std::int32_t canvasHeight = 0;
  // A panel owns a run of the shared paint list of WorldUiRecordV1: with firstCommand 10 and
  // commandCount 5 it draws commands 10 to 14.
  std::uint32_t firstCommand = 0;
  std::uint32_t commandCount = 0;
  std::uint32_t padding = 0;
};
static_assert(sizeof(WorldUiPanelRecord) == 72 && offsetof(WorldUiPanelRecord, worldWidth) == 44 &&
              offsetof(WorldUiPanelRecord, canvasWidth) == 52 && offsetof(WorldUiPanelRecord, firstCommand) == 60 &&
              offsetof(WorldUiPanelRecord, commandCount) == 64);

// Works like the frame record, with panels in place of meshes. There is no image list, so the
// image paint kinds have no labels to refer to here.
struct WorldUiRecordV1 {
  std::uint32_t version = kVersion;
  std::uint32_t size = 88;
  std::uint64_t generation = 0;
  EmbeddedList panels;  // WorldUiPanelRecord, capacity 4
  // The 192 commands are shared by the panels, not granted to each one.
  EmbeddedList paints;  // PaintCommandRecord, capacity 192
  EmbeddedList texts;   // TextRecord, capacity 32
};
static_assert(sizeof(WorldUiRecordV1) == 88 && offsetof(WorldUiRecordV1, panels) == 16 &&
              offsetof(WorldUiRecordV1, paints) == 40 && offsetof(WorldUiRecordV1, texts) == 64);

struct AudioSourceRecord {
  std::uint64_t identifier = 0;
  std::uint64_t instance = 0;
  std::uint32_t locatorLength = 0;
  std::uint32_t flags[2] = {};  // state flag, looping
  std::uint32_t relative = 0;
  // Zero means the source has no position, which a position of 0, 0, 0 alone could not express;
  // rangePresent does the same for range.
  std::uint32_t positionPresent = 0;
  std::uint32_t rangePresent = 0;
  float gain = 0.0f;
  float pitch = 0.0f;
  float position[3] = {};
  float range[2] = {};  // minimum, maximum
  float rolloff = 0.0f;
  char locator[kAudioLocatorBytes] = {};
};
static_assert(sizeof(AudioSourceRecord) == 328 && offsetof(AudioSourceRecord, locatorLength) == 16 &&
              offsetof(AudioSourceRecord, relative) == 28 && offsetof(AudioSourceRecord, positionPresent) == 32 &&
              offsetof(AudioSourceRecord, gain) == 40 && offsetof(AudioSourceRecord, position) == 48 &&
              offsetof(AudioSourceRecord, range) == 60 && offsetof(AudioSourceRecord, rolloff) == 68 &&
              offsetof(AudioSourceRecord, locator) == 72);

// Used in both directions: the host writes the locator and its length to ask about a sound, and
// the callback answers with the flags, level and tag. It has no generation field, unlike the other
// two audio query records.
struct AudioProfileRecord {
  std::uint32_t version = kVersion;
  std::uint32_t size = 352;
  std::uint32_t locatorLength = 0;  // from the host
  std::uint32_t flags[3] = {};
  float level = 0.0f;
  std::uint32_t tagLength = 0;
  char locator[kAudioLocatorBytes] = {};  // from the host
  char tag[64] = {};
};
static_assert(sizeof(AudioProfileRecord) == 352 && offsetof(AudioProfileRecord, level) == 24 &&
              offsetof(AudioProfileRecord, tagLength) == 28 && offsetof(AudioProfileRecord, locator) == 32 &&
              offsetof(AudioProfileRecord, tag) == 288);

// Identifier, instance and locator describe the source being asked about; state and the resident
// fields are the answer. The resident fields count only with state 3.
struct AudioResidencyRecord {
  std::uint32_t version = kVersion;
  std::uint32_t size = 312;
  std::uint64_t generation = 0;  // from the host
  std::uint64_t identifier = 0;
  std::uint64_t instance = 0;
  std::uint32_t locatorLength = 0;
  std::uint32_t state = 0;  // 1 pending, 2 failed, 3 resident
  std::uint64_t residentValue = 0;
  std::uint32_t residentWords[2] = {};
  char locator[kAudioLocatorBytes] = {};
};
static_assert(sizeof(AudioResidencyRecord) == 312 && offsetof(AudioResidencyRecord, locatorLength) == 32 &&
              offsetof(AudioResidencyRecord, state) == 36 && offsetof(AudioResidencyRecord, residentValue) == 40 &&
              offsetof(AudioResidencyRecord, locator) == 56);

// Carries a report from the host about one source. The event numbers differ from the states the
// product receives: playback_state turns 1 into 0, 3 into 1 and 2 into 2.
struct AudioPlaybackRecord {
  std::uint32_t version = kVersion;
  std::uint32_t size = 296;
  std::uint64_t generation = 0;
  std::uint64_t identifier = 0;
  std::uint64_t instance = 0;
  std::uint32_t locatorLength = 0;
  std::uint32_t event = 0;  // 1 to 3
  char locator[kAudioLocatorBytes] = {};
};
static_assert(sizeof(AudioPlaybackRecord) == 296 && offsetof(AudioPlaybackRecord, locatorLength) == 32 &&
              offsetof(AudioPlaybackRecord, event) == 36 && offsetof(AudioPlaybackRecord, locator) == 40);

}  // namespace qorv_entry_abi::records
