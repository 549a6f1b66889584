#pragma once
// Small residency worlds for tests: raw-bytes entries whose bytes are named
// by a text, dependency groups, readers that serve bytes from memory, a grant
// source over a locator table, and a broker built over a manifest.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qorv_host_api/product_host.h"
#include "qorv_host_api/resource_grants.h"
#include "qorv_residency/residency.h"
#include "qorv_residency/resource_manifest.h"
#include "veva_varu/sha256.h"

namespace residency_fixtures {

using namespace qorv_residency;

inline ResourceId id(std::uint32_t value) { return ResourceId::try_new(value).value(); }

inline std::string locator_of(std::uint32_t value) { return "blobs/b" + std::to_string(value) + ".bin"; }

// Raw bytes of `content` under "blobs/b<id>.bin" (host kind 7).
inline ResourceSpec raw(std::uint32_t value, const std::string& content, std::uint64_t prepared = 0,
                        std::uint64_t device = 0) {
  return ResourceSpec{
      .id = id(value),
      .source = ResourceSource::try_new(7, locator_of(value)).value(),
      .digest = veva_varu::sha256::digest(content),
      .kind = resource_kind::kRawBytes,
      .format = 1,
      .limits = {.input_bytes = content.size(), .prepared_bytes = prepared == 0 ? content.size() : prepared,
                 .device_bytes = device},
      .dependencies = {},
  };
}

inline ResourceSpec group(std::uint32_t value, const std::vector<std::uint32_t>& dependencies) {
  std::vector<ResourceId> ids;
  for (const std::uint32_t d : dependencies) ids.push_back(id(d));
  return ResourceSpec::dependency_group(id(value), std::move(ids));
}

inline ResourceManifest manifest(std::vector<ResourceSpec> entries) {
  return ResourceManifest::try_new(std::move(entries)).value();
}

// Serves fixed bytes; counts its reads.
class MemoryReader final : public qorv_host_api::WorkerResourceReader {
 public:
  explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> read(
      veva_varu::BoundedVec<std::uint8_t>& buffer, const std::atomic<bool>*) override {
    reads.fetch_add(1);
    buffer.clear();
    for (const char c : bytes_) {
      if (!buffer.push(static_cast<std::uint8_t>(c))) {
        buffer.clear();
        return std::unexpected(qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::Capacity});
      }
    }
    return qorv_host_api::WorkerRead::Found;
  }
  std::atomic<int> reads{0};

 private:
  std::string bytes_;
};

// Grants a memory reader for every locator of its table; counts the grants
// asked for. Reads on the main thread are never made here.
class TableGrantSource final : public qorv_host_api::LogicalResourceSource {
 public:
  std::map<std::string, std::string> files;  // locator -> bytes
  std::vector<std::string> asked;

  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest& request) override {
    const std::string locator(request.locator ? request.locator->as_str() : "");
    asked.push_back(locator);
    const auto found = files.find(locator);
    if (found == files.end()) return std::optional<qorv_host_api::ResourceReadGrant>{};
    return std::optional<qorv_host_api::ResourceReadGrant>(std::make_shared<MemoryReader>(found->second));
  }
  std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest&, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    return qorv_host_api::ResourceRead::Absent;
  }
};

inline ResidencyLimits limits(std::uint64_t source_bytes = 1 << 20, std::uint32_t slots = 8, std::uint8_t workers = 1,
                              std::uint64_t device_bytes = 0) {
  return ResidencyLimits{.source_bytes = source_bytes,
                         .device_bytes = device_bytes,
                         .promotion_bytes_per_frame = device_bytes == 0 ? 0u : 4096u,
                         .promotion_nanoseconds_per_frame = device_bytes == 0 ? 0u : 1000u,
                         .request_slots = slots,
                         .lease_slots = slots,
                         .promotions_per_frame = device_bytes == 0 ? 0u : 4u,
                         .workers = workers};
}

// A broker over `m` without workers, scope 77.
inline Residency broker(const ResourceManifest& m, const ResidencyLimits& l = limits()) {
  Residency b(77, l, m, SourceMemoryOwner::create(Budget::create(l.source_bytes)));
  if (!build_nodes(b, m)) throw std::runtime_error("nodes");
  return b;
}

// A prepared value of raw `bytes` with no reservation.
inline std::shared_ptr<const Prepared> prepared_bytes(std::string bytes) {
  auto reservation = Reservation::reserve(Budget::create(0), 0).value();
  const std::uint64_t size = bytes.size();
  return std::make_shared<const Prepared>(
      Prepared{RawBytes{{bytes.begin(), bytes.end()}}, std::move(reservation), size, {}});
}

}  // namespace residency_fixtures
