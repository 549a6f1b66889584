#pragma once
// Relay deployment acceptance: while the power-grid live-combat scenario
// builds relays beside team B's hangar, the client fixes a proof camera on
// the first socket the authority deployed and reports each phase of the
// relay's construction as the arena presentation shows it ("empty",
// "opening", "frame-lift", "assembly", "commissioning", "operational"),
// with a digest of the presented infrastructure transforms and a check that
// the published camera is exactly the proof camera. Lines under
// "relay-deployment". Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_host_api {
class LogSink;
class ProductHost;
}  // namespace qorv_host_api

namespace qorv_game_product {
class GameApplication;
}

namespace qorv_game_product::relay_deployment {

inline constexpr std::string_view kCategory = "relay-deployment";
inline constexpr std::uint32_t kScenarioFailed = 84;

// Views of the proof camera: 0 "close", 1 "chase", 2 "tactical".
inline constexpr std::uint8_t kViewCount = 3;
std::string_view view_name(std::uint8_t view);

// Phases of the construction, in order; none (255) before the first report.
enum class Phase : std::uint8_t { Empty = 0, Opening, FrameLift, Assembly, Commissioning, Operational };
inline constexpr std::uint8_t kNoPhase = 255;
std::string_view phase_name(Phase phase);

// The scenario's state: waiting for the first deployment until `started`.
struct RelayDeploymentScenario {
  bool started = false;
  std::uint32_t socket = 0;
  std::optional<Camera> proof_camera;
  std::uint8_t last_phase = kNoPhase;
  std::uint8_t view = 0;
  bool completed = false;
  // Phase lines written; a jump in the presented progress skips phases.
  std::uint8_t phases_written = 0;
};

// The proof camera's far plane for an arena whose larger horizontal extent
// is `extent` world units: it reaches the far corner of the arena's sky.
float proof_far_plane(float extent);
// The proof camera on the socket at `socket` (world units) in `view`: the
// view's offset from the socket, looking 18 units above it, no explicit up.
Camera proof_camera(const Vec3& socket, std::uint8_t view, float extent);

// The phase a replicated socket shows: "empty" without a deployment, else by
// the presented progress (permille).
Phase deployment_phase(bool deployed, float presented_permille);

// 64 lower-case hexadecimal characters, two per byte in order.
std::string encode_sha256(const std::array<std::uint8_t, 32>& digest);

// Whether the published camera is exactly the proof camera (every field to
// the bit, the same choice of up vector). In phase "empty" a difference or
// no published camera is accepted (false); from "opening" on it writes the
// camera-mismatch line at level 3 and fails with 84.
std::expected<bool, std::uint32_t> verify_relay_deployment_camera(qorv_host_api::LogSink& log, Phase phase,
                                                                 std::uint8_t view, const Camera& proof,
                                                                 const std::optional<Camera>& published);

// What a started frame reads of the relay and the presentation.
struct DeploymentSample {
  bool deployed = false;                 // the replicated socket shows a deployment
  std::uint16_t authority_permille = 0;  // its replicated construction progress
  float presented_permille = 0.0f;       // the arena presentation's progress, finite
  std::optional<Camera> published_camera;
  // The digest of the presented transforms; none when it cannot be formed.
  std::optional<std::array<std::uint8_t, 32>> transform_sha256;
};

// One started frame: a phase above the last reported one is checked and
// written, and "operational" completes the scenario. 84 for a missing proof
// camera, a camera mismatch, a missing digest or a line the host failed to
// write.
std::expected<void, std::uint32_t> report_deployment_phase(RelayDeploymentScenario& scenario,
                                                           qorv_host_api::LogSink& log,
                                                           const DeploymentSample& sample);

// The observer of the frame: starts on the first socket the authority's
// live-combat scenario deployed (waiting while there is none), then reads
// the relay's replicated socket and the presentation and reports. Only
// while the launch runs "power-grid-live-combat-v1" and the scenario has
// not completed.
std::expected<void, std::uint32_t> advance_relay_deployment_acceptance(GameApplication& app,
                                                                       qorv_host_api::ProductHost& host,
                                                                       RelayDeploymentScenario& scenario);

}  // namespace qorv_game_product::relay_deployment
