/*
 * Keeps recovery documents under one root directory, each named by a key, and moves the slow disk
 * writes off the caller's thread. One worker thread serves a single job slot: a start call
 * validates its arguments and copies them into the slot, the worker writes or discards the
 * document, and a poll reports the result and frees the slot. Until that poll a further start is
 * answered kBusy, so each start must be followed by polling until kFinished. Reads and read grants
 * bypass the slot and run on the calling thread.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "crash_safe_files.h"
#include "file_descriptor.h"
#include "qorv_entry_abi/recovery_functions.h"
#include "qorv_native/file_reads.h"
#include "qorv_native/recovery_documents.h"

namespace r = qorv_entry_abi::recovery;

namespace qorv_native {

struct RecoveryWorker {
  std::thread thread;
  // Guards the two flags, stop and the job slot. The root is outside its scope because it is set
  // before the thread starts and not changed afterwards.
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool queued = false;    // set by a start, cleared when the job finished
  bool finished = false;  // set when the job finished, cleared by the poll that reports it
  std::string root;       // normalised; empty when none is configured
  // The job slot.
  std::string key;
  std::uint64_t token = 0;
  std::uint32_t operation = 0;
  // Null for a discard. While queued is set the worker reads these bytes without the mutex, so
  // nothing else may free or replace them.
  std::uint8_t* bytes = nullptr;  // the worker's own copy of the document
  std::uint64_t size = 0;
  std::int32_t result = 0;
};

}  // namespace qorv_native

namespace {

using qorv_native::RecoveryWorker;
namespace files = qorv_native::files;

constexpr std::size_t kMaxRootBytes = 4095;
constexpr std::size_t kMaxRecoveryPathBytes = 4095;
constexpr std::size_t kNameBytes = 64;  // the document name stays below this

bool key_byte(char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// The alphabet has no '/', '.' or NUL, so a key cannot lead out of the Documents directory. The
// returned view still points at the caller's memory and must be copied before it outlives the
// call.
std::optional<std::string_view> valid_key(const char* key, std::uint32_t length) {
  if (key == nullptr || length == 0 || length > r::kKeyBytes) return std::nullopt;
  const std::string_view text(key, length);
  for (const char c : text) {
    if (!key_byte(c)) return std::nullopt;
  }
  return text;
}

// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return,
// whatever the locale.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct RecoveryPaths {
  std::string directory;  // <root>/Documents
  std::string document;   // <root>/Documents/latest.<key>-recovery.json
};

// Nothing when the root is empty or a path does not fit.
std::optional<RecoveryPaths> recovery_paths(const std::string& root, std::string_view key) {
  if (root.empty()) return std::nullopt;
  char name[kNameBytes];
  // The precision bounds the read, as a key view need not end in a NUL. The fixed parts take 7 +
  // 14 bytes, so a key of 42 bytes gives 63 and fits, while one of 43 gives 64 and is refused
  // rather than cut short.
  const int n = std::snprintf(name, sizeof name, "latest.%.*s-recovery.json", static_cast<int>(key.size()), key.data());
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) return std::nullopt;
  RecoveryPaths paths;
  paths.directory = root + (root.back() == '/' ? "" : "/") + "Documents";
  paths.document = paths.directory + "/" + name;
  if (paths.directory.size() > kMaxRecoveryPathBytes || paths.document.size() > kMaxRecoveryPathBytes) return std::nullopt;
  return paths;
}

// Writes the document through a temporary file and reads it back.
int write_document(const RecoveryPaths& paths, std::span<const std::uint8_t> bytes) {
  // The temporary file sits beside the document so that the rename stays within one directory and
  // replaces the old document in a single step.
  std::string temporary = paths.document + ".qorv-tmp.XXXXXX";
  if (temporary.size() > kMaxRecoveryPathBytes) return r::kFailed;
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // exclusive, mode 0600
  if (fd < 0) return r::kFailed;
  // The contents must reach the disk before the rename; otherwise a crash could leave the final
  // name on an incomplete file. The directory flush afterwards makes the rename itself durable.
  bool ok = files::write_and_flush(fd, bytes, nullptr) == files::Outcome::Done;
  if (::close(fd) != 0) ok = false;
  ok = ok && ::rename(temporary.c_str(), paths.document.c_str()) == 0;
  ok = ok && files::flush_directory(paths.directory);
  if (!ok) {
    ::unlink(temporary.c_str());
    return r::kFailed;
  }
  // A failure here or in the directory flush comes after the rename, so kFailed does not promise
  // that the previous document is still in place.
  return files::same_contents(paths.document, bytes, nullptr) ? r::kDone : r::kFailed;
}

int run_job(const std::string& root, std::string_view key, std::uint32_t operation,
            std::span<const std::uint8_t> bytes) {
  if (root.empty()) return r::kNoRoot;
  const auto paths = recovery_paths(root, key);
  if (!paths) return r::kFailed;
  if (!files::ensure_directory_chain(root) || !files::ensure_plain_directory(paths->directory)) return r::kFailed;
  if (operation == r::kDiscard) {
    // A document that is already absent counts as discarded, so repeating a discard succeeds.
    if (::unlink(paths->document.c_str()) != 0 && errno != ENOENT) return r::kFailed;
    return files::flush_directory(paths->directory) ? r::kDone : r::kFailed;
  }
  return write_document(*paths, bytes);
}

void worker_main(RecoveryWorker* w) {
  while (true) {
    // The extra zero byte ends the text even for a key of full length; run_job receives it as a
    // view measured up to that NUL.
    char key_text[r::kKeyBytes + 1] = {};
    std::uint32_t operation = 0;
    std::span<const std::uint8_t> bytes;
    {
      std::unique_lock lock(w->mutex);
      // Stop is looked at only when no job is queued, so a job accepted before the shutdown still
      // runs to its end.
      while (!w->queued) {
        if (w->stop) return;
        w->wake.wait(lock);
      }
      std::memcpy(key_text, w->key.data(), w->key.size());
      operation = w->operation;
      // Only the pointer is taken, not the contents. This holds outside the lock because
      // start_request refuses a new job while queued is set.
      bytes = {w->bytes, static_cast<std::size_t>(w->size)};
    }
    int result = r::kFailed;
    try {
      result = run_job(w->root, key_text, operation, bytes);
    } catch (...) {
      // No memory for a path: the job fails, the worker goes on.
    }
    std::uint8_t* copy = nullptr;
    {
      // Both flags change under one lock, so a poll sees the job as running or finished and never
      // as idle in between. The copy is freed after the lock is released.
      std::lock_guard lock(w->mutex);
      copy = w->bytes;
      w->bytes = nullptr;
      w->queued = false;
      w->finished = true;
      w->result = result;
    }
    delete[] copy;
  }
}

// Queues one job (startRequest).
int start_request(void* context, const char* key, std::uint32_t key_length, std::uint64_t token,
                  std::uint32_t operation, const void* bytes, std::uint64_t size) noexcept {
  auto* w = static_cast<RecoveryWorker*>(context);
  const auto valid = valid_key(key, key_length);
  if (w == nullptr || !valid || token == 0) return r::kInvalid;
  if (operation == r::kWrite && (bytes == nullptr || size == 0 || size > r::kMaxDocumentBytes)) return r::kInvalid;
  if (w->root.empty()) return r::kNoRoot;
  std::uint8_t* copy = nullptr;
  if (operation == r::kWrite) {
    // Allocating and copying before taking the mutex keeps a large document from holding up the
    // worker or a poll.
    copy = new (std::nothrow) std::uint8_t[size];
    if (copy == nullptr) return r::kFailed;
    std::memcpy(copy, bytes, size);
  }
  try {
    std::lock_guard lock(w->mutex);
    if (w->stop || w->queued || w->finished) {
      delete[] copy;
      return r::kBusy;
    }
    // The only step here that allocates comes before the slot takes the copy. If it throws, queued
    // is still false and the handler below remains the one owner that frees the copy.
    w->key.assign(*valid);
    w->token = token;
    w->operation = operation;
    w->bytes = copy;
    w->size = operation == r::kWrite ? size : 0;
    w->result = 0;
    w->queued = true;
  } catch (...) {
    delete[] copy;
    return r::kFailed;
  }
  w->wake.notify_one();
  return r::kDone;
}

}  // namespace

extern "C" RecoveryWorker* qorvApplicationRecoveryWorkerCreate(const char* recovery_root) noexcept {
  try {
    auto worker = std::make_unique<RecoveryWorker>();
    if (recovery_root != nullptr && recovery_root[0] != '\0') {
      std::string_view root(recovery_root, strnlen(recovery_root, 2 * kMaxRootBytes + 2));
      while (!root.empty() && is_space(root.front())) root.remove_prefix(1);
      while (!root.empty() && is_space(root.back())) root.remove_suffix(1);
      if (root.empty() || root.size() > kMaxRootBytes) return nullptr;
      std::string normalised(root);
      for (char& c : normalised) {
        if (c == '\\') c = '/';
      }
      while (normalised.size() > 1 && normalised.back() == '/') normalised.pop_back();
      if (normalised.front() != '/') return nullptr;
      worker->root = std::move(normalised);
    }
    // Started last, once the root is final, since the thread reads it without the lock. If the
    // start throws, the unique_ptr frees the worker.
    worker->thread = std::thread(worker_main, worker.get());
    return worker.release();
  } catch (...) {
    return nullptr;
  }
}

// Blocks until the thread has ended, including any job still queued. No other call may use the
// worker during or after this one, as it is deleted here.
extern "C" void qorvApplicationRecoveryWorkerDestroy(RecoveryWorker* worker) noexcept {
  if (worker == nullptr) return;
  {
    std::lock_guard lock(worker->mutex);
    worker->stop = true;
  }
  worker->wake.notify_all();
  if (worker->thread.joinable()) worker->thread.join();
  delete[] worker->bytes;
  delete worker;
}

// Serves two steps: a null buffer with capacity 0 only reports the size, and a second call fetches
// the bytes. On kTooSmall the needed size stays in out_size. A rename by the worker meanwhile does
// no harm, as the open descriptor keeps to the old file.
extern "C" int qorvApplicationHostReadRecoveryV1(void* context, const char* key, std::uint32_t key_length,
                                                 void* buffer, std::uint64_t capacity,
                                                 std::uint64_t* out_size) noexcept {
  auto* w = static_cast<RecoveryWorker*>(context);
  const auto valid = valid_key(key, key_length);
  if (w == nullptr || out_size == nullptr || !valid) return r::kInvalid;
  *out_size = 0;
  if (w->root.empty()) return r::kNoRoot;
  try {
    const auto paths = recovery_paths(w->root, *valid);
    if (!paths) return r::kInvalid;
    const qorv_native::FileDescriptor file(
        ::open(paths->document.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return errno == ENOENT ? r::kAbsent : r::kFailed;
    struct stat st{};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
        static_cast<std::uint64_t>(st.st_size) > r::kMaxDocumentBytes) {
      return r::kFailed;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    *out_size = size;
    if (buffer == nullptr) return capacity == 0 ? r::kDone : r::kInvalid;
    if (capacity < size) return r::kTooSmall;
    auto* data = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < size) {
      const ssize_t n = qorv_native::read_retrying(file.get(), data + done, static_cast<std::size_t>(size - done));
      // A read error or a file that shrank after fstat ends the loop early; the partial bytes are
      // then wiped, so the caller never keeps half a document.
      if (n <= 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    if (done != size) {
      explicit_bzero(data, static_cast<std::size_t>(done));
      *out_size = 0;
      return r::kFailed;
    }
    return r::kDone;
  } catch (...) {
    *out_size = 0;
    return r::kFailed;
  }
}

extern "C" int qorvApplicationHostStartRecoveryWriteV1(void* worker, const char* key, std::uint32_t key_length,
                                                       std::uint64_t token, const void* bytes,
                                                       std::uint64_t size) noexcept {
  return start_request(worker, key, key_length, token, r::kWrite, bytes, size);
}

extern "C" int qorvApplicationHostStartRecoveryDiscardV1(void* worker, const char* key, std::uint32_t key_length,
                                                         std::uint64_t token) noexcept {
  return start_request(worker, key, key_length, token, r::kDiscard, nullptr, 0);
}

// Outputs are cleared first, so an idle slot reads as zeros with kIdle. The return value tells
// only whether the poll worked; the job's own outcome is in out_result. The key is not
// NUL-terminated at full length, so use out_key_length.
extern "C" int qorvApplicationHostPollRecoveryV1(void* context, char* key, std::uint64_t key_capacity,
                                                 std::uint64_t* out_key_length, std::uint64_t* out_token,
                                                 std::uint32_t* out_operation, std::int32_t* out_result,
                                                 std::uint32_t* out_state) noexcept {
  auto* w = static_cast<RecoveryWorker*>(context);
  if (w == nullptr || key == nullptr || key_capacity < r::kKeyBytes || out_key_length == nullptr ||
      out_token == nullptr || out_operation == nullptr || out_result == nullptr || out_state == nullptr) {
    return r::kInvalid;
  }
  std::memset(key, 0, r::kKeyBytes);
  *out_key_length = 0;
  *out_token = 0;
  *out_operation = 0;
  *out_result = 0;
  *out_state = r::kIdle;
  try {
    std::lock_guard lock(w->mutex);
    if (!w->queued && !w->finished) return r::kDone;
    std::memcpy(key, w->key.data(), w->key.size());
    *out_key_length = w->key.size();
    *out_token = w->token;
    *out_operation = w->operation;
    if (!w->finished) {
      *out_state = r::kRunning;
      return r::kDone;
    }
    *out_result = w->result;
    *out_state = r::kFinished;
    // A finished job is reported once: clearing this flag reopens the slot for the next start.
    w->finished = false;
    w->key.clear();
    w->token = 0;
    w->operation = 0;
    w->size = 0;
    w->result = 0;
    return r::kDone;
  } catch (...) {
    return r::kFailed;
  }
}

extern "C" int qorvApplicationHostGrantRecoveryReadV1(void* context, const char* key, std::uint32_t key_length,
                                                      void* out_grant) noexcept {
  namespace fg = qorv_native::file_grant;
  if (out_grant == nullptr) return r::kInvalid;
  // Cleared before the other checks, so a refusal they cause leaves a zeroed grant rather than the
  // caller's old bytes.
  std::memset(out_grant, 0, fg::kSize);
  const auto valid = valid_key(key, key_length);
  if (!valid) return r::kInvalid;
  auto* w = static_cast<RecoveryWorker*>(context);
  if (w == nullptr || w->root.empty()) return r::kNoRoot;
  try {
    const auto paths = recovery_paths(w->root, *valid);
    if (!paths) return r::kTooSmall;
    switch (qorvCreateFileReadGrantV1(paths->document.c_str(), out_grant)) {
      case fg::kOk: return r::kDone;
      case fg::kNoRoom: return r::kTooSmall;
      default: return r::kFailed;
    }
  } catch (...) {
    return r::kFailed;
  }
}
