// Reading the catalogue document into its records over the exact JSON reader
// (iterative, depth-limited, UTF-8 validated). Every helper answers false for
// a value that does not fit its record; the caller gives up at the first.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>

#include "qorv_json/json.h"
#include "zeva_rivoz_erazivedi/catalogue_document.h"

namespace zeva_rivoz_erazivedi {
namespace {

using qorv_json::Value;

// The deepest the catalogue's own records nest is 6 (root, family list,
// family, motion, carrier list, carrier); the rest of the limit leaves room
// for the values a static authority ignores. Deeper documents are refused without recursion.
constexpr std::size_t kMaxDepth = 64;

// An object whose keys are exactly `required` plus any of `optional`, each
// once.
bool has_exact_keys(const Value& v, std::initializer_list<std::string_view> required,
                    std::initializer_list<std::string_view> optional = {}) {
  if (!v.is_object() || v.repeated_key()) return false;
  const auto listed = [](std::initializer_list<std::string_view> keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  for (const auto& member : v.members()) {
    if (!listed(required, member.key()) && !listed(optional, member.key())) return false;
  }
  return std::all_of(required.begin(), required.end(), [&](std::string_view key) { return v.find(key).has_value(); });
}

bool read_text(const std::optional<Value>& v, std::string& out) {
  if (!v || !v->is_string()) return false;
  out = v->text();
  return true;
}

// A JSON integer without sign, fraction or exponent, at most `max`.
bool read_unsigned(const std::optional<Value>& v, std::uint64_t max, std::uint64_t& out) {
  if (!v || !v->is_number() || v->text().empty()) return false;
  const std::string_view t = v->text();
  if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::uint64_t value = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || value > max) return false;
  out = value;
  return true;
}

template <typename T>
bool read_integer(const std::optional<Value>& v, T& out) {
  std::uint64_t value = 0;
  if (!read_unsigned(v, std::numeric_limits<T>::max(), value)) return false;
  out = static_cast<T>(value);
  return true;
}

// Any JSON number within the range of a 64-bit float, correctly rounded; a
// magnitude too small for a float reads as zero (or a subnormal), one too
// large is refused.
bool read_number(const std::optional<Value>& v, double& out) {
  if (!v || !v->is_number()) return false;
  const std::string_view t = v->text();
  double value = 0.0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
    out = value;
    return true;
  }
  if (r.ec != std::errc::result_out_of_range) return false;
  // from_chars reports underflow and overflow alike; strtod tells them apart
  // and rounds an underflow correctly (it needs the text NUL-terminated).
  const std::string terminated(t);
  errno = 0;
  char* end = nullptr;
  value = std::strtod(terminated.c_str(), &end);
  if (end != terminated.c_str() + terminated.size() || std::isinf(value)) return false;
  out = value;
  return true;
}

template <std::size_t N>
bool read_numbers(const std::optional<Value>& v, std::array<double, N>& out) {
  if (!v || !v->is_array() || v->items().size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!read_number(v->items()[i], out[i])) return false;
  }
  return true;
}

// An array of exactly N elements, each read by `read_one`.
template <std::size_t N, typename T, typename F>
bool read_fixed(const std::optional<Value>& v, std::array<T, N>& out, F read_one) {
  if (!v || !v->is_array() || v->items().size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!read_one(v->items()[i], out[i])) return false;
  }
  return true;
}

bool read_model(const Value& v, RuntimeModel& out) {
  if (!has_exact_keys(v, {"path", "inputBytes", "sha256", "format"})) return false;
  std::string format;
  if (!read_text(v.find("path"), out.path) || !read_unsigned(v.find("inputBytes"), UINT64_MAX, out.input_bytes) ||
      !read_text(v.find("sha256"), out.sha256) || !read_text(v.find("format"), format)) {
    return false;
  }
  if (format == "glb") {
    out.format = RuntimeModelFormat::Glb;
  } else if (format == "compiled-model-v1") {
    out.format = RuntimeModelFormat::CompiledModelV1;
  } else {
    return false;
  }
  return true;
}

bool read_family_model(const Value& v, FamilyModel& out) {
  return has_exact_keys(v, {"path", "sha256", "vertices", "triangles"}) && read_text(v.find("path"), out.path) &&
         read_text(v.find("sha256"), out.sha256) && read_integer(v.find("vertices"), out.vertices) &&
         read_integer(v.find("triangles"), out.triangles);
}

bool read_tier(const Value& v, FamilyTier& out) {
  if (!has_exact_keys(v, {"parentSha256", "rootDisplacementBound", "correspondenceSha256"}, {"companionSha256"})) {
    return false;
  }
  if (!read_text(v.find("parentSha256"), out.parent_sha256) ||
      !read_number(v.find("rootDisplacementBound"), out.root_displacement_bound) ||
      !read_text(v.find("correspondenceSha256"), out.correspondence_sha256)) {
    return false;
  }
  const std::optional<Value> companion = v.find("companionSha256");
  out.companion_sha256.reset();
  if (companion && !companion->is_null()) {
    std::string text;
    if (!read_text(companion, text)) return false;
    out.companion_sha256 = std::move(text);
  }
  return true;
}

bool read_bounds(const std::optional<Value>& v, Bounds& out) {
  return v.has_value() && has_exact_keys(*v, {"minimum", "maximum"}) && read_numbers(v->find("minimum"), out.minimum) &&
         read_numbers(v->find("maximum"), out.maximum);
}

