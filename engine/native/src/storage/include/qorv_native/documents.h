#pragma once
// Documents: user files that the editor tooling opens and saves. The user
// picks one in a document dialog; the logic then reads it whole, replaces it
// atomically, or hands a read grant or a writer for it to a worker thread.
// Every path that arrives here passes the path check first: 1 to 4,096 bytes,
// no byte below 32 and no 127, '\' turned into '/', absolute (a leading '/';
// a drive prefix such as "C:/x" names a relative path here) and no ".."
// segment ("." segments are allowed).
//
// Codes and records in qorv_entry_abi/document_functions.h. The document
// writer's context is a private 4,097-byte copy of the accepted path.
#include <cstddef>
#include <cstdint>

#include "qorv_entry_abi/document_functions.h"
#include "qorv_native/content_bindings.h"

namespace qorv_native::documents {

// A checked path with its NUL.
inline constexpr std::size_t kPathBufferBytes = 4097;

// The document dialog: (context, mode 1 open or 2 save, title (NUL-terminated,
// may be empty), initial path (NUL-terminated, may be empty), label of the
// kind, file suffix of the kind (may be empty), out path, capacity, out
// length) -> 0 a path was chosen: its length in the out length, its bytes with
// a NUL in the out path when the length is below the capacity; 1 nothing was
// chosen. Runs modally on the main thread. The desktop host installs its
// platform dialog in the host context; the headless host has none.
using DialogFunction = int (*)(void* context, std::uint32_t mode, const char* title, const char* initial_path,
                               const char* label, const char* suffix, char* out_path, std::uint64_t capacity,
                               std::uint64_t* out_length);
inline constexpr int kDialogChosen = 0;
inline constexpr int kDialogNothing = 1;

// The path check: true with the checked path (NUL-terminated, '\' turned into
// '/') in `out`.
bool copy_path(const char* path, std::uint64_t length, char (&out)[kPathBufferBytes]);

// The select operation behind the host's select function. `filter` (may be
// null) names the kind's label and file suffix; without `dialog` the answer is
// -1 with the out length 0. A chosen path of more than 4,096 bytes, or one
// that does not fit the capacity, is -3.
int select_document(content_bindings::DocumentFilterFunction filter, void* filter_context, DialogFunction dialog,
                    void* dialog_context, std::uint32_t mode, std::uint32_t kind, const char* title,
                    std::uint32_t title_length, const char* initial_path, std::uint32_t initial_length,
                    char* out_path, std::uint64_t capacity, std::uint64_t* out_length);

}  // namespace qorv_native::documents

extern "C" {
// The host functions of the documents and document grant groups; they ignore
// their context. Any thread.
int qorvApplicationHostReadDocumentV1(void* host, const char* path, std::uint32_t path_length, void* buffer,
                                      std::uint64_t capacity, std::uint64_t* out_size) noexcept;
int qorvApplicationHostWriteDocumentAtomicV1(void* host, const char* path, std::uint32_t path_length,
                                             const void* bytes, std::uint64_t count) noexcept;
int qorvApplicationHostGrantDocumentReadV1(void* host, const char* path, std::uint32_t path_length,
                                           void* out_grant) noexcept;
int qorvApplicationHostGrantDocumentWriteV1(void* host, const char* path, std::uint32_t path_length,
                                            void* out_writer) noexcept;

// Replaces the document at the checked `path` (NUL-terminated) atomically: a
// temporary file "<path>.qorv-tmp.<pid>.<n>" created exclusively with mode
// 0600, written in pieces (the cancel function, may be null, is asked before
// each and once more before the rename), flushed, renamed over the document,
// and the directory flushed. 0, 1 cancelled, -2, -4; a failed or cancelled
// write leaves the previous document and no temporary file.
int writeSelectedPath(const char* path, const void* bytes, std::uint64_t count, void* cancel_context,
                      qorv_entry_abi::documents::writer::CancelledFunction cancelled) noexcept;

// The document dialog of a desktop without a panel toolkit: nothing is ever
// chosen (1).
int linuxDocumentDialog(void* context, std::uint32_t mode, const char* title, const char* initial_path,
                        const char* label, const char* suffix, char* out_path, std::uint64_t capacity,
                        std::uint64_t* out_length) noexcept;
}
