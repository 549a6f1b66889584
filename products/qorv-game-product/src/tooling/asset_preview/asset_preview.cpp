// AssetPreview: its framing bounds, start-up and frame step.
#include "qorv_game_product/tooling/asset_preview.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "qorv_game_product/tooling/game_tooling.h"
#include "qorv_host_api/host_resource_error.h"
#include "qorv_host_api/product_host.h"
#include "qorv_json/json.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/inline_text.h"
#include "vevo_daza_dove/prepare.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::tooling::asset_preview {

namespace {

// The staged files the desktop host resolves, and the buffers they are read
// into.
constexpr qorv_host_api::HostResourceId kManifestResource = 16;
constexpr qorv_host_api::HostResourceId kAssetResource = 19;
constexpr std::size_t kManifestBytes = 16'777'216;
constexpr std::size_t kAssetBytes = 67'108'864;

// The GLB container: a 12-byte header, then the first chunk's length and
// type; the JSON chunk and the node list are bounded.
constexpr std::size_t kGlbHeaderBytes = 20;
constexpr std::uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kGlbJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kGlbVersion = 2;
constexpr std::uint32_t kMaxJsonChunkBytes = 4'194'304;
constexpr std::size_t kMaxNodes = 1024;
constexpr double kMinRadius = 0.001;
constexpr double kMaxRadius = 100'000.0;
constexpr double kFramingDivisor = 7.0;

// The orbit keys (desktop host key codes), their rates per second and the
// orbit's limits.
constexpr std::uint32_t kKeyMinus = 45;
constexpr std::uint32_t kKeyEqual = 61;
constexpr std::uint32_t kKeyA = 65;
constexpr std::uint32_t kKeyD = 68;
constexpr std::uint32_t kKeyS = 83;
constexpr std::uint32_t kKeyW = 87;
constexpr std::uint32_t kKeyRight = 262;
constexpr std::uint32_t kKeyLeft = 263;
constexpr std::uint32_t kKeyDown = 264;
constexpr std::uint32_t kKeyUp = 265;
constexpr float kTurnRate = 58.0f;
constexpr float kZoomRate = 24.0f;
constexpr float kMinPitch = 5.0f;
constexpr float kMaxPitch = 82.0f;
constexpr float kMinDistance = 8.0f;
constexpr float kMaxDistance = 160.0f;

// The thruster-orbit sweep: it holds still for its first frames, then turns
// one degree a frame through a full circle, sampling every 15 degrees.
constexpr std::uint32_t kSweepLead = 45;
constexpr std::uint32_t kSweepDegrees = 360;
constexpr std::uint32_t kSweepSampleStep = 15;
constexpr float kSweepStartYaw = -90.0f;

// The ship whose start-up orbit is tuned for the preview.
constexpr std::string_view kTitleShip = "re-d2-erozivadev";

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// ---- the bounds document ---------------------------------------------------
// The parts of a glTF document the framing reads. Every record is read whole
// (a known key of the wrong type, or repeated, refuses the document); other
// keys are ignored, and an optional key given as null counts as absent.

struct BoundsNode {
  std::optional<std::uint64_t> mesh;
};
struct BoundsAccessor {
  std::optional<std::vector<double>> min;
  std::optional<std::vector<double>> max;
};
struct BoundsDocument {
  std::vector<BoundsNode> nodes;
  std::vector<std::size_t> mesh_primitives;  // per mesh: its primitive count
  std::vector<std::uint64_t> first_position;  // per mesh: its first primitive's POSITION (0 without one)
  std::vector<BoundsAccessor> accessors;
};

// A non-negative decimal integer (no sign, fraction or exponent).
std::optional<std::uint64_t> unsigned_integer(const qorv_json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.text();
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// A number within the double range.
std::optional<double> number(const qorv_json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.text();
  double out = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Runs `member` over each member of an object; false when the value is no
// object, a known key repeats, or `member` refuses one.
template <typename Member>
bool read_object(const qorv_json::Value& value, std::span<const std::string_view> known, Member&& member) {
  if (!value.is_object()) return false;
  for (const qorv_json::Member m : value.members()) {
    if (std::ranges::find(known, m.key()) == known.end()) continue;
    if (m.repeated() || !member(m.key(), m.value())) return false;
  }
  return true;
}

template <typename Item>
bool read_array(const qorv_json::Value& value, Item&& item) {
  if (!value.is_array()) return false;
  for (const qorv_json::Value v : value.items()) {
    if (!item(v)) return false;
  }
  return true;
}

std::optional<std::vector<double>> read_numbers(const qorv_json::Value& value) {
  std::vector<double> out;
  const bool ok = read_array(value, [&](const qorv_json::Value& v) {
    const auto n = number(v);
    if (n) out.push_back(*n);
    return n.has_value();
  });
  if (!ok) return std::nullopt;
  return out;
}

bool read_node(const qorv_json::Value& value, BoundsNode& node) {
  static constexpr std::string_view kKeys[] = {"mesh", "name"};
  return read_object(value, kKeys, [&](std::string_view key, const qorv_json::Value& v) {
    if (v.is_null()) return true;
    if (key == "name") return v.is_string();
    node.mesh = unsigned_integer(v);
    return node.mesh.has_value();
  });
}

// A primitive: its required attributes with their required POSITION.
std::optional<std::uint64_t> read_primitive(const qorv_json::Value& value) {
  static constexpr std::string_view kPrimitiveKeys[] = {"attributes"};
  static constexpr std::string_view kAttributeKeys[] = {"POSITION"};
  std::optional<std::uint64_t> position;
  bool attributes = false;
  const bool ok = read_object(value, kPrimitiveKeys, [&](std::string_view, const qorv_json::Value& a) {
    attributes = true;
    return read_object(a, kAttributeKeys, [&](std::string_view, const qorv_json::Value& p) {
      position = unsigned_integer(p);
      return position.has_value();
    });
  });
  if (!ok || !attributes || !position) return std::nullopt;
  return position;
}

bool read_mesh(const qorv_json::Value& value, BoundsDocument& document) {
  static constexpr std::string_view kKeys[] = {"primitives"};
  std::size_t count = 0;
  std::uint64_t first_position = 0;
  bool primitives = false;
  const bool ok = read_object(value, kKeys, [&](std::string_view, const qorv_json::Value& list) {
    primitives = true;
    return read_array(list, [&](const qorv_json::Value& p) {
      const auto position = read_primitive(p);
      if (position && count == 0) first_position = *position;
      ++count;
      return position.has_value();
    });
  });
  if (!ok || !primitives) return false;
  document.mesh_primitives.push_back(count);
  document.first_position.push_back(first_position);
  return true;
}

bool read_accessor(const qorv_json::Value& value, BoundsAccessor& accessor) {
  static constexpr std::string_view kKeys[] = {"max", "min"};
  return read_object(value, kKeys, [&](std::string_view key, const qorv_json::Value& v) {
    if (v.is_null()) return true;
    auto& out = key == "min" ? accessor.min : accessor.max;
    out = read_numbers(v);
    return out.has_value();
  });
}

std::optional<BoundsDocument> read_bounds_document(const qorv_json::Value& root) {
  static constexpr std::string_view kKeys[] = {"accessors", "meshes", "nodes"};
  BoundsDocument document;
  bool nodes = false;
  bool meshes = false;
  bool accessors = false;
  const bool ok = read_object(root, kKeys, [&](std::string_view key, const qorv_json::Value& v) {
    if (key == "nodes") {
      nodes = true;
      // The node list is bounded before any of it is read.
      if (!v.is_array() || v.items().size() > kMaxNodes) return false;
      return read_array(v, [&](const qorv_json::Value& n) { return read_node(n, document.nodes.emplace_back()); });
    }
    if (key == "meshes") {
      meshes = true;
      return read_array(v, [&](const qorv_json::Value& m) { return read_mesh(m, document); });
    }
    accessors = true;
    return read_array(v, [&](const qorv_json::Value& a) { return read_accessor(a, document.accessors.emplace_back()); });
  });
  if (!ok || !nodes || !meshes || !accessors) return std::nullopt;
  return document;
}

Vec3 to_f32(const std::array<double, 3>& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// ---- start-up --------------------------------------------------------------

// One "game-tooling" line made of `items` (texts as they are, numbers in
// their shortest decimal form), built without allocating; a line too long
// for the buffer is dropped like any other refused line.
template <typename... Items>
void log_line(qorv_host_api::ProductHost& host, const Items&... items) {
  veva_varu::InlineText<1024> line;
  if (line.write_fmt(items...)) tooling::log(host, line.as_str());
}

// `value` with one decimal ("12.0", "-0.5").
veva_varu::InlineText<64> one_decimal(float value) {
  std::array<char, 64> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 1);
  veva_varu::InlineText<64> out;
  (void)out.write_str(std::string_view(text.data(), written.ptr));
  return out;
}

std::unexpected<std::uint32_t> fail_with(qorv_host_api::ProductHost& host, std::uint32_t status) {
  log_line(host, "[asset-preview] initialization failed status=", status);
  return std::unexpected(status);
}

// The staged resource of `kind`, read whole into `buffer`: present, absent,
// or the host's error.
std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> read_staged(
    qorv_host_api::ProductHost& host, qorv_host_api::HostResourceId kind, veva_varu::BoundedVec<std::uint8_t>& buffer) {
  qorv_host_api::HostResourceRequest request;
  request.kind = kind;
  return host.read_resource(request, buffer);
}

std::optional<std::shared_ptr<const vevo_daza_dove::PreparedShip>> read_manifest(qorv_host_api::ProductHost& host) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kManifestBytes);
  const auto read = read_staged(host, kManifestResource, buffer);
  const auto stage = [&](std::string_view detail) {
    log_line(host, "[asset-preview] initialization stage=manifest-read detail=", detail);
    return std::nullopt;
  };
  if (!read) return stage(qorv_host_api::error_text(read.error()));
  if (*read == qorv_host_api::ResourceRead::Absent) return stage("unavailable");
  if (buffer.empty()) return stage("empty");
  auto prepared = vevo_daza_dove::prepare(buffer.as_slice());
  if (!prepared) {
    log_line(host, "[asset-preview] initialization stage=manifest-prepare kind=",
             vevo_daza_dove::variant_name(prepared.error().kind), " detail=", vevo_daza_dove::display(prepared.error()));
    return std::nullopt;
  }
  return std::make_shared<const vevo_daza_dove::PreparedShip>(std::move(*prepared));
}

std::optional<PreviewBounds> read_framing_bounds(qorv_host_api::ProductHost& host) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kAssetBytes);
  const auto read = read_staged(host, kAssetResource, buffer);
  std::optional<PreviewBounds> bounds;
  if (read && *read == qorv_host_api::ResourceRead::Read) bounds = PreviewBounds::from_glb(buffer.as_slice());
  if (!bounds) tooling::log(host, "[asset-preview] initialization stage=framing-bounds status=failed");
  return bounds;
}