bool read_policy(const std::optional<Value>& v, Policy& out) {
  return v.has_value() && has_exact_keys(*v, {"enterPixels", "exitPixels", "transitionSeconds"}) &&
         read_number(v->find("enterPixels"), out.enter_pixels) && read_number(v->find("exitPixels"), out.exit_pixels) &&
         read_number(v->find("transitionSeconds"), out.transition_seconds);
}

// "kind" exactly once; a static authority ignores every other key, a ship
// authority holds exactly its four texts besides "kind".
bool read_authority(const std::optional<Value>& v, RuntimeLodAuthority& out) {
  if (!v || !v->is_object()) return false;
  const auto members = v->members();
  const auto kind =
      std::find_if(members.begin(), members.end(), [](const qorv_json::Member& m) { return m.key() == "kind"; });
  if (kind == members.end() || kind->repeated() || !kind->value().is_string()) return false;
  if (kind->value().text() == "static-render-v1") {
    out = StaticAuthority{};
    return true;
  }
  if (kind->value().text() != "ship-render-v1") return false;
  ShipAuthority ship;
  if (!has_exact_keys(*v, {"kind", "manifestPath", "manifestSha256", "artifactID", "resourceID"}) ||
      !read_text(v->find("manifestPath"), ship.manifest_path) ||
      !read_text(v->find("manifestSha256"), ship.manifest_sha256) ||
      !read_text(v->find("artifactID"), ship.artifact_id) || !read_text(v->find("resourceID"), ship.resource_id)) {
    return false;
  }
  out = std::move(ship);
  return true;
}

bool read_carrier(const Value& v, Carrier& out) {
  return has_exact_keys(v, {"path", "sha256", "sourceTier", "collapseCount", "scheduleSha256", "companionSha256"}) &&
         read_text(v.find("path"), out.path) && read_text(v.find("sha256"), out.sha256) &&
         read_integer(v.find("sourceTier"), out.source_tier) &&
         read_integer(v.find("collapseCount"), out.collapse_count) &&
         read_text(v.find("scheduleSha256"), out.schedule_sha256) &&
         read_text(v.find("companionSha256"), out.companion_sha256);
}

bool read_transition(const Value& v, Transition& out) {
  return has_exact_keys(v, {"sourceTier", "targetTier", "carrier", "targetStop", "rootMotionBound", "proofSha256"}) &&
         read_integer(v.find("sourceTier"), out.source_tier) && read_integer(v.find("targetTier"), out.target_tier) &&
         read_integer(v.find("carrier"), out.carrier) && read_integer(v.find("targetStop"), out.target_stop) &&
         read_number(v.find("rootMotionBound"), out.root_motion_bound) &&
         read_text(v.find("proofSha256"), out.proof_sha256);
}

// null and an absent key give no record.
bool read_motion(const std::optional<Value>& v, std::optional<MotionRecord>& out) {
  out.reset();
  if (!v || v->is_null()) return true;
  MotionRecord motion;
  if (!has_exact_keys(*v, {"format", "carriers", "transitions"}) || !read_text(v->find("format"), motion.format) ||
      !read_fixed(v->find("carriers"), motion.carriers, read_carrier) ||
      !read_fixed(v->find("transitions"), motion.transitions, read_transition)) {
    return false;
  }
  out = std::move(motion);
  return true;
}

bool read_family(const Value& v, FamilyRecord& out) {
  return has_exact_keys(v, {"format", "coordinateSpace", "models", "tiers", "bounds", "policy", "authority"},
                        {"motion"}) &&
         read_text(v.find("format"), out.format) && read_text(v.find("coordinateSpace"), out.coordinate_space) &&
         read_fixed(v.find("models"), out.models, read_family_model) &&
         read_fixed(v.find("tiers"), out.tiers, read_tier) && read_bounds(v.find("bounds"), out.bounds) &&
         read_policy(v.find("policy"), out.policy) && read_authority(v.find("authority"), out.authority) &&
         read_motion(v.find("motion"), out.motion);
}

// Each element is kept only once it has read as a record, so the list never
// grows beyond what the document really holds: a megabyte of bare numbers
// must not first make room for half a million family records.
template <typename T, typename F>
bool read_list(const std::optional<Value>& v, std::vector<T>& out, F read_one) {
  if (!v || !v->is_array()) return false;
  out.clear();
  for (const Value& item : v->items()) {
    T record{};
    if (!read_one(item, record)) return false;
    out.push_back(std::move(record));
  }
  return true;
}

}  // namespace

std::optional<RuntimeModelDocument> read_document(std::string_view bytes) {
  const auto parsed = qorv_json::parse(bytes, qorv_json::ParseOptions{.max_depth = kMaxDepth});
  if (!parsed) return std::nullopt;
  const Value& root = parsed->root();
  RuntimeModelDocument document;
  if (!has_exact_keys(root, {"schema", "models"}, {"progressiveFamilies"}) ||
      !read_integer(root.find("schema"), document.schema) || !read_list(root.find("models"), document.models, read_model)) {
    return std::nullopt;
  }
  if (const std::optional<Value> families = root.find("progressiveFamilies")) {
    if (!read_list(families, document.progressive_families, read_family)) return std::nullopt;
  }
  return document;
}

}  // namespace zeva_rivoz_erazivedi
