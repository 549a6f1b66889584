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

#include "qorv_game_product/arena/arena_library.h"
#include "qorv_host_api/product_host.h"
#include "qorv_residency/resource_manifest.h"

namespace qorv_game_product {

namespace model_residency {
class GameModelResidency;
}

// One model of the model map, in key order.
struct ModelEntry {
  qorv_residency::ResourceId resource_id = *qorv_residency::ResourceId::try_new(1);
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

class GameModelResidency {
 public:
  virtual ~GameModelResidency() = default;

  // The client's own residency behind this view; null for a stand-in.
  virtual model_residency::GameModelResidency* live() { return nullptr; }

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
  // The sector manifest the model residency is prefetching, if any.
  virtual arena_library::SectorHandle prefetched_sectors() const { return nullptr; }
  virtual bool extension_queued() const { return false; }

  // Retirement bookkeeping: the request the library works on, whether the
  // library has answered it, the manifest it prepared and the one the host
  // is retiring down to.
  std::optional<arena_library::RetirementRequest> pending_request;
  bool pending_answered = false;
  std::shared_ptr<const qorv_residency::ResourceManifest> pending_target;
  std::shared_ptr<const qorv_residency::ResourceManifest> retirement_in_flight;
};

}  // namespace qorv_game_product