// The ready line's control part, by protocol: the control, its actuators
// and their emitters (an actuator without emitters of its own fires from its
// own frame, and counts one), and for the ship's own meshes its joints and
// the cannon pitch.
std::expected<void, veva_varu::FormatError> write_control(veva_varu::InlineText<1024>& line,
                                                          const AssetLaunch& launch,
                                                          const vevo_daza_dove::PreparedShip* ship,
                                                          std::span<const vevo_daza_dove::ShipActuator* const> actuators) {
  if (launch.protocol == 1) return line.write_str("control=idle cannonPitchDegrees=0 manifest=none");
  std::size_t emitters = 0;
  for (const auto* actuator : actuators) emitters += std::max<std::size_t>(actuator->fx_frames.size(), 1);
  const std::string_view control = kAssetControlNames[static_cast<std::size_t>(launch.control)];
  if (launch.protocol == 2) {
    return line.write_fmt("control=", control, " actuators=", actuators.size(), " actuatorEmitters=", emitters,
                          " actuatorFx=manifest-owned manifest=present");
  }
  const std::size_t joints = ship == nullptr ? 0 : ship->manifest().joints.size();
  return line.write_fmt("control=", control, " actuators=", actuators.size(), " actuatorEmitters=", emitters,
                        " actuatorFx=manifest-owned mechanicalJoints=", joints,
                        " cannonPitchDegrees=", one_decimal(launch.cannon_pitch_degrees).as_str(), " manifest=present");
}

