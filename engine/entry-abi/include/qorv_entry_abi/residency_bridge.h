#pragma once
// What the entry boundary needs of resource residency: admission of the
// host's residency descriptor, the native residency host that the product host
// holds, and resolution of resident values for the renderer and the audio
// engine.
//
// A NativeResidencyHost forwards to its machinery. The residency admitted from
// a descriptor (NativeResidency) opens a real session and admits extensions
// and retirements; its per-frame advance does no work yet and it holds no
// resident values for the device factories, so every resolution reports the
// resource as not resident. Tests give a host machinery of their own. Code
// above this header uses only these names.
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "qorv_host_api/product_host.h"
#include "qorv_residency/model_uri_binding.h"
#include "qorv_residency/residency_limits.h"
#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_id.h"
#include "qorv_residency/resource_manifest.h"
#include "qorv_residency/resource_session.h"

namespace qorv_entry_abi::residency {

using qorv_residency::ModelUriBinding;
using qorv_residency::ResourceError;
using ResidencyGrants = std::vector<qorv_host_api::ResidencyGrant>;

// Names one lease of the residency: the residency's identifier, the slot and
// the slot's generation.
struct ResidencyKey {
  std::uint64_t identifier = 0;
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
};

// The pinned resident graph behind a PinnedResidency (native_residency.h).
struct PinnedGraph;

// A resident value held pinned for as long as the renderer keeps a handle.
struct PinnedResidency {
  std::uint64_t reserved_bytes = 0;
  std::shared_ptr<PinnedGraph> graph;  // absent for machinery that pins nothing
};

// The machinery behind a NativeResidencyHost. Main thread only.
class ResidencyMachinery {
 public:
  virtual ~ResidencyMachinery() = default;
  // Collects worker results, promotes and evicts; once per frame.
  virtual std::expected<void, ResourceError> advance(std::uint64_t now_nanoseconds, std::uint64_t frame_number) = 0;
  // Opens the session for `manifest`; the grant source lends the read grants
  // of its resources, `bindings` name the manifest's glTF models.
  virtual std::expected<std::unique_ptr<qorv_residency::ResourceSession>, ResourceError> open(
      qorv_host_api::LogicalResourceSource& grant_source, const qorv_residency::ResourceManifest& manifest,
      const qorv_residency::ResidencyLimits& limits, std::vector<ModelUriBinding> bindings) = 0;
  // Moves the live manifest to the extended `manifest`; consumes the bindings
  // and grants whatever the outcome.
  virtual std::expected<void, ResourceError> extend_with_grants(qorv_host_api::LogicalResourceSource& grant_source,
                                                                const qorv_residency::ResourceManifest& manifest,
                                                                std::vector<ModelUriBinding> bindings,
                                                                ResidencyGrants grants) = 0;
  // Moves the live manifest to the smaller `manifest`, releasing the device
  // entries of the resources it drops.
  virtual std::expected<void, ResourceError> retire(const qorv_residency::ResourceManifest& manifest) = 0;
  // True when `key` names an occupied slot whose resource is resident with a
  // value.
  virtual bool holds_resident(const ResidencyKey& key) const = 0;
  // Pins the resident value of `key`, reserving `allocation_bytes` for the
  // renderer's or audio engine's record.
  virtual std::expected<PinnedResidency, ResourceError> pin_adapter(const ResidencyKey& key,
                                                                    std::uint64_t allocation_bytes) = 0;
  // True when the residency promotes sounds into the audio engine.
  virtual bool has_audio_promotion() const = 0;
};

// The residency host that the product host owns once installed. Move-only;
// its destructor releases everything it owns.
class NativeResidencyHost {
 public:
  explicit NativeResidencyHost(std::unique_ptr<ResidencyMachinery> machinery) : machinery_(std::move(machinery)) {}
  NativeResidencyHost(NativeResidencyHost&&) = default;
  NativeResidencyHost& operator=(NativeResidencyHost&&) = default;
  NativeResidencyHost(const NativeResidencyHost&) = delete;
  NativeResidencyHost& operator=(const NativeResidencyHost&) = delete;

  // The residency of an application that streams nothing; `audio_promotion`
  // when the host lent an audio promotion device.
  static NativeResidencyHost empty(bool audio_promotion = false);

