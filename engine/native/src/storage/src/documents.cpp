/*
 * Serves document requests: choosing a path through a dialog, reading a whole file, replacing a
 * file by rename, and filling read or write grant records. The four qorvApplicationHost calls pass
 * their path through copy_path and work on the checked copy. Reads go on to the whole-file reader,
 * whose status document_code translates. Writes, made at once or later through a grant, end in
 * writeSelectedPath. select_document only yields a path and opens nothing. The state shared
 * between calls is the atomic counter that numbers temporary files.
 */
#include "qorv_native/documents.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "crash_safe_files.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/file_reads.h"

namespace qorv_native::documents {

namespace {

namespace d = qorv_entry_abi::documents;
namespace b = qorv_entry_abi::bytes;
namespace fg = file_grant;

// The label buffer starts as "Documents"; the suffix buffer empty.
constexpr std::size_t kLabelBytes = 128;
constexpr std::size_t kSuffixBytes = 64;
constexpr std::size_t kTitleBytes = 128;
// "<path>.qorv-tmp.<pid>.<n>" fits this many bytes with its NUL.
constexpr std::size_t kTemporaryBytes = 4160;

// Shared by all threads of the process. Together with the process id it gives simultaneous writes
// to the same path different temporary names.
std::atomic<std::uint64_t> g_document_temporary_sequence{0};

bool control_byte(char c) {
  // char may be signed: without the cast a UTF-8 byte such as 0xC3 would be -61, count as below 32
  // and be refused.
  const auto u = static_cast<unsigned char>(c);
  return u < 32 || u == 127;
}

bool free_of_control_bytes(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (control_byte(text[i])) return false;
  }
  return true;
}

// A text answered by the filter: terminated within its buffer.
bool terminated(const char* text, std::size_t capacity) { return std::memchr(text, '\0', capacity) != nullptr; }

// Maps a whole-file read or grant status onto a document code.
int document_code(std::uint32_t status) {
  switch (status) {
    case fg::kOk: return d::kDone;
    case fg::kTooSmall: return d::kTooSmall;
    case fg::kInputOutput: return d::kInputOutput;
    case fg::kBadArgument: return d::kInvalid;
    default: return d::kInputOutput;
  }
}

// The write entry of a grant record. Its context is the path block made by
// qorvApplicationHostGrantDocumentWriteV1, already checked there, so it goes straight to
// writeSelectedPath.
int writeOwnedDocument(void* context, const void* bytes, std::uint64_t count, void* cancel_context,
                       d::writer::CancelledFunction cancelled) noexcept {
  if (context == nullptr) return d::kInvalid;
  return writeSelectedPath(static_cast<const char*>(context), bytes, count, cancel_context, cancelled);
}

void destroyDocumentWriter(void* context) noexcept {
  if (context == nullptr) return;
  // The whole block is wiped, so its size must stay the one allocated for the grant.
  // explicit_bzero is used because an ordinary memset just before delete[] may be optimised away.
  explicit_bzero(context, kPathBufferBytes);
  delete[] static_cast<char*>(context);
}

}  // namespace