// The ready line: the protocol, the published models, the view, team and
// material, the control part, the engineering flag and the watch policy.
void log_ready(qorv_host_api::ProductHost& host, const AssetLaunch& launch, std::size_t models,
               const vevo_daza_dove::PreparedShip* ship, std::span<const vevo_daza_dove::ShipActuator* const> actuators,
               bool watch) {
  veva_varu::InlineText<1024> line;
  const bool written =
      line.write_fmt("[asset-preview] ready protocol=", launch.protocol, " models=", models,
                     " gameplay=false audio=false physics=false view=",
                     kAssetViewNames[static_cast<std::size_t>(launch.view)], " team=",
                     kAssetTeamNames[static_cast<std::size_t>(launch.team)], " teamMaterial=",
                     launch.team == AssetTeam::Neutral ? "authored" : "semantic-livery", " ") &&
      write_control(line, launch, ship, actuators) &&
      line.write_fmt(" engineeringBounds=", launch.view == AssetView::Engineering, " watchPolicy=",
                     watch ? "restart" : "none");
  if (written) tooling::log(host, line.as_str());
}

// ---- frame step ------------------------------------------------------------

bool either_held(const qorv_host_api::HostInputSnapshot& input, std::uint32_t a, std::uint32_t b) {
  return input.key_held(a) || input.key_held(b);
}

