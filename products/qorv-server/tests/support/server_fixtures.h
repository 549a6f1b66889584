#pragma once
// What the server's community tests share: the fixture files of tests/data,
// a logical resource source over files held in memory, and a log that keeps
// what it was given.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_community_contract/package_catalogue/codec.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_host_api/product_host.h"

namespace server_test {

// A file of tests/data ("maps/harbor.runtime-arena.json").
std::string data_file(const std::string& relative);

// The fixture configuration and catalogue, decoded; they must decode.
qorv_community_contract::server_config::DecodedCommunityServerConfig fixture_config(
    const std::string& file = "community-server.json");
qorv_community_contract::server_config::DecodedCommunityServerConfig decode_config(const std::string& text);
qorv_community_contract::package_catalogue::DecodedCommunityPackageCatalogue fixture_catalogue();

// The prepared arena of a fixture map file ("harbor.runtime-arena.json").
qorv_arena_data::PreparedArena fixture_arena(const std::string& file);

// The fixture map files by name, in file-name order.
inline const std::vector<std::string> kMapFiles = {"harbor.runtime-arena.json", "minimal.runtime-arena.json",
                                                   "two-hangar.runtime-arena.json"};

// Logical resources held in memory, keyed by kind and locator. Records every
// request it answers.
class MemoryResources final : public qorv_host_api::LogicalResourceSource {
 public:
  // Every fixture map under kind 3 as "maps/<file>" and under kind 4 as "<file>".
  static MemoryResources with_fixture_maps();

  void put(std::uint32_t kind, const std::string& locator, std::string bytes);
  void remove(std::uint32_t kind, const std::string& locator);
  // From now on every read is refused with this host error.
  void refuse(qorv_host_api::HostResourceError error) { refusal_ = error; }

  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest& request) override;
  std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest& request, veva_varu::BoundedVec<std::uint8_t>& buffer) override;

  // (kind, locator) of every read, in order.
  const std::vector<std::pair<std::uint32_t, std::string>>& requests() const { return requests_; }
  // The largest buffer capacity a read was given.
  std::size_t largest_capacity() const { return largest_capacity_; }

 private:
  std::map<std::pair<std::uint32_t, std::string>, std::string> files_;
  std::optional<qorv_host_api::HostResourceError> refusal_;
  std::vector<std::pair<std::uint32_t, std::string>> requests_;
  std::size_t largest_capacity_ = 0;
};

// One line the log was given.
struct LogLine {
  std::uint32_t level = 0;
  std::string category;
  std::string message;
};

// Keeps every line, or refuses each with a host error once told to.
class RecordingLog final : public qorv_host_api::LogSink {
 public:
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override;
  void refuse(qorv_host_api::HostLogError error) { refusal_ = error; }

  std::vector<LogLine> lines;

 private:
  std::optional<qorv_host_api::HostLogError> refusal_;
};

}  // namespace server_test