// Copies a path that need not be terminated into `out`, turning backslashes into '/', and accepts
// it only when it is absolute and has no ".." segment. On every refusal `out` is the empty string.
bool copy_path(const char* path, std::uint64_t length, char (&out)[kPathBufferBytes]) {
  out[0] = '\0';
  if (path == nullptr || length == 0 || length > d::kMaxPathBytes) return false;
  const auto n = static_cast<std::size_t>(length);
  if (!free_of_control_bytes(path, n)) return false;
  for (std::size_t i = 0; i < n; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
  out[n] = '\0';
  // The check runs on the converted copy, so "/a\..\b" is seen as "/a/../b" and refused.
  const std::string_view checked(out, n);
  bool ok = checked.front() == '/';
  for (std::size_t start = 0; ok && start <= n;) {
    const std::size_t slash = checked.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? n : slash;
    // Whole segments are compared: "/a/.." fails on its last segment, while "/a..b" passes. Empty
    // and "." segments are accepted.
    if (checked.substr(start, end - start) == "..") ok = false;
    start = end + 1;
  }
  if (!ok) out[0] = '\0';
  return ok;
}

int select_document(content_bindings::DocumentFilterFunction filter, void* filter_context, DialogFunction dialog,
                    void* dialog_context, std::uint32_t mode, std::uint32_t kind, const char* title,
                    std::uint32_t title_length, const char* initial_path, std::uint32_t initial_length,
                    char* out_path, std::uint64_t capacity, std::uint64_t* out_length) {
  // A missing dialog is answered before any argument is looked at, so callers can learn that
  // dialogs are unsupported whatever else they pass.
  if (dialog == nullptr) {
    if (out_length != nullptr) *out_length = 0;
    return d::kUnsupported;
  }
  if (kind == 0) return d::kInvalid;
  char label[kLabelBytes] = "Documents";
  char suffix[kSuffixBytes] = {};
  if (filter != nullptr) {
    // The filter turns `kind` into a label and a suffix. Any answer but 1 refuses the kind;
    // without a filter the defaults above go to the dialog.
    if (filter(filter_context, kind, label, sizeof label, suffix, sizeof suffix) != 1) return d::kInvalid;
    // Termination is checked first because strpbrk below and the dialog take these buffers as C
    // strings.
    if (!terminated(label, sizeof label) || !terminated(suffix, sizeof suffix)) return d::kInvalid;
    if (std::strpbrk(suffix, "/\\:*?;\r\n") != nullptr) return d::kInvalid;
  }
  if (out_path == nullptr || capacity == 0 || out_length == nullptr) return d::kInvalid;
  if (title == nullptr || title_length == 0 || title_length > kTitleBytes ||
      !free_of_control_bytes(title, title_length)) {
    return d::kInvalid;
  }
  // Pointer and length must agree: both absent means no initial path, and one without the other is
  // refused.
  if ((initial_path == nullptr) != (initial_length == 0) || initial_length > d::kMaxPathBytes ||
      (initial_path != nullptr && !free_of_control_bytes(initial_path, initial_length))) {
    return d::kInvalid;
  }
  *out_length = 0;
  if (mode != d::kModeOpen && mode != d::kModeSave) return d::kInvalid;

  // One byte more than the longest title, zero-filled, so that a title of 128 bytes still ends in
  // a NUL for the dialog.
  char title_text[kTitleBytes + 1] = {};
  std::memcpy(title_text, title, title_length);
  char initial_text[kPathBufferBytes] = {};
  if (initial_path != nullptr) std::memcpy(initial_text, initial_path, initial_length);
  char chosen[kPathBufferBytes] = {};
  std::uint64_t chosen_length = 0;
  const int answer = dialog(dialog_context, mode, title_text, initial_text, label, suffix, chosen, sizeof chosen,
                            &chosen_length);
  // Every answer but kDialogChosen counts as a cancel, with the out length already 0.
  if (answer != kDialogChosen) return d::kCancelled;
  // An empty choice also answers kTooSmall. The out length stays 0, so the caller does not learn
  // the size it would need.
  if (chosen_length == 0 || chosen_length > d::kMaxPathBytes || chosen_length > capacity) return d::kTooSmall;
  // Only chosen_length bytes are copied and no NUL is added; the caller must go by the out length.
  for (std::uint64_t i = 0; i < chosen_length; ++i) out_path[i] = chosen[i] == '\\' ? '/' : chosen[i];
  *out_length = chosen_length;
  return d::kDone;
}

}  // namespace qorv_native::documents

using namespace qorv_native;
using namespace qorv_native::documents;
namespace dd = qorv_entry_abi::documents;