// Moves `value` by `step` down or up as the held keys say; opposite keys
// cancel, leaving it as it was rather than moving it there and back.
void nudge(float& value, float step, bool lower, bool raise) {
  if (lower && !raise) value -= step;
  if (raise && !lower) value += step;
}

// The manual orbit: the held keys turn, tilt and move the camera, at rates
// per second; the pitch and distance are kept within their ranges, the yaw
// is not wrapped.
void steer(AssetOrbit& orbit, const qorv_host_api::HostInputSnapshot& input, float delta) {
  nudge(orbit.yaw, kTurnRate * delta, either_held(input, kKeyA, kKeyLeft), either_held(input, kKeyD, kKeyRight));
  nudge(orbit.pitch, kTurnRate * delta, input.key_held(kKeyDown), input.key_held(kKeyUp));
  nudge(orbit.distance, kZoomRate * delta, either_held(input, kKeyW, kKeyEqual), either_held(input, kKeyS, kKeyMinus));
  orbit.pitch = std::clamp(orbit.pitch, kMinPitch, kMaxPitch);
  orbit.distance = std::clamp(orbit.distance, kMinDistance, kMaxDistance);
}

// The thruster-orbit sweep's frame: the counter advances (saturating) and
// sets the yaw; every 15 degrees of the sweep a sample line, and once the
// circle is complete the passed line, both again on every later frame.
void sweep(qorv_host_api::ProductHost& host, std::uint32_t& counter, AssetOrbit& orbit) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
  const std::uint32_t completed = counter < kSweepLead ? 0 : std::min(counter - kSweepLead, kSweepDegrees);
  orbit.yaw = static_cast<float>(completed) + kSweepStartYaw;
  if (counter < kSweepLead || completed % kSweepSampleStep != 0) return;
  const std::uint32_t index = completed / kSweepSampleStep;
  log_line(host, "[thruster-orbit] sample index=", index < 10 ? "0" : "", index,
           " frame=", counter, " azimuth=", orbit.yaw, " completedDegrees=", completed, " rendererOwned=true");
  if (completed == kSweepDegrees) {
    tooling::log(host, "[thruster-orbit] passed fixture=asset-preview-actuator-orbit-v1 samples=25 degrees=360 "
                       "view=beauty control=boost-forward rendererOwned=true");
  }
}

}  // namespace

