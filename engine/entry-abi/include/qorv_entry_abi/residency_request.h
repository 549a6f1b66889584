#pragma once
// The product host's one pending residency request: an extension or a
// retirement that the application queues during its update and the entry's
// advance admits at the start of the next frame, and the result kept until the
// application takes it.
//
//   Idle -> (queue) -> Queued extension | Queued retirement
//        -> (advance) -> Admitting -> (the residency answers) -> Finished
//        -> (take the result) -> Idle
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_entry_abi/residency_bridge.h"

namespace qorv_entry_abi::residency {

// Limits of one extension: its grants, and the memory the request holds
// (kGrantEntryBytes per grant and kBindingEntryBytes per binding of each
// vector's allocated capacity, plus the heap bytes of every locator text).
inline constexpr std::size_t kMaxExtensionGrants = 1024;
inline constexpr std::uint64_t kMaxExtensionRequestBytes = 262144;
inline constexpr std::uint64_t kGrantEntryBytes = 24;
inline constexpr std::uint64_t kBindingEntryBytes = 32;

// The memory an extension request holds, as counted against its limit. The
// count saturates, so one that overflows is beyond the limit.
std::uint64_t extension_request_bytes(const std::vector<ModelUriBinding>& bindings, const ResidencyGrants& grants);

struct ExtensionRequest {
  qorv_residency::ResourceManifest manifest;  // the extended manifest
  std::vector<ModelUriBinding> bindings;
  ResidencyGrants grants;
};

struct RetirementRequest {
  qorv_residency::ResourceManifest manifest;  // the smaller manifest
};

using QueuedRequest = std::variant<ExtensionRequest, RetirementRequest>;

enum class RequestState : std::uint8_t { Idle, QueuedExtension, QueuedRetirement, Admitting, Finished };

// "Idle", "QueuedExtension", ...
std::string_view name(RequestState state);

class RequestSlot {
 public:
  using Result = std::expected<void, ResourceError>;

  RequestState state() const;
  bool idle() const { return state() == RequestState::Idle; }

  // Idle only: the request becomes the queued one.
  void queue(QueuedRequest request);
  // Takes the queued request out and marks the slot admitting; nothing (and
  // no change) when none is queued.
  std::optional<QueuedRequest> begin_admitting();
  // Admitting only: keeps the residency's answer.
  void finish(Result result);
  // The kept answer, once; the slot is idle again. Nothing in every other
  // state, which stays as it is.
  std::optional<Result> take_result();

 private:
  struct Idle {};
  struct Admitting {};
  std::variant<Idle, ExtensionRequest, RetirementRequest, Admitting, Result> state_;
};

}  // namespace qorv_entry_abi::residency
