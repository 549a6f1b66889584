#pragma once
// Read grants: shared handles through which worker threads read one granted
// resource, and the fixed set of grants an application may be created with.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_host_api {

// Reads one granted resource from any thread. The reading operation belongs
// to the resource service; a grant here is only handed around and shared.
class WorkerResourceReader {
 public:
  virtual ~WorkerResourceReader() = default;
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
