// Content reads of the host: the launch plan (kind 2) given to the host's
// start, every other kind through the content bindings given at start.
#include <cstring>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/content_group.h"
#include "qorv_native/content_bindings.h"
#include "qorv_native/host_context.h"
#include "qorv_native/small_services.h"

namespace {

namespace cg = qorv_entry_abi::content;
namespace cb = qorv_native::content_bindings;
namespace b = qorv_entry_abi::bytes;

}  // namespace

// Answers the launch plan from the context and forwards other kinds with their arguments
// unchanged. The length is reported before the capacity check: for a plan of 500 bytes, a null
// buffer with capacity 0 gives 500 and kContentFound, and a capacity of 400 gives 500 and
// kContentTooSmall with nothing copied.
extern "C" std::uint32_t qorvApplicationHostReadContentV1(void* host, std::uint32_t kind, void* buffer,
                                                          std::uint64_t capacity, std::uint64_t* out_length) noexcept {
  if (host == nullptr || out_length == nullptr || (buffer == nullptr && capacity != 0)) return cg::kContentInvalid;
  *out_length = 0;
  const auto& context = *static_cast<const qorv_native::ApplicationHostContext*>(host);
  if (kind == qorv_native::content_kind::kLaunchPlan) {
    if (context.launch_data == nullptr) return cg::kContentAbsent;
    *out_length = context.launch_length;
    if (buffer == nullptr) return cg::kContentFound;
    if (capacity < context.launch_length) return cg::kContentTooSmall;
    std::memcpy(buffer, context.launch_data, context.launch_length);
    return cg::kContentFound;
  }
  const auto& bindings = context.content_bindings;
  // Function and context are loaded from fixed offsets in the bindings block; a null function
  // means the start gave no content reader, which is reported as absent.
  const auto read = b::load_function<cb::ContentReadFunction>(bindings.data(), cb::kContentGroup + cb::kGroupFunction);
  if (read == nullptr) return cg::kContentAbsent;
  return read(b::load_pointer(bindings.data(), cb::kContentGroup + cb::kGroupContext), kind, buffer, capacity,
              out_length);
}
