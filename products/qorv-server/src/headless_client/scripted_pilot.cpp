#include "qorv_server/headless_client/scripted_pilot.h"

// Stand-in until the pilot lands.
namespace qorv_server::headless_client {

qorv_protocol::ControlState to_control_state(const HeadlessPilotControls&) { return {}; }
std::string message(const ScriptedPilotError&) { return "pilot start signal identity drifted"; }

std::expected<ScriptedPilot, HeadlessClientError> ScriptedPilot::try_new(qorv_host_api::LogSink&,
                                                                         const ScriptedPilotConfiguration& c) {
  ScriptedPilot pilot;
  pilot.configuration_ = c;
  pilot.started_ = !c.start_id.has_value();
  return pilot;
}
std::expected<HeadlessPilotControls, HeadlessClientError> ScriptedPilot::advance(qorv_host_api::ContentSource&,
                                                                                 qorv_host_api::LogSink&, std::uint8_t,
                                                                                 std::uint8_t, float) {
  return controls_;
}
HeadlessResult ScriptedPilot::observe_strategic(qorv_host_api::LogSink&, std::uint64_t, std::uint8_t,
                                                const qorv_protocol::StrategicState*) {
  return {};
}
HeadlessResult ScriptedPilot::retire(qorv_host_api::LogSink&) { return {}; }
std::string ScriptedPilot::telemetry_line(std::string_view) const { return {}; }

}  // namespace qorv_server::headless_client
