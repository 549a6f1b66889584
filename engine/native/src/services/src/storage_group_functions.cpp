/*
 * Adapts C entry points for choosing a document and for publishing artifact bundles to the
 * functions that do the work. Each one turns the opaque host pointer back into the application's
 * context, picks out the settings the work needs, and forwards the caller's arguments and output
 * buffers unchanged. The context is only read here, and the result of the inner call goes straight
 * back to the caller.
 */
#include "qorv_native/storage_group_functions.h"

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/artifact_bundles.h"
#include "qorv_native/documents.h"
#include "qorv_native/host_context.h"

namespace {

namespace b = qorv_entry_abi::bytes;
namespace cb = qorv_native::content_bindings;
using qorv_native::ApplicationHostContext;

}  // namespace

extern "C" int qorvApplicationHostSelectDocumentV1(void* host, std::uint32_t mode, std::uint32_t kind,
                                                   const char* title, std::uint32_t title_length,
                                                   const char* initial_path, std::uint32_t initial_length,
                                                   char* out_path, std::uint64_t capacity,
                                                   std::uint64_t* out_length) noexcept {
  const auto* context = static_cast<const ApplicationHostContext*>(host);
  // Checked first, because the lines below read the bindings and the dialog out of the context.
  if (context == nullptr) return qorv_entry_abi::documents::kInvalid;
  const void* bindings = context->content_bindings.data();
  // The bindings are a plain block of bytes, so the filter and its context are loaded from fixed
  // offsets. They belong together: the filter has to be given the context stored with it.
  const auto filter = b::load_function<cb::DocumentFilterFunction>(bindings, cb::kDocumentFilter);
  void* const filter_context = b::load_pointer(bindings, cb::kDocumentFilterContext);
  // The dialog comes from the host context while the filter comes from the content bindings, so
  // the two callbacks carry separate context pointers.
  return qorv_native::documents::select_document(filter, filter_context, context->document_dialog,
                                                 context->document_dialog_context, mode, kind, title, title_length,
                                                 initial_path, initial_length, out_path, capacity, out_length);
}

extern "C" int qorvApplicationHostPublishArtifactBundleV1(void* host, const char* name_space,
                                                          std::uint32_t namespace_length, const std::uint8_t* digest,
                                                          const void* entries, std::uint32_t entry_count,
                                                          char* out_locator, std::uint64_t capacity,
                                                          std::uint64_t* out_length) noexcept {
  const auto* context = static_cast<const ApplicationHostContext*>(host);
  // A null host isn't refused here; it becomes a null root, and bundlePublish chooses the status
  // for it.
  return bundlePublish(context != nullptr ? context->artifacts_root.data() : nullptr, name_space, namespace_length,
                       digest, entries, entry_count, out_locator, capacity, out_length, nullptr, nullptr);
}

extern "C" int qorvApplicationHostAcquireArtifactBundleWriterV1(void* host, const char* name_space,
                                                                std::uint32_t namespace_length,
                                                                void* out_writer) noexcept {
  const auto* context = static_cast<const ApplicationHostContext*>(host);
  // Follows the same rule as publishing: without a context the root is null and the callee
  // answers.
  return bundleWriterAcquire(context != nullptr ? context->artifacts_root.data() : nullptr, name_space,
                             namespace_length, out_writer);
}
