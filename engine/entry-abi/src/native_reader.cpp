/*
 * Asks the host for grants and turns each accepted record into a reader that owns the host's
 * context. A request goes through grant, which calls the host function, has take_worker_record
 * check the record and wraps the result with adopt_read_grant. The resulting NativeReader calls
 * the host again for each read and runs the destroy function once its last holder lets go. Host
 * status codes become error values on the way back.
 */
#include "qorv_entry_abi/native_reader.h"

#include <array>
#include <limits>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/sized_read.h"

namespace qorv_entry_abi {

namespace {

namespace g = small_services::grant;
namespace b = bytes;
using qorv_host_api::HostResourceError;
using qorv_host_api::WorkerRead;
using Kind = HostResourceError::Kind;

// Zeroes every byte the host may have written and leaves the buffer empty.
void scrub(veva_varu::BoundedVec<std::uint8_t>& buffer) {
  for (std::uint8_t& byte : buffer) byte = 0;
  buffer.clear();
}

}  // namespace

// NativeReader::read passes this to the host together with the caller's cancel flag as the token.
// A null token means there is no flag, so the answer is 0.
int cancel_flag_set(void* token) {
  return token != nullptr && static_cast<const std::atomic<bool>*>(token)->load(std::memory_order_acquire) ? 1 : 0;
}

// Looks at the context and destroy fields alone, not the version or size, so it can also clean up
// a record that was refused or left zeroed.
void destroy_worker_record(const void* record) {
  void* const context = b::load_pointer(record, g::kContext);
  const auto destroy = b::load_function<g::DestroyFunction>(record, g::kDestroy);
  if (context != nullptr && destroy != nullptr) destroy(context);
}

// On success the caller takes over the context. On a refusal the context has already been
// destroyed here, so the caller must not destroy it again.
std::optional<WorkerRecord> take_worker_record(const void* record) {
  WorkerRecord fields{b::load_pointer(record, g::kContext), b::load_function<void (*)()>(record, g::kRead),
                      b::load_function<g::DestroyFunction>(record, g::kDestroy)};
  if (b::load_u32(record, 0) != g::kVersion || b::load_u32(record, 4) != g::kSize || fields.context == nullptr ||
      fields.operation == nullptr || fields.destroy == nullptr) {
    destroy_worker_record(record);
    return std::nullopt;
  }
  return fields;
}

// Call this once per record, since each reader made from it would run destroy on the same context.
qorv_host_api::ResourceReadGrant adopt_read_grant(const WorkerRecord& record) {
  return std::make_shared<NativeReader>(record.context, reinterpret_cast<g::ReadFunction>(record.operation),
                                        record.destroy);
}

HostResourceError resource_error(const SizedReadError& error) {
  switch (error.kind) {
    case SizedReadError::Kind::Capacity: return {Kind::Capacity, error.capacity, error.required};
    case SizedReadError::Kind::HostRejected: return {Kind::HostRejected, 0, 0, error.status};
    case SizedReadError::Kind::InvalidHostResponse: break;
  }
  return {Kind::InvalidHostResponse};
}

NativeReader::~NativeReader() {
  if (destroy_ != nullptr) destroy_(context_);
}

std::expected<WorkerRead, HostResourceError> NativeReader::read(veva_varu::BoundedVec<std::uint8_t>& buffer,
                                                                const std::atomic<bool>* cancel) {
  const std::size_t maximum = buffer.capacity();
  (void)buffer.try_resize(maximum);  // new bytes are zero
  std::uint64_t length = 0;
  const std::uint32_t status = read_(context_, maximum == 0 ? nullptr : buffer.data(), maximum, &length,
                                     const_cast<std::atomic<bool>*>(cancel), &cancel_flag_set);
  // With a capacity of 4096, a found length of 100 trims the buffer to 100, while 4097 falls
  // through to the scrub and becomes InvalidHostResponse.
  if (status == g::kFound && length <= maximum) {
    (void)buffer.try_resize(static_cast<std::size_t>(length));
    return WorkerRead::Found;
  }
  scrub(buffer);
  switch (status) {
    case g::kFound: return std::unexpected(HostResourceError{Kind::InvalidHostResponse});
    case g::kAbsent: return WorkerRead::Absent;
    case g::kTooSmall: return std::unexpected(HostResourceError{Kind::Capacity, maximum, length});
    case g::kCancelled: return WorkerRead::Cancelled;
    default: return std::unexpected(HostResourceError{Kind::HostRejected, 0, 0, status});
  }
}

std::expected<std::optional<qorv_host_api::ResourceReadGrant>, HostResourceError> grant(
    small_services::GrantResourceFunction function, void* context, const qorv_host_api::HostResourceRequest& request) {
  if (function == nullptr) return std::nullopt;
  const std::string_view locator = request.locator ? request.locator->as_str() : std::string_view();
  // The host takes a 32-bit length, so a longer locator would be cut short by the cast below.
  if (locator.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(HostResourceError{Kind::InvalidHostResponse});
  }
  // Starts zeroed so that a host call which writes nothing leaves null pointers, and
  // destroy_worker_record then has nothing to do.
  alignas(8) std::array<std::uint8_t, g::kSize> record{};
  const std::uint32_t status = function(context, request.kind, request.locator ? locator.data() : nullptr,
                                        static_cast<std::uint32_t>(locator.size()), record.data());
  // The host may have stored a context even though it gave no grant, so that is released first.
  // Status 1 is a plain "no grant" and not an error.
  if (status != 0) {
    destroy_worker_record(record.data());
    if (status == 1) return std::nullopt;
    return std::unexpected(HostResourceError{Kind::HostRejected, 0, 0, status});
  }
  const auto fields = take_worker_record(record.data());
  if (!fields) return std::unexpected(HostResourceError{Kind::InvalidHostResponse});
  return adopt_read_grant(*fields);
}

std::expected<std::optional<qorv_host_api::ResourceReadGrant>, HostResourceError> Grants::grant_resource(
    const qorv_host_api::HostResourceRequest& request) {
  return grant(function_, context_, request);
}

std::expected<qorv_host_api::ResourceRead, HostResourceError> Grants::read_resource(
    const qorv_host_api::HostResourceRequest&, veva_varu::BoundedVec<std::uint8_t>& buffer) {
  buffer.clear();
  return qorv_host_api::ResourceRead::Absent;
}

}  // namespace qorv_entry_abi
