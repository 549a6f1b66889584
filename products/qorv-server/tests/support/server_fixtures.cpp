/*
 * Supplies tests with configurations, a catalogue and arenas decoded from the test data directory,
 * plus a resource host and a log that live in memory. The loaders read through data_file and throw
 * when decoding is refused, so a broken fixture stops the test at set-up. MemoryResources serves
 * reads from a map keyed by kind and locator, and notes what was asked for.
 */
#include "server_fixtures.h"

#include <stdexcept>

#include "qorv_testing/files.h"

namespace server_test {

namespace server_config = qorv_community_contract::server_config;
namespace package_catalogue = qorv_community_contract::package_catalogue;

std::string data_file(const std::string& relative) {
  return qorv_testing::read_text(std::string(QORV_TEST_DATA_DIR) + "/" + relative);
}

server_config::DecodedCommunityServerConfig decode_config(const std::string& text) {
  auto decoded = server_config::CommunityServerConfigCodec::decode(text);
  if (!decoded) throw std::runtime_error("configuration refused: " + server_config::message(decoded.error()));
  return std::move(*decoded);
}

server_config::DecodedCommunityServerConfig fixture_config(const std::string& file) {
  return decode_config(data_file(file));
}

package_catalogue::DecodedCommunityPackageCatalogue fixture_catalogue() {
  auto decoded = package_catalogue::CommunityPackageCatalogueCodec::decode(data_file("map-catalogue.json"));
  if (!decoded) throw std::runtime_error("catalogue refused");
  return std::move(*decoded);
}

qorv_arena_data::PreparedArena fixture_arena(const std::string& file) {
  auto arena = qorv_arena_data::arena::prepare(data_file("maps/" + file));
  if (!arena) throw std::runtime_error("arena refused: " + std::string(arena.error().message));
  return std::move(*arena);
}

// Stores the same bytes twice, because the two kinds use different locators: kind 3 keeps the
// "maps/" prefix and kind 4 has the bare file name.
MemoryResources MemoryResources::with_fixture_maps() {
  MemoryResources resources;
  for (const auto& file : kMapFiles) {
    const std::string bytes = data_file("maps/" + file);
    resources.put(3, "maps/" + file, bytes);
    resources.put(4, file, bytes);
  }
  return resources;
}

// An entry already under the same kind and locator is replaced.
void MemoryResources::put(std::uint32_t kind, const std::string& locator, std::string bytes) {
  files_[{kind, locator}] = std::move(bytes);
}

void MemoryResources::remove(std::uint32_t kind, const std::string& locator) { files_.erase({kind, locator}); }

// Answers with success but no grant, whatever is requested, and records nothing.
std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError>
MemoryResources::grant_resource(const qorv_host_api::HostResourceRequest&) {
  return std::optional<qorv_host_api::ResourceReadGrant>{};
}

// The request and buffer capacity are noted before any outcome is chosen, so refused and absent
// reads are recorded too. The buffer is cleared first and stays empty unless the result is Read.
std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> MemoryResources::read_resource(
    const qorv_host_api::HostResourceRequest& request, veva_varu::BoundedVec<std::uint8_t>& buffer) {
  // A request without a locator is looked up and recorded under the empty string.
  const std::string locator = request.locator ? std::string(request.locator->as_str()) : std::string();
  requests_.emplace_back(request.kind, locator);
  largest_capacity_ = std::max(largest_capacity_, buffer.capacity());
  buffer.clear();
  if (refusal_) return std::unexpected(*refusal_);
  const auto found = files_.find({request.kind, locator});
  if (found == files_.end()) return qorv_host_api::ResourceRead::Absent;
  const std::string& bytes = found->second;
  // A file that exactly fills the buffer fits. Ten bytes into a capacity of eight fails, reporting
  // 8 and 10, with nothing copied.
  if (bytes.size() > buffer.capacity()) {
    return std::unexpected(qorv_host_api::HostResourceError{
        qorv_host_api::HostResourceError::Kind::Capacity, buffer.capacity(), bytes.size(), 0});
  }
  // The push result can be dropped because the size was checked against the capacity above.
  for (const char c : bytes) (void)buffer.push(static_cast<std::uint8_t>(c));
  return qorv_host_api::ResourceRead::Read;
}

std::expected<void, qorv_host_api::HostLogError> RecordingLog::write_log(std::uint32_t level,
                                                                         std::string_view category,
                                                                         qorv_host_api::HostLogMessage message) {
  // A refused message is not added to `lines`.
  if (refusal_) return std::unexpected(*refusal_);
  // Category and text are copied into strings, so the recorded line does not depend on the
  // caller's buffers.
  lines.push_back({level, std::string(category), std::string(message.as_str())});
  return {};
}

}  // namespace server_test
