/*
 * Reads whole regular files, either at once by path or later through a grant record that carries
 * its own absolute path. Both ways run through read_whole_file and differ in how they report a
 * missing file and whether a bare size question is allowed. Creating a grant fixes the path but
 * does not open the file, so existence and size are settled at each read. The grant owns its path
 * block until its destroy entry is called.
 */
#include "qorv_native/file_reads.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "file_descriptor.h"
#include "qorv_entry_abi/boundary_bytes.h"

namespace {

namespace fg = qorv_native::file_grant;
namespace b = qorv_entry_abi::bytes;

bool cancelled(void* context, fg::CancelFunction cancel) { return cancel != nullptr && cancel(context) != 0; }

// The common whole-file read of grants and of qorvApplicationReadFileV1.
// `absent_status` is what a missing file (or a missing directory on its path)
// answers. Every failure but kTooSmall leaves the out size 0 and zeroes the
// bytes already placed in the buffer.
std::uint32_t read_whole_file(const char* path, void* buffer, std::uint64_t capacity, std::uint64_t* out_size,
                              void* cancel_context, fg::CancelFunction cancel, std::uint32_t absent_status,
                              bool size_question) {
  // A null buffer is accepted only with capacity 0.
  if (path == nullptr || out_size == nullptr || (buffer == nullptr && capacity != 0)) return fg::kBadArgument;
  *out_size = 0;
  if (cancelled(cancel_context, cancel)) return fg::kCancelled;
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check below then
  // refuses.
  const qorv_native::FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return errno == ENOENT || errno == ENOTDIR ? absent_status : fg::kInputOutput;
  struct stat st{};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return fg::kInputOutput;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  *out_size = size;
  // Only qorvApplicationReadFileV1 allows this. Through a grant the same arguments answer
  // kTooSmall with the size set, or kOk for an empty file.
  if (size_question && buffer == nullptr && capacity == 0) return fg::kOk;
  // The out size keeps the file's size here, so the caller can retry with a larger buffer.
  if (capacity < size) return fg::kTooSmall;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  // Wipes what was placed so far, so a caller cannot take part of a file for the whole. `done`
  // must therefore count every byte already in the buffer.
  const auto fail = [&](std::uint32_t status) {
    if (done != 0) std::memset(bytes, 0, done);
    *out_size = 0;
    return status;
  };
  while (done < size) {
    if (cancelled(cancel_context, cancel)) return fail(fg::kCancelled);
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, fg::kReadPieceBytes));
    const ssize_t n = qorv_native::read_retrying(file.get(), bytes + done, piece);
    // Fewer bytes than fstat promised means the file shrank or the read failed. If 4 of 10 bytes
    // arrive, `done` grows by 4 first so that fail clears those too.
    if (n < 0 || static_cast<std::size_t>(n) != piece) {
      done += n > 0 ? static_cast<std::uint64_t>(n) : 0;
      return fail(fg::kInputOutput);
    }
    done += piece;
  }
  if (cancelled(cancel_context, cancel)) return fail(fg::kCancelled);
  // The file must end exactly here: one that grew while read is refused
  // rather than handed over cut short.
  std::uint8_t probe = 0;
  if (qorv_native::read_retrying(file.get(), &probe, 1) != 0) return fail(fg::kInputOutput);
  return fg::kOk;
}

std::uint32_t readGrantedFile(void* context, void* buffer, std::uint64_t capacity, std::uint64_t* out_size,
                              void* cancel_context, fg::CancelFunction cancel) noexcept {
  // Missing files answer kAbsent here, where the direct read answers kInputOutput.
  return read_whole_file(static_cast<const char*>(context), buffer, capacity, out_size, cancel_context, cancel,
                         fg::kAbsent, false);
}

void destroyFileGrant(void* context) noexcept { delete[] static_cast<char*>(context); }

}  // namespace

extern "C" std::uint32_t qorvApplicationReadFileV1(const char* path, void* buffer, std::uint64_t capacity,
                                                   std::uint64_t* out_size) noexcept {
  if (path == nullptr || path[0] == '\0') {
    if (out_size != nullptr) *out_size = 0;
    return fg::kBadArgument;
  }
  return read_whole_file(path, buffer, capacity, out_size, nullptr, nullptr, fg::kInputOutput, true);
}

extern "C" std::uint32_t qorvCreateFileReadGrantV1(const char* path, void* out_grant) noexcept {
  if (out_grant == nullptr) return fg::kBadArgument;
  std::memset(out_grant, 0, fg::kSize);
  if (path == nullptr) return fg::kBadArgument;
  // The scan is bounded, so an unterminated path is not followed past the block size. A length
  // equal to that size is refused because no room would be left for the NUL.
  const std::size_t length = strnlen(path, fg::kPathBlockBytes);
  if (length == 0 || length >= fg::kPathBlockBytes) return fg::kBadArgument;
  // Zero-filled, so an absolute path copied without its NUL still ends properly.
  char* block = new (std::nothrow) char[fg::kPathBlockBytes]();
  if (block == nullptr) return fg::kNoRoom;
  if (path[0] == '/') {
    std::memcpy(block, path, length);
  } else {
    // A relative path is joined to the working directory now, so a later chdir does not change
    // which file the grant names.
    if (::getcwd(block, fg::kPathBlockBytes) == nullptr) {
      // errno is kept before delete[], which may change it.
      const bool too_long = errno == ERANGE;
      delete[] block;
      return too_long ? fg::kNoRoom : fg::kNoWorkingDirectory;
    }
    std::size_t directory = std::strlen(block);
    // The root directory already ends in '/': "/" and "a.txt" give "/a.txt", while "/srv" needs
    // the separator to give "/srv/a.txt".
    if (directory == 0 || block[directory - 1] != '/') {
      if (directory + 1 >= fg::kPathBlockBytes) {
        delete[] block;
        return fg::kNoRoom;
      }
      block[directory++] = '/';
    }
    // The sum must stay below the block size, leaving a byte for the NUL.
    if (directory + length >= fg::kPathBlockBytes) {
      delete[] block;
      return fg::kNoRoom;
    }
    std::memcpy(block + directory, path, length);
  }
  // The record is filled only once nothing more can fail; the earlier returns leave it zeroed and
  // the block freed.
  b::store_u32(out_grant, 0, fg::kVersion);
  b::store_u32(out_grant, 4, fg::kSize);
  b::store_pointer(out_grant, fg::kContext, block);
  b::store_function(out_grant, fg::kRead, &readGrantedFile);
  b::store_function(out_grant, fg::kDestroy, &destroyFileGrant);
  return fg::kOk;
}