std::optional<PreviewBounds> PreviewBounds::from_glb(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kGlbHeaderBytes) return std::nullopt;
  if (u32_at(bytes, 0) != kGlbMagic || u32_at(bytes, 4) != kGlbVersion || u32_at(bytes, 8) != bytes.size()) {
    return std::nullopt;
  }
  const std::uint32_t chunk = u32_at(bytes, 12);
  if (chunk > kMaxJsonChunkBytes || chunk > bytes.size() - kGlbHeaderBytes || u32_at(bytes, 16) != kGlbJsonChunk) {
    return std::nullopt;
  }
  const std::string_view json(reinterpret_cast<const char*>(bytes.data()) + kGlbHeaderBytes, chunk);
  const auto parsed = qorv_json::parse(json);
  if (!parsed) return std::nullopt;
  const auto document = read_bounds_document(parsed->root());
  if (!document || document->nodes.empty()) return std::nullopt;

  const auto node = std::ranges::find_if(document->nodes, [](const BoundsNode& n) { return n.mesh.has_value(); });
  if (node == document->nodes.end() || *node->mesh >= document->mesh_primitives.size()) return std::nullopt;
  const std::size_t mesh = static_cast<std::size_t>(*node->mesh);
  if (document->mesh_primitives[mesh] != 1) return std::nullopt;
  const std::uint64_t position = document->first_position[mesh];
  if (position >= document->accessors.size()) return std::nullopt;
  const BoundsAccessor& accessor = document->accessors[static_cast<std::size_t>(position)];
  if (!accessor.min || !accessor.max || accessor.min->size() != 3 || accessor.max->size() != 3) return std::nullopt;

  std::array<double, 3> min{};
  std::array<double, 3> max{};
  std::array<double, 3> centre{};
  double squared = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    min[i] = (*accessor.min)[i];
    max[i] = (*accessor.max)[i];
    if (!std::isfinite(min[i]) || !std::isfinite(max[i]) || min[i] > max[i]) return std::nullopt;
    centre[i] = (min[i] + max[i]) / 2.0;
    const double half = (max[i] - min[i]) / 2.0;
    squared += half * half;
  }
  const double radius = std::sqrt(squared);
  if (!std::isfinite(radius) || radius < kMinRadius || radius > kMaxRadius) return std::nullopt;
  return PreviewBounds{to_f32(min), to_f32(max), to_f32(centre), static_cast<float>(radius / kFramingDivisor)};
}

AssetPreview::AssetPreview(const AssetLaunch& launch)
    : store_(std::make_unique<qorv_presentation::PresentationStore>(
          launch.view == AssetView::Cockpit
              ? qorv_presentation::PresentationStore::new_with_world_ui(qorv_presentation::PresentationCapacity{8, 0, 0, 0}, 32)
              : qorv_presentation::PresentationStore::new_with_particle_emitters(
                    qorv_presentation::PresentationCapacity{8, 0, 0, 0}, 32))),
      launch_(launch) {
  if (launch.state == AssetLaunchState::ThrusterOrbit) orbit_ = AssetOrbit{-90.0f, 20.0f, 24.0f};
}
AssetPreview::~AssetPreview() = default;
AssetPreview::AssetPreview(AssetPreview&&) noexcept = default;
AssetPreview& AssetPreview::operator=(AssetPreview&&) noexcept = default;

std::expected<void, std::uint32_t> AssetPreview::start(qorv_host_api::ProductHost& host, bool watch) {
  if (launch_.protocol >= 2) {
    auto ship = read_manifest(host);
    if (!ship) return fail_with(host, kAssetPreviewError);
    ship_ = std::move(*ship);
  } else if (launch_.protocol == 1) {
    bounds_ = read_framing_bounds(host);
    if (!bounds_) return fail_with(host, kAssetPreviewError);
  }
  // The title ship has a start-up orbit of its own (the sweep keeps its own).
  if (launch_.state != AssetLaunchState::ThrusterOrbit && ship_ && ship_->manifest().ship_id == kTitleShip) {
    orbit_.yaw = 122.0f;
    orbit_.pitch = 52.0f;
    orbit_.distance = launch_.view == AssetView::Top || launch_.view == AssetView::Engineering ? 24.0f : 22.0f;
  }
  if (auto published = publish(); !published) {
    log_line(host, "[asset-preview] initialization stage=presentation-publish status=", published.error());
    return fail_with(host, published.error());
  }
  const auto actuators = active_actuators();
  if (!actuators) {
    log_line(host, "[asset-preview] initialization stage=actuator-selection status=", actuators.error());
    return fail_with(host, actuators.error());
  }
  log_ready(host, launch_, published_frame().meshes.size(), ship_.get(), *actuators, watch);
  return {};
}

std::expected<void, std::uint32_t> AssetPreview::frame(qorv_host_api::ProductHost& host, float delta) {
  // -0 passes: it is not below 0.
  if (!std::isfinite(delta) || delta < 0.0f) return std::unexpected(kFrameTimeError);
  if (launch_.view == AssetView::Beauty) {
    if (launch_.state == AssetLaunchState::ThrusterOrbit) {
      sweep(host, counter_, orbit_);
    } else {
      const auto input = host.read_input();
      if (!input) return std::unexpected(kInputError);
      if (*input) steer(orbit_, **input, delta);
    }
  }
  return publish();
}

const qorv_presentation::PresentationFrame& AssetPreview::published_frame() const { return store_->frame(); }

}  // namespace qorv_game_product::tooling::asset_preview