  std::expected<void, ResourceError> advance(std::uint64_t now_nanoseconds, std::uint64_t frame_number) {
    return machinery_->advance(now_nanoseconds, frame_number);
  }
  std::expected<std::unique_ptr<qorv_residency::ResourceSession>, ResourceError> open(
      qorv_host_api::LogicalResourceSource& grant_source, const qorv_residency::ResourceManifest& manifest,
      const qorv_residency::ResidencyLimits& limits, std::vector<ModelUriBinding> bindings) {
    return machinery_->open(grant_source, manifest, limits, std::move(bindings));
  }
  std::expected<void, ResourceError> extend_with_grants(qorv_host_api::LogicalResourceSource& grant_source,
                                                        const qorv_residency::ResourceManifest& manifest,
                                                        std::vector<ModelUriBinding> bindings, ResidencyGrants grants) {
    return machinery_->extend_with_grants(grant_source, manifest, std::move(bindings), std::move(grants));
  }
  std::expected<void, ResourceError> retire(const qorv_residency::ResourceManifest& manifest) {
    return machinery_->retire(manifest);
  }
  bool holds_resident(const ResidencyKey& key) const { return machinery_->holds_resident(key); }
  std::expected<PinnedResidency, ResourceError> pin_adapter(const ResidencyKey& key, std::uint64_t allocation_bytes) {
    return machinery_->pin_adapter(key, allocation_bytes);
  }
  bool has_audio_promotion() const { return machinery_->has_audio_promotion(); }

 private:
  std::unique_ptr<ResidencyMachinery> machinery_;
};

// The resident-render table of the renderer: {u32 version 1, u32 size 48,
// allocation size, create, retain, release, pin}.
namespace resident_render_table {
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 48;
inline constexpr std::size_t kAllocationBytes = 8;
inline constexpr std::size_t kCreate = 16;
inline constexpr std::size_t kRetain = 24;
inline constexpr std::size_t kRelease = 32;
inline constexpr std::size_t kPin = 40;
using AllocationBytesFunction = std::uint64_t (*)();
}  // namespace resident_render_table

// Creates a render-resources handle from a pinned value through the
// resident-render table; `allocation_bytes` is what the table's first slot
// returned. The native side keeps the graph pinned through retain_graph and
// release_graph; the factory's own hold ends before it returns.
struct NativeRenderResourcesFactory {
  static std::expected<void*, ResourceError> create(const void* render_table, std::uint64_t allocation_bytes,
                                                    PinnedResidency pinned);
};

// Creates the resident-audio resources of a pinned sound through the audio
// engine's resident-audio table; `allocation_bytes` is what that table's
// first slot returned.
namespace resident_audio_table {
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 40;
inline constexpr std::size_t kAllocationBytes = 8;
inline constexpr std::size_t kCreate = 16;
inline constexpr std::size_t kRetain = 24;
inline constexpr std::size_t kRelease = 32;
}  // namespace resident_audio_table

struct NativeAudioResourcesFactory {
  static std::expected<void*, ResourceError> create(const void* audio_table, std::uint64_t allocation_bytes,
                                                    PinnedResidency pinned);
};

// The owner callbacks handed to the native side with a pinned graph record:
// one more and one fewer holder; the last release lets the pin go. Main
// thread only.
namespace render {
void retain_graph(void* context);
void release_graph(void* context);
// Holders of live graph records in this process (tests and teardown checks).
std::uint64_t live_graph_records();
}  // namespace render

namespace bootstrap {

// Admits a residency descriptor {u32 version 1, u32 size 120, ...} (8-aligned,
// checked by the caller) into a native residency host, in this order:
// InvalidRequest for a bad header or a missing model table or device, Budget
// for limits out of range, InvalidRequest for malformed audio tables, a
// malformed model preparation or promotion table, or a lent table that lacks
// a slot that will be called. Clears the descriptor's model device (offset
// 24) and, when audio promotion is taken, its audio device (offset 112): the
// host then owns them.
std::expected<NativeResidencyHost, ResourceError> admit(void* descriptor);

}  // namespace bootstrap

}  // namespace qorv_entry_abi::residency
