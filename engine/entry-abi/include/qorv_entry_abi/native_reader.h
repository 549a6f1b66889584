#pragma once
// Read grants of the host on the logic side: NativeReader wraps one grant
// record the host filled, and Grants is the resource source over the host's
// grant function alone, given to residency code.
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_entry_abi/small_service_functions.h"
#include "qorv_host_api/product_host.h"

namespace qorv_entry_abi {

// One host grant record: read on any thread, destroyed exactly once when the
// last shared reference goes.
class NativeReader final : public qorv_host_api::WorkerResourceReader {
 public:
  NativeReader(void* context, small_services::grant::ReadFunction read, small_services::grant::DestroyFunction destroy)
      : context_(context), read_(read), destroy_(destroy) {}
  ~NativeReader() override;
  NativeReader(const NativeReader&) = delete;
  NativeReader& operator=(const NativeReader&) = delete;

  // Found with the buffer holding the resource; Absent or Cancelled with it
  // empty and zeroed; Capacity (the buffer's capacity and the host's size),
  // HostRejected, or InvalidHostResponse for a size beyond the capacity, each
  // with the buffer empty and zeroed.
  std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> read(
      veva_varu::BoundedVec<std::uint8_t>& buffer, const std::atomic<bool>* cancel) override;

 private:
  void* context_;
  small_services::grant::ReadFunction read_;
  small_services::grant::DestroyFunction destroy_;
};

// The fields of a worker record the host filled: a read grant or a writer,
// {u32 1, u32 32, context, operation, destroy}.
struct WorkerRecord {
  void* context = nullptr;
  void (*operation)() = nullptr;
  small_services::grant::DestroyFunction destroy = nullptr;
};

// The record's fields when it is {1, 32} with all three present. Otherwise
// nothing, after its context was destroyed where it has one and a destroy
// function.
std::optional<WorkerRecord> take_worker_record(const void* record);

// Destroys the context of a record that came with a refusal, where it has one
// and a destroy function.
void destroy_worker_record(const void* record);

// A shared NativeReader over the record's fields.
qorv_host_api::ResourceReadGrant adopt_read_grant(const WorkerRecord& record);

// The cancelled function handed to the host with a worker's cancel flag (a
// `const std::atomic<bool>*`, may be null) as its token.
int cancel_flag_set(void* token);

// Asks the host grant function for `request` and wraps a valid record: nothing
// when there is no function or the host answers 1; HostRejected for another
// status; InvalidHostResponse for a locator of 2^32 bytes or more or a record
// that is not {1, 32} with context, read and destroy (what can be destroyed
// is destroyed).
std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError> grant(
    small_services::GrantResourceFunction function, void* context, const qorv_host_api::HostResourceRequest& request);

// The resource source of residency code: grants through the host's grant
// function; reads always answer Absent with the buffer cleared.
class Grants final : public qorv_host_api::LogicalResourceSource {
 public:
  Grants(small_services::GrantResourceFunction function, void* context) : function_(function), context_(context) {}
  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest& request) override;
  std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest& request, veva_varu::BoundedVec<std::uint8_t>& buffer) override;

 private:
  small_services::GrantResourceFunction function_;
  void* context_;
};

}  // namespace qorv_entry_abi
