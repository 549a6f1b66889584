/*
 * Builds one set of launch fields for each way the tests start the server and turns such a set
 * into the byte record of the C encoder. Each builder begins with a default LaunchFields and sets
 * what its mode needs, so a test can still change the returned copy before it goes to
 * launch_record. launch_text holds the same bytes in a string, and the two source functions work
 * on paths relative to QORV_SOURCE_DIR.
 */
#include "server_launches.h"

#include <stdexcept>

#include "qorv_testing/files.h"

namespace server_test {

using qorv_server::launch::HeadlessLaunchMode;
namespace flags = qorv_server::launch::flags;

LaunchFields offline_launch() { return LaunchFields{}; }

LaunchFields listen_launch(std::uint8_t players_per_team) {
  LaunchFields f;
  f.mode = HeadlessLaunchMode::Listen;
  f.listen_port = 47070;
  f.texts[2] = "127.0.0.1";
  f.texts[3] = "Harbor Night";
  f.texts[8] = std::to_string(players_per_team);
  return f;
}

LaunchFields client_launch() {
  LaunchFields f;
  f.mode = HeadlessLaunchMode::Client;
  f.client_port = 47070;
  f.texts[0] = "127.0.0.1";
  f.texts[1] = "pilot-one";
  return f;
}

LaunchFields discover_launch() {
  LaunchFields f;
  f.mode = HeadlessLaunchMode::Discover;
  return f;
}

LaunchFields validate_only_launch() {
  LaunchFields f;
  f.mode = HeadlessLaunchMode::Listen;
  // Assigned, not or-ed in: the default kTransportExplicit bit is dropped and the record carries
  // these two bits alone.
  f.flags = flags::kCommunityConfig | flags::kValidateOnly;
  return f;
}

LaunchFields package_launch() {
  LaunchFields f;
  f.mode = HeadlessLaunchMode::Listen;
  f.flags = flags::kCommunityConfig | flags::kSealedPackage;
  return f;
}

LaunchFields configured_launch() {
  LaunchFields f;
  f.mode = HeadlessLaunchMode::Listen;
  f.flags = flags::kCommunityConfig;
  return f;
}

std::vector<std::uint8_t> launch_record(const LaunchFields& f) {
  QorvHeadlessLaunchFieldsV1 raw{static_cast<std::uint32_t>(f.mode), f.flags, f.client_port, f.listen_port, {}};
  // The raw fields borrow these pointers, so f must stay unchanged through both encoder calls.
  for (std::size_t i = 0; i < f.texts.size(); ++i) raw.texts[i] = f.texts[i].c_str();
  // The encoder runs twice: without a buffer to learn the size, then into a record of exactly that
  // size.
  std::size_t size = 0;
  (void)qorvHeadlessLaunchEncodeV1(&raw, nullptr, 0, &size);
  if (size == 0) throw std::invalid_argument("launch fields refused by the encoder");
  std::vector<std::uint8_t> record(size);
  if (qorvHeadlessLaunchEncodeV1(&raw, record.data(), record.size(), &size) != 1) {
    throw std::invalid_argument("launch fields refused by the encoder");
  }
  return record;
}

std::string launch_text(const LaunchFields& fields) {
  const auto record = launch_record(fields);
  return std::string(record.begin(), record.end());
}

std::string source_path(const std::string& relative) { return std::string(QORV_SOURCE_DIR) + "/" + relative; }

std::string source_text(const std::string& relative) { return qorv_testing::read_text(source_path(relative)); }

}  // namespace server_test
