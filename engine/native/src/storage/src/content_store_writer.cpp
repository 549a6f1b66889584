// The content-store writer: a boundary record over a private store context
// that a worker thread uses to stage, verify and commit whole packages.
#include <algorithm>
#include <cstring>
#include <new>

#include "content_store_files.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/application_storage.h"
#include "qorv_native/content_store.h"
#include "qorv_native/network_sha256.h"

namespace {

namespace cg = qorv_entry_abi::content;
namespace wr = qorv_entry_abi::content::writer;
namespace b = qorv_entry_abi::bytes;
using qorv_native::ContentStoreContext;

// Hands out a writer record whose context is a heap copy of the store's root, and publishes whole
// in-memory packages through it. A publish checks the input's digest, opens the stage, keeps the
// bytes already there if they match the input, appends the rest in chunks and commits. The cancel
// hook sits in the shared context for the length of one publish, so publishes on one writer must
// not overlap. The record's destroy function blanks and frees the context, after which the writer
// must not be used.
void destroy_writer(void* context) {
  auto* store = static_cast<ContentStoreContext*>(context);
  if (store == nullptr) return;
  *store = ContentStoreContext{};
  delete store;
}

// The writer's cancel hook, installed for one publish and cleared after it.
class InstalledCancel {
 public:
  InstalledCancel(ContentStoreContext& store, void* context, qorv_native::ContentCancelFunction cancel)
      : store_(store) {
    store_.cancel_context = context;
    store_.cancel = cancel;
  }
  // The context outlives the publish, so the hook is cleared on every way out; a later call would
  // otherwise reach a caller's cancel context that may be gone.
  ~InstalledCancel() {
    store_.cancel_context = nullptr;
    store_.cancel = nullptr;
  }
  InstalledCancel(const InstalledCancel&) = delete;
  InstalledCancel& operator=(const InstalledCancel&) = delete;

 private:
  ContentStoreContext& store_;
};

// Hashes the input in memory, in pieces so that the cancel hook is asked before each one; no file
// is touched.
std::int32_t hash_matches(const ContentStoreContext& store, const std::uint8_t* bytes, std::uint64_t count,
                          const std::uint8_t* digest) {
  qorv_native::ScopedSha256 hash;
  if (networkSha256Init(hash.get()) != 0) return cg::kStoreIo;
  for (std::uint64_t done = 0; done < count;) {
    if (qorv_native::content_store::cancelled(store)) return cg::kStoreCancelled;
    const auto piece = std::min<std::uint64_t>(qorv_native::kHashPieceBytes, count - done);
    if (networkSha256Update(hash.get(), bytes + done, static_cast<std::size_t>(piece)) != 0) return cg::kStoreIo;
    done += piece;
  }
  std::uint8_t actual[cg::kDigestBytes];
  if (networkSha256Final(hash.get(), actual) != 0) return cg::kStoreIo;
  return std::memcmp(actual, digest, cg::kDigestBytes) == 0 ? cg::kStoreDone : cg::kStoreMismatch;
}

// Whether the first `staged` bytes of the stage equal the input: 0 they do,
// 1 they differ, or the range read's failure.
std::int32_t staged_prefix_matches(ContentStoreContext& store, const std::uint8_t* identity,
                                   const std::uint8_t* digest, std::uint64_t size, const std::uint8_t* bytes,
                                   std::uint64_t staged) {
  // Holds one chunk at a time, so a stage of any length is compared without loading it whole.
  // `staged` must not exceed the input's length, because the comparison reads `bytes` up to that
  // offset.
  std::uint8_t range[cg::kMaxChunkBytes];
  for (std::uint64_t offset = 0; offset < staged;) {
    if (qorv_native::content_store::cancelled(store)) return cg::kStoreCancelled;
    const auto length = std::min<std::uint64_t>(cg::kMaxChunkBytes, staged - offset);
    const std::int32_t read = qorvApplicationHostReadContentStoreRangeV1(&store, identity, digest, size,
                                                                         cg::kWhichStage, offset, range, length);
    if (read != cg::kStoreDone) return read;
    // 1 is positive to stay apart from the negative statuses: publish gives up on a negative
    // result but starts the stage afresh on a 1.
    if (std::memcmp(range, bytes + offset, static_cast<std::size_t>(length)) != 0) return 1;
    offset += length;
  }
  return cg::kStoreDone;
}

std::int32_t publish(ContentStoreContext& store, const std::uint8_t* identity, const std::uint8_t* digest,
                     std::uint64_t size, const std::uint8_t* bytes) {
  // Comes before any store call, so input that does not match its digest leaves the stage as it
  // was.
  if (const std::int32_t hashed = hash_matches(store, bytes, size, digest); hashed != cg::kStoreDone) return hashed;
  std::uint64_t staged = 0;
  if (const std::int32_t opened = qorvApplicationHostOpenContentStageV1(&store, identity, digest, size, &staged);
      opened != cg::kStoreDone) {
    return opened;
  }
  // Bytes left by an earlier attempt are reused only after they are compared with the input; a
  // stage that differs is discarded and opened again.
  if (staged != 0) {
    const std::int32_t matches = staged_prefix_matches(store, identity, digest, size, bytes, staged);
    if (matches < 0) return matches;
    if (matches == 1) {
      if (const std::int32_t discarded = qorvApplicationHostDiscardContentStageV1(&store, identity, digest, size);
          discarded != cg::kStoreDone) {
        return discarded;
      }
      if (const std::int32_t reopened = qorvApplicationHostOpenContentStageV1(&store, identity, digest, size, &staged);
          reopened != cg::kStoreDone) {
        return reopened;
      }
      // A freshly opened stage has to be empty, or appending would continue after bytes that were
      // not compared.
      if (staged != 0) return cg::kStoreMismatch;
    }
  }
  // Resumes after the matching prefix: with 1,000 of 5,000 bytes staged, the first append takes
  // `bytes + 1000` at offset 1,000. A complete stage skips the loop and goes straight to the
  // commit.
  for (std::uint64_t offset = staged; offset < size;) {
    if (qorv_native::content_store::cancelled(store)) return cg::kStoreCancelled;
    const auto length = std::min<std::uint64_t>(cg::kMaxChunkBytes, size - offset);
    std::uint64_t reached = 0;
    const std::int32_t appended = qorvApplicationHostAppendContentStageV1(&store, identity, digest, size, offset,
                                                                          bytes + offset, length, &reached);
    if (appended != cg::kStoreDone) return appended;
    // The stage must have grown by exactly this chunk; any other end would put the next chunk at
    // the wrong offset.
    if (reached != offset + length) return cg::kStoreMismatch;
    offset = reached;
  }
  // The last point at which this function itself asks the hook, after the final append and before
  // the commit.
  if (qorv_native::content_store::cancelled(store)) return cg::kStoreCancelled;
  return qorvApplicationHostCommitContentStageV1(&store, identity, digest, size);
}

}  // namespace

