/*
 * Reports product failures on stderr and drives resource residency on a RawProductHost. install
 * hands over the admitted residency, advance steps it with a time and frame number, and resolve
 * either probes a lease or pins its resource and builds a native render handle. resolve depends on
 * host->residency() being set. Failures in the pinning path come back as a status without a
 * printed line.
 */
#include "qorv_entry_abi/product_entry.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace qorv_entry_abi {

void print_product_error(std::uint32_t code) { std::fprintf(stderr, "[product-error] code=%" PRIu32 "\n", code); }

void print_residency_error(std::uint64_t frame_number, std::uint64_t now_nanoseconds, residency::ResourceError error) {
  // The copy gives %s a terminated string whatever form the name is returned in.
  const std::string name(qorv_residency::name(error));
  std::fprintf(stderr, "[resource-residency-error] frame=%" PRIu64 " nowNanoseconds=%" PRIu64 " error=%s\n",
               frame_number, now_nanoseconds, name.c_str());
}

namespace entry_residency {

std::uint32_t install(RawProductHost& host, const void* residency_descriptor) {
  // The descriptor is the host's writable record: admission clears the
  // devices it takes, so the host does not release them again.
  auto admitted = residency::bootstrap::admit(const_cast<void*>(residency_descriptor));
  // The short circuit keeps the host untouched when admission fails, and *admitted is read only
  // when it holds a value. Both failures report the same code.
  if (!admitted || !host.install_residency(std::move(*admitted), {})) {
    print_product_error(1);
    return status::kApplicationError;
  }
  return status::kOk;
}

std::uint32_t advance(RawProductHost& host, std::uint64_t now_nanoseconds, std::uint64_t frame_number) {
  if (auto r = host.advance_residency(now_nanoseconds, frame_number); !r) {
    print_residency_error(frame_number, now_nanoseconds, r.error());
    print_product_error(1);
    return status::kApplicationError;
  }
  return status::kOk;
}

std::uint32_t resolve(RawProductHost* host, std::uint64_t identifier, std::uint32_t slot, std::uint32_t generation,
                      const void* render_table, void** out) {
  namespace rt = residency::resident_render_table;
  // The two pointers choose the mode together: both null means probe, both set means create a
  // handle. One without the other is refused.
  if ((render_table == nullptr) != (out == nullptr)) return status::kInvalidArgument;
  const residency::ResidencyKey key{identifier, slot, generation};
  if (render_table == nullptr) {
    // Probe: is the lease live and its resource resident with a value?
    if (host == nullptr || identifier == 0 || generation == 0) return status::kInvalidArgument;
    if (host->residency() && host->residency()->holds_resident(key)) return status::kOk;
    print_product_error(1);
    return status::kApplicationError;
  }
  *out = nullptr;
  // *out was nulled just above, so each failure from here on leaves the caller with a null handle
  // rather than an old one.
  if (identifier == 0 || generation == 0) return status::kInvalidArgument;
  // The order matters: alignment is tested before the first load, and version and size before any
  // slot is read, because the slot offsets hold only for this layout.
  if (!bytes::aligned8(render_table) || bytes::load_u32(render_table, 0) != rt::kVersion ||
      bytes::load_u32(render_table, 4) != rt::kSize) {
    return status::kUnsupported;
  }
  const auto allocation_bytes = bytes::load_function<rt::AllocationBytesFunction>(render_table, rt::kAllocationBytes);
  // A missing function counts as zero bytes, so the next test covers both cases. The pin slot is
  // read as an integer there merely to see that it is filled.
  const std::uint64_t bytes_needed = allocation_bytes ? allocation_bytes() : 0;
  if (bytes_needed == 0 || bytes::load_u64(render_table, rt::kPin) == 0) return status::kUnsupported;
  if (host == nullptr || host->initializing() || host->residency() == nullptr) return status::kApplicationError;
  const auto pinned = host->residency()->pin_adapter(key, bytes_needed);
  if (!pinned) return status::kApplicationError;
  const auto handle = residency::NativeRenderResourcesFactory::create(render_table, bytes_needed, *pinned);
  if (!handle || *handle == nullptr) return status::kApplicationError;
  *out = *handle;
  return status::kOk;
}

}  // namespace entry_residency

}  // namespace qorv_entry_abi
