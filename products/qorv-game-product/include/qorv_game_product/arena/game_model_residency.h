#pragma once
// GameModelResidency: the client's declared model residency, as far as the
// application core reports it, retires what no arena uses any more and
// takes it down at shutdown. The residency itself belongs to the arena
// library's model residency.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorv_host_api/product_host.h"
#include "qorv_residency/resource_manifest.h"

namespace qorv_game_product {

// One model of the model map, in key order.
struct ModelEntry {
  std::uint32_t resource_id = 0;
  bool in_use = false;
  bool pending_request = false;
  bool retained = false;
  bool live_reference = false;
  bool still_used() const { return in_use || pending_request || retained || live_reference; }
};

// A model request still pending at shutdown: its key and its state as the
// session reports it.
struct PendingModel {
  std::string key;
  std::string state;
};

struct ResidencyMetrics {
  std::uint64_t pending = 0;
  std::uint64_t cpu_bytes = 0;
  std::uint64_t gpu_bytes = 0;
};

// The retirement asked of the arena library: equal when the shared objects
// are the same and the identifiers are equal in order.
struct RetirementRequest {
  std::shared_ptr<const qorv_residency::ResourceManifest> manifest;
  std::shared_ptr<const std::vector<std::uint32_t>> in_use;
  std::shared_ptr<const void> secondary;
  std::shared_ptr<const void> sector_plan;
  friend bool operator==(const RetirementRequest& a, const RetirementRequest& b) {
    return a.manifest == b.manifest && a.secondary == b.secondary && a.sector_plan == b.sector_plan &&
           a.in_use && b.in_use && *a.in_use == *b.in_use;
  }
};

class GameModelResidency {
 public:
  virtual ~GameModelResidency() = default;

  // Ready: every model of the current manifest resident.
  virtual bool ready() const { return true; }
  virtual bool report(qorv_host_api::ProductHost&) { return true; }
  // AudioDemand::retire, then cancel and forget every demanded audio
  // resource; false when the retirement failed.
  virtual bool retire_audio_demand() { return true; }
  virtual ResidencyMetrics metrics() const { return {}; }
  virtual std::vector<PendingModel> pending_models() const { return {}; }
  // Releases every retained model resource.
  virtual bool release_retained() { return true; }

  // What the retirement reads.
  virtual std::vector<ModelEntry> entries() const { return {}; }
  virtual std::shared_ptr<const qorv_residency::ResourceManifest> current_manifest() const { return nullptr; }
  virtual std::shared_ptr<const void> secondary_data() const { return nullptr; }
  virtual bool extension_queued() const { return false; }

  // Retirement bookkeeping.
  std::optional<RetirementRequest> pending_request;
  std::shared_ptr<const qorv_residency::ResourceManifest> pending_target;
  std::shared_ptr<const qorv_residency::ResourceManifest> retirement_in_flight;
};

}  // namespace qorv_game_product