extern "C" std::int32_t qorvApplicationHostAcquireContentStoreWriterV1(void* store, void* out_writer) noexcept {
  if (out_writer == nullptr) return cg::kStoreInvalid;
  // Cleared before the other checks, so a failed acquire leaves a zeroed record and no stale
  // pointers. `out_writer` must have room for wr::kSize bytes.
  std::memset(out_writer, 0, wr::kSize);
  if (store == nullptr) return cg::kStoreInvalid;
  const auto& source = *static_cast<const ContentStoreContext*>(store);
  char root[qorv_native::kContentRootBytes];
  // Only a test that the root is usable; the normalised text is dropped and the copy below takes
  // the root as configured.
  if (qorv_native::content_store::copy_root(source.root.data(), root) != cg::kStoreDone) return cg::kStoreNoRoot;
  auto* copy = new (std::nothrow) ContentStoreContext{};
  if (copy == nullptr) return cg::kStoreCapacity;
  // Only the root is carried over, so a cancel hook set on the source store does not reach the
  // writer.
  if (!qorvApplicationPathCopy(copy->root.data(), copy->root.size(), source.root.data())) {
    destroy_writer(copy);
    return cg::kStoreInvalid;
  }
  b::store_u32(out_writer, 0, wr::kVersion);
  b::store_u32(out_writer, 4, wr::kSize);
  // From here the record is the only holder of the copy; whoever has it must pass this context to
  // the destroy function once.
  b::store_pointer(out_writer, wr::kContext, copy);
  b::store_function(out_writer, wr::kPublish, &contentStoreWriterPublish);
  b::store_function(out_writer, wr::kDestroy, &destroy_writer);
  return cg::kStoreDone;
}

extern "C" std::int32_t contentStoreWriterPublish(void* writer, const std::uint8_t* identity,
                                                  const std::uint8_t* digest, std::uint64_t size,
                                                  const std::uint8_t* bytes, std::uint64_t count, void* cancel_context,
                                                  qorv_native::ContentCancelFunction cancel) noexcept {
  // `count` is the length of `bytes` and must equal the package size, since publish takes whole
  // packages and reads `bytes` up to `size`. An empty package is refused; a null `cancel` is
  // accepted and means the publish is not cancelled.
  if (writer == nullptr || identity == nullptr || digest == nullptr || bytes == nullptr || count != size ||
      size == 0 || size > cg::kMaxPackageBytes) {
    return cg::kStoreInvalid;
  }
  auto& store = *static_cast<ContentStoreContext*>(writer);
  // Needs a name: an unnamed temporary would be destroyed at the end of this statement and clear
  // the hook before publish runs.
  const InstalledCancel installed(store, cancel_context, cancel);
  return publish(store, identity, digest, size, bytes);
}
