#pragma once
// Deployable visual acceptance ("operator-fabrication-v1"): the same-process
// authority stages a powered relay beside the local player's hangar root and
// proposes a turret placement next to it; the client then opens the
// deployable operator on that placement, checks the ghost, the service
// fields and the operator panel in the published frame, sends the placement
// through the ordinary player control, waits until the authority has
// accepted and replicated the turret, and checks its fabrication as the
// frame presents it. A fixed camera looks at the placement throughout.
// Lines under "deployable-visual". Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_host_api {
class LogSink;
class ProductHost;
}  // namespace qorv_host_api
namespace qorv_presentation {
struct PresentationFrame;
}
namespace qorv_protocol {
class StrategicState;
struct StrategicDeployableRequest;
}  // namespace qorv_protocol
namespace qorv_runtime {
struct StagedDeployableVisual;
}

namespace qorv_game_product {
class GameApplication;
struct GameControls;
struct LiveCommand;
}  // namespace qorv_game_product

namespace qorv_game_product::acceptance_deployable_visual {

inline constexpr std::string_view kCategory = "deployable-visual";
inline constexpr std::string_view kScenario = "operator-fabrication-v1";
inline constexpr std::uint32_t kScenarioFailed = 84;

// The operator hold: the frame whose picture is checked, and the frame from
// which the request is sent.
inline constexpr std::uint32_t kOperatorCaptureFrame = 30;
inline constexpr std::uint32_t kRequestFrame = 60;
// Frames held after the fabrication capture before the verdict.
inline constexpr std::uint32_t kPassFrames = 20;
// The fabrication progress from which the turret is captured.
inline constexpr std::uint32_t kCapturePermille = 720;
// What a captured picture must show at least.
inline constexpr std::uint32_t kMinimumParts = 9;
inline constexpr std::uint32_t kMinimumServiceFields = 3;
inline constexpr std::uint32_t kMinimumPaints = 1;

// The stages, strictly in this order.
enum class Stage : std::uint8_t {
  OperatorSetUp = 0,
  OperatorHold = 1,
  RequestSubmitted = 2,
  Accepted = 3,
  Captured = 4,
  Passed = 5,
};

// What the authority staged: the player whose operator places the turret,
// the relay serving it, the node the placement stands on, the turret's
// configuration and its pose (millimetres, thousandths of a degree).
struct StagedDeployable {
  std::uint8_t player = 0;
  std::uint16_t service_node = 0;
  std::uint16_t node = 0;
  std::uint8_t configuration = 0;
  std::array<std::int32_t, 3> position{};
  std::int32_t yaw = 0;
  bool operator==(const StagedDeployable&) const = default;
};

// The staged record of the authority for `player`.
StagedDeployable staged_deployable(std::uint8_t player, const qorv_runtime::StagedDeployableVisual& staged);

// The scenario camera on the placement at `position` (millimetres): from
// (82, 48, 82) metres off it, looking 7 metres above it, 38 degrees, no
// explicit up.
Camera scenario_camera(const std::array<std::int32_t, 3>& position);

// What a published frame shows of the turrets and the operator.
struct MeshEvidence {
  std::uint32_t parts = 0;           // visible turret kit meshes but the service field
  std::uint32_t service_fields = 0;  // visible service-field meshes
  std::uint32_t paints = 0;          // interface paint commands
  bool operator==(const MeshEvidence&) const = default;
};
MeshEvidence mesh_evidence(const qorv_presentation::PresentationFrame& frame);

// A turret's fabrication in permille of its total: 4294967295 when
// progress x 1000 does not fit 32 bits, none for a total of 0.
std::optional<std::uint32_t> fabrication_permille(std::uint32_t progress, std::uint32_t total);

// What the player's replicated request record says of the request sent
// with `revision`: wait while there is none or it answers an earlier
// request, fail for a refusal (a state other than a placement or a
// relocation) or a placement without a turret, else the placed turret.
struct RequestAnswer {
  enum class Kind : std::uint8_t { Waiting, Failed, Placed };
  Kind kind = Kind::Waiting;
  std::uint64_t deployable = 0;  // when placed
  bool operator==(const RequestAnswer&) const = default;
};
RequestAnswer read_request_answer(const qorv_protocol::StrategicDeployableRequest* record, std::uint32_t revision);

// The scenario's slot: empty until configured at the local match's start.
struct DeployableVisualAcceptance {
  std::optional<StagedDeployable> staged;
  std::optional<Camera> camera;
  // The turret the authority placed for the request, once replicated.
  std::optional<std::uint64_t> accepted;
  // The revision the request went out with.
  std::uint32_t revision = 0;
  std::uint32_t counter = 0;
  Stage stage = Stage::OperatorSetUp;

  // Keeps the staged record and the camera on it and writes the staged
  // line. 84 for an invalid camera or a line the host failed to write.
  std::expected<void, std::uint32_t> configure(qorv_host_api::LogSink& log, const StagedDeployable& record);

  // Stage 0: the operator opened on the staged placement of `controls`,
  // with the ship of the staged player in `world` as its budget; the
  // preview must be clear on the staged node and exactly at the staged
  // position. Writes the operator-ready line and holds.
  std::expected<void, std::uint32_t> open_operator(qorv_host_api::LogSink& log, GameControls& controls,
                                                   const qorv_protocol::StrategicState& world,
                                                   const qorv_arena_data::PreparedArenaData* arena);
  // Stage 1, one frame: the picture checked at the 30th frame (`frame` is
  // the published one, none when nothing was published), the request sent
  // through `controls` from the 60th.
  std::expected<void, std::uint32_t> hold_operator(qorv_host_api::LogSink& log, GameControls& controls,
                                                   const qorv_presentation::PresentationFrame* frame);
  // Stages 2 to 4, one frame: the answer to the request in `world`, the
  // fabrication of the accepted turret and the verdict.
  std::expected<void, std::uint32_t> observe(qorv_host_api::LogSink& log, const qorv_protocol::StrategicState& world,
                                             const qorv_presentation::PresentationFrame* frame);
};

// The preparation of the frame, before the live controls: stages 0 and 1
// while the lobby plays, the relay holds a strategic state and the local
// player is the staged one.
std::expected<void, std::uint32_t> prepare_deployable_visual_acceptance(GameApplication& app,
                                                                        qorv_host_api::ProductHost& host,
                                                                        DeployableVisualAcceptance& scenario);
// The observer of the frame: stages 2 to 4 while the relay holds a
// strategic state.
std::expected<void, std::uint32_t> advance_deployable_visual_acceptance(GameApplication& app,
                                                                        qorv_host_api::ProductHost& host,
                                                                        DeployableVisualAcceptance& scenario);
// The start of the local match: the authority stages the scenario for the
// local player and the slot is configured from its record. False without a
// usable authority, on its refusal or on a failed configuration.
bool arm_deployable_visual_acceptance(GameApplication& app, qorv_host_api::ProductHost& host,
                                      DeployableVisualAcceptance& scenario);

}  // namespace qorv_game_product::acceptance_deployable_visual
