#include "qorv_server/headless_client/replication.h"

// Stand-in until the reporters land.
namespace qorv_server::headless_client {

HeadlessResult HeadlessClientReplication::report_world(qorv_host_api::LogSink&, const qorv_protocol::WorldFrame&,
                                                       std::uint8_t) {
  return {};
}
HeadlessResult HeadlessClientReplication::report_projectiles(qorv_host_api::LogSink&, std::int64_t,
                                                             std::span<const qorv_protocol::ReplicatedProjectile>,
                                                             std::uint8_t) {
  return {};
}
HeadlessResult HeadlessClientReplication::report_strategic(qorv_host_api::LogSink&, std::span<const std::uint8_t>,
                                                           const qorv_protocol::StrategicState&, std::int64_t,
                                                           std::uint32_t, std::uint8_t) {
  return {};
}
HeadlessResult HeadlessClientReplication::report_lobby(qorv_host_api::LogSink&, const qorv_protocol::LobbyState&,
                                                       std::int64_t, std::uint8_t) {
  return {};
}
void HeadlessClientReplication::reset_session() {}
HeadlessResult HeadlessAssignedShipEvidence::observe(qorv_host_api::LogSink&, const qorv_protocol::WorldFrame&,
                                                     std::uint8_t) {
  return {};
}

}  // namespace qorv_server::headless_client
