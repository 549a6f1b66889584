#pragma once
// The records of the runtime model catalogue document as they are read. The
// reader checks structure and JSON types only; value rules belong to decode
// and to family admission.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zeva_rivoz_erazivedi {

enum class RuntimeModelFormat : std::uint8_t {
  Glb,              // "glb": a binary glTF file, path ends in ".glb"
  CompiledModelV1,  // "compiled-model-v1": a compiled model, path ends in ".qvmt"
};

// One model file of the catalogue.
struct RuntimeModel {
  std::string path;              // logical path under "models/"
  std::uint64_t input_bytes = 0;  // exact byte length of the file
  std::string sha256;            // 64 lower-case hex digits once decoded
  RuntimeModelFormat format = RuntimeModelFormat::Glb;
};

// One level of a family.
struct FamilyModel {
  std::string path;    // a path of the catalogue's model list
  std::string sha256;  // that model's digest as the list states it
  std::uint32_t vertices = 0;
  std::uint32_t triangles = 0;
};

// The step from level i to level i + 1.
struct FamilyTier {
  std::string parent_sha256;             // "sha256" of the finer level
  double root_displacement_bound = 0.0;  // object-space units
  std::string correspondence_sha256;     // carried unchanged
  std::optional<std::string> companion_sha256;  // absent and null read alike
};

// The family's box in object space.
struct Bounds {
  std::array<double, 3> minimum{};
  std::array<double, 3> maximum{};
};

// Level switch thresholds (pixels) and duration (seconds).
struct Policy {
  double enter_pixels = 0.0;
  double exit_pixels = 0.0;
  double transition_seconds = 0.0;
};

// Authority "static-render-v1": holds nothing.
struct StaticAuthority {};

// Authority "ship-render-v1": binds the family to a ship's runtime manifest.
struct ShipAuthority {
  std::string manifest_path;    // "manifestPath"
  std::string manifest_sha256;  // "manifestSha256"
  std::string artifact_id;      // "artifactID"
  std::string resource_id;      // "resourceID"
};

using RuntimeLodAuthority = std::variant<StaticAuthority, ShipAuthority>;

// A further model of the catalogue that a morph runs on.
struct Carrier {
  std::string path;
  std::string sha256;
  std::uint8_t source_tier = 0;
  std::uint32_t collapse_count = 0;
  std::string schedule_sha256;
  std::string companion_sha256;
};

// A step from one level to a coarser one along a carrier.
struct Transition {
  std::uint8_t source_tier = 0;
  std::uint8_t target_tier = 0;
  std::uint8_t carrier = 0;
  std::uint32_t target_stop = 0;
  double root_motion_bound = 0.0;
  std::string proof_sha256;
};

// The ordered morph family over a family's three levels.
struct MotionRecord {
  std::string format;
  std::array<Carrier, 2> carriers;        // carrier j starts from level j
  std::array<Transition, 3> transitions;  // levels 0->1, 0->2, 1->2
};

// One progressive level-of-detail family as written in the document.
struct FamilyRecord {
  std::string format;
  std::string coordinate_space;
  std::array<FamilyModel, 3> models;  // level 0 is the finest
  std::array<FamilyTier, 2> tiers;
  Bounds bounds;
  Policy policy;
  RuntimeLodAuthority authority;
  std::optional<MotionRecord> motion;  // absent and null read alike
};

// The document root.
struct RuntimeModelDocument {
  std::uint32_t schema = 0;
  std::vector<RuntimeModel> models;
  std::vector<FamilyRecord> progressive_families;  // absent key reads as empty
};

// Reads `bytes` into the records: leading and trailing JSON white space, no
// unknown, repeated or missing keys, exact JSON types, arrays of the fixed
// lengths, integers within their type and numbers within the range of a
// 64-bit float. Nesting is bounded, so no input can exhaust the stack.
// Nothing on any failure; the reason is not kept.
std::optional<RuntimeModelDocument> read_document(std::string_view bytes);

}  // namespace zeva_rivoz_erazivedi
