#pragma once
// The host functions of the storage groups that need the host context: the
// documents group's select (the bindings' document filter and the host's
// document dialog) and the artifact publish and writer groups (the host's
// artifacts root). The other document, recovery and bundle functions are the
// storage library's own (qorv_native/documents.h,
// qorv_native/recovery_documents.h). Codes in
// qorv_entry_abi/document_functions.h and artifact_bundle_functions.h. Main
// thread.
#include <cstdint>

extern "C" {
// Runs the host's document dialog for a document of `kind` (1 to 4): -1 with
// the out length 0 when the host has no dialog (the headless host).
int qorvApplicationHostSelectDocumentV1(void* host, std::uint32_t mode, std::uint32_t kind, const char* title,
                                        std::uint32_t title_length, const char* initial_path,
                                        std::uint32_t initial_length, char* out_path, std::uint64_t capacity,
                                        std::uint64_t* out_length) noexcept;
// Publishes a bundle under the host's artifacts root without a cancel check.
int qorvApplicationHostPublishArtifactBundleV1(void* host, const char* name_space, std::uint32_t namespace_length,
                                               const std::uint8_t* digest, const void* entries,
                                               std::uint32_t entry_count, char* out_locator, std::uint64_t capacity,
                                               std::uint64_t* out_length) noexcept;
// A writer over the host's artifacts root bound to the namespace.
int qorvApplicationHostAcquireArtifactBundleWriterV1(void* host, const char* name_space,
                                                     std::uint32_t namespace_length, void* out_writer) noexcept;
}