// Writes a temporary file in the target's own directory, which keeps the rename within one file
// system, and renames it over `path`. Until the rename the old file is untouched, so a cancel or a
// failed write leaves it as it was. If only the final directory flush fails the answer is
// kInputOutput, although the new contents already stand under `path`.
extern "C" int writeSelectedPath(const char* path, const void* bytes, std::uint64_t count, void* cancel_context,
                                 dd::writer::CancelledFunction cancelled) noexcept {
  if (path == nullptr || (bytes == nullptr && count != 0)) return dd::kInvalid;
  const std::uint64_t sequence = g_document_temporary_sequence.fetch_add(1) + 1;
  char temporary[kTemporaryBytes];
  // The first write of process 123 to "/d/a.txt" uses "/d/a.txt.qorv-tmp.123.1".
  const int formatted = std::snprintf(temporary, sizeof temporary, "%s.qorv-tmp.%ld.%lu", path,
                                      static_cast<long>(::getpid()), static_cast<unsigned long>(sequence));
  // snprintf returns the length it wanted to write, so a result at or above the buffer size means
  // the name was cut and must not be used.
  if (formatted < 0 || static_cast<std::size_t>(formatted) >= sizeof temporary) return dd::kInvalid;
  files::CancelCheck cancel(cancel_context, cancelled);
  if (cancel.cancelled()) return dd::kCancelled;
  const std::span<const std::uint8_t> data(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(count));
  const std::string temporary_path(temporary);
  switch (files::write_new_file(temporary_path, data, &cancel)) {
    case files::Outcome::Done: break;
    case files::Outcome::Cancelled: return dd::kCancelled;
    case files::Outcome::Failed: return dd::kInputOutput;
  }
  // rename replaces an existing target in one step, so a reader sees either the old file or the
  // new one. After this point the write can no longer be cancelled.
  if (::rename(temporary, path) != 0) {
    ::unlink(temporary);
    return dd::kInputOutput;
  }
  // The new name must survive a crash as well as the bytes.
  return files::flush_parent_directory(path) ? dd::kDone : dd::kInputOutput;
}

extern "C" int qorvApplicationHostReadDocumentV1(void*, const char* path, std::uint32_t path_length, void* buffer,
                                                 std::uint64_t capacity, std::uint64_t* out_size) noexcept {
  char checked[kPathBufferBytes];
  if (!copy_path(path, path_length, checked)) return dd::kInvalid;
  // A null buffer with capacity 0 asks only for the size, which qorvApplicationReadFileV1 answers
  // without reading.
  return document_code(qorvApplicationReadFileV1(checked, buffer, capacity, out_size));
}

extern "C" int qorvApplicationHostWriteDocumentAtomicV1(void*, const char* path, std::uint32_t path_length,
                                                        const void* bytes, std::uint64_t count) noexcept {
  char checked[kPathBufferBytes];
  if (!copy_path(path, path_length, checked)) return dd::kInvalid;
  // No cancel function is passed, so this write runs to its end or fails.
  return writeSelectedPath(checked, bytes, count, nullptr, nullptr);
}

extern "C" int qorvApplicationHostGrantDocumentReadV1(void*, const char* path, std::uint32_t path_length,
                                                      void* out_grant) noexcept {
  if (out_grant == nullptr) return dd::kInvalid;
  // Cleared before the path is checked, so a refused path leaves an all-zero record and not stale
  // pointers.
  std::memset(out_grant, 0, fg::kSize);
  char checked[kPathBufferBytes];
  if (!copy_path(path, path_length, checked)) return dd::kInvalid;
  return document_code(qorvCreateFileReadGrantV1(checked, out_grant));
}

extern "C" int qorvApplicationHostGrantDocumentWriteV1(void*, const char* path, std::uint32_t path_length,
                                                       void* out_writer) noexcept {
  if (out_writer == nullptr) return dd::kInvalid;
  std::memset(out_writer, 0, dd::writer::kSize);
  char checked[kPathBufferBytes];
  if (!copy_path(path, path_length, checked)) return dd::kInvalid;
  // The grant outlives this call, so the path moves from the stack to the heap. The record then
  // owns the block, and its destroy entry must be called once to free it.
  char* context = new (std::nothrow) char[kPathBufferBytes]();
  if (context == nullptr) return dd::kTooSmall;
  std::memcpy(context, checked, sizeof checked);
  b::store_u32(out_writer, 0, dd::writer::kVersion);
  b::store_u32(out_writer, 4, dd::writer::kSize);
  b::store_pointer(out_writer, dd::writer::kContext, context);
  b::store_function(out_writer, dd::writer::kWrite, &writeOwnedDocument);
  b::store_function(out_writer, dd::writer::kDestroy, &destroyDocumentWriter);
  return dd::kDone;
}

// Shows nothing and always answers kDialogNothing with empty results. select_document reports any
// answer other than kDialogChosen as kCancelled.
extern "C" int linuxDocumentDialog(void*, std::uint32_t, const char*, const char*, const char*, const char*,
                                   char* out_path, std::uint64_t capacity, std::uint64_t* out_length) noexcept {
  if (out_path != nullptr && capacity != 0) out_path[0] = '\0';
  if (out_length != nullptr) *out_length = 0;
  return kDialogNothing;
}
