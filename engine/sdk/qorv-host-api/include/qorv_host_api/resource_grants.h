#pragma once
// Read grants: shared handles through which worker threads read one granted
// resource, and the fixed set of grants an application may be created with.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_host_api/host_resource_error.h"
#include "qorv_host_api/host_text_values.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_host_api {

// A resource kind of the host's content bindings; 0xFFFF0001 names an
// artifact inside a published bundle.
using HostResourceId = std::uint32_t;
inline constexpr HostResourceId kArtifactResource = 0xFFFF0001;

// One logical resource: a kind and, where the kind takes one, a locator.
struct HostResourceRequest {
  std::optional<HostResourceLocator> locator;
  HostResourceId kind = 0;
};

// What a resource read found.
enum class ResourceRead : std::uint8_t { Absent, Read };

// What a worker's read of a granted resource found.
enum class WorkerRead : std::uint8_t { Found, Absent, Cancelled };

// Reads one granted resource from any thread.
class WorkerResourceReader {
 public:
  virtual ~WorkerResourceReader() = default;
  // Reads the whole resource into `buffer` (up to its capacity). `cancel`
  // (may be null) is polled between pieces of work; once it reads true the
  // read ends as Cancelled. Every outcome but Found leaves the buffer empty
  // with its bytes zeroed.
  virtual std::expected<WorkerRead, HostResourceError> read(veva_varu::BoundedVec<std::uint8_t>& buffer,
                                                            const std::atomic<bool>* cancel) = 0;
};

// A shared reference to a reader; copies share it (atomic reference count).
using ResourceReadGrant = std::shared_ptr<WorkerResourceReader>;

// One grant of a set: the resource it answers for (an optional locator and a
// resource kind) and the grant itself.
struct ResourceGrantEntry {
  std::optional<std::string> locator;
  std::uint32_t kind = 0;
  ResourceReadGrant grant;
};

// Grants fixed when an application is created; while installed, resource
// grants are answered from here alone.
class ResourceGrantSet {
 public:
  ResourceGrantSet() = default;
  explicit ResourceGrantSet(std::vector<ResourceGrantEntry> entries) : entries_(std::move(entries)) {}

  // The first entry of `kind` whose locator equals `locator` (both absent, or
  // both present with equal bytes) gives a new shared reference to its grant.
  std::optional<ResourceReadGrant> grant_resource(std::optional<std::string_view> locator, std::uint32_t kind) const;

  const std::vector<ResourceGrantEntry>& entries() const { return entries_; }

 private:
  std::vector<ResourceGrantEntry> entries_;
};

}  // namespace qorv_host_api
