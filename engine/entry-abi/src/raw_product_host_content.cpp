// The ContentSource and ContentStore operations of RawProductHost, and the
// worker-thread writer over the host's writer record.
#include <algorithm>
#include <array>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/content_group.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/sized_read.h"

namespace qorv_entry_abi {

namespace {

namespace cg = content;
namespace b = bytes;
using qorv_host_api::ContentCommit;
using qorv_host_api::ContentCommitPoll;
using qorv_host_api::ContentPackageRef;
using qorv_host_api::ContentStoreError;
using qorv_host_api::HostGroup;
using Kind = ContentStoreError::Kind;

std::unexpected<ContentStoreError> fail(Kind kind) { return std::unexpected(ContentStoreError{kind}); }
std::unexpected<ContentStoreError> fail_with(std::int32_t status) {
  return std::unexpected(qorv_host_api::content_store_error_from_status(status));
}

// Accepts sizes from 1 to kMaxContentPackageBytes inclusive. The operations that take a package
// run it before they look up the host function, so an empty or oversized package gives
// InvalidArgument without a host call. poll_content_stage_commit runs it instead on the package
// that the host reports.
bool size_ok(const ContentPackageRef& package) {
  return package.size >= 1 && package.size <= qorv_host_api::kMaxContentPackageBytes;
}

// Whatever is not Staged selects the package side, so a new location enumerator would need its own
// branch here.
std::uint32_t which(qorv_host_api::ContentStoreLocation location) {
  return location == qorv_host_api::ContentStoreLocation::Staged ? cg::kWhichStage : cg::kWhichPackage;
}

// Host codes 0 and 1 succeed; the others are errors.
std::expected<ContentCommit, ContentStoreError> commit_outcome(std::int32_t status) {
  if (status == cg::kStoreDone) return ContentCommit::Committed;
  // A package that is already present is a value, not an error: testing the expected alone does
  // not tell it from a fresh commit.
  if (status == cg::kStorePresent) return ContentCommit::AlreadyPresent;
  return fail_with(status);
}

// Callback handed to the host together with its token, which is the caller's atomic flag as a void
// pointer. A null token means the call cannot be cancelled and answers 0. The acquire load makes
// writes visible that a cancelling thread did before a release store to the flag.
int cancel_requested(void* token) {
  return token != nullptr && static_cast<const std::atomic<bool>*>(token)->load(std::memory_order_acquire) ? 1 : 0;
}

// One host writer record, destroyed exactly once with this object.
class NativeContentWriter final : public qorv_host_api::WorkerContentStoreWriter {
 public:
  // Takes ownership of the context. Nothing is checked for null here, although publish and the
  // destructor call the pointers unconditionally; acquire_content_store_writer builds this object
  // after checking all three.
  NativeContentWriter(void* context, cg::writer::PublishFunction publish, cg::writer::DestroyFunction destroy)
      : context_(context), publish_(publish), destroy_(destroy) {}
  ~NativeContentWriter() override { destroy_(context_); }
  // A copy would pass the same context to destroy_ a second time. Deleting the copies also
  // suppresses the implicit moves, so ownership moves by handing on the unique_ptr.
  NativeContentWriter(const NativeContentWriter&) = delete;
  NativeContentWriter& operator=(const NativeContentWriter&) = delete;

  // Passes a whole package in one call. The byte count must equal package.size, so a partial
  // buffer is refused before the host sees it.
  std::expected<ContentCommit, ContentStoreError> publish(const ContentPackageRef& package,
                                                          std::span<const std::uint8_t> bytes,
                                                          const std::atomic<bool>* cancel) override {
    if (!size_ok(package) || bytes.size() != package.size) return fail(Kind::InvalidArgument);
    // The const is cast away to fit the untyped token; cancel_requested casts it back to a const
    // atomic and just loads from it. The flag must stay alive until this call returns.
    return commit_outcome(publish_(context_, package.identity.data(), package.digest.data(), package.size,
                                   bytes.data(), bytes.size(), const_cast<std::atomic<bool>*>(cancel),
                                   &cancel_requested));
  }

 private:
  void* context_;
  cg::writer::PublishFunction publish_;
  cg::writer::DestroyFunction destroy_;
};

// Carries a sized_read failure over to the host API's error. Capacity keeps the available and the
// required size, while HostRejected leaves both at 0 and keeps the host's raw status.
qorv_host_api::HostContentError content_error(const SizedReadError& error) {
  using K = qorv_host_api::HostContentError::Kind;
  switch (error.kind) {
    case SizedReadError::Kind::Capacity: return {K::Capacity, error.capacity, error.required};
    case SizedReadError::Kind::HostRejected: return {K::HostRejected, 0, 0, error.status};
    // Breaks to the shared return below, so a kind value outside the enumerators is reported as
    // InvalidHostResponse too.
    case SizedReadError::Kind::InvalidHostResponse: break;
  }
  return {K::InvalidHostResponse};
}

}  // namespace

std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> RawProductHost::read_content(
    std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) {
  // Cleared before the lookup, so that an Absent result does not leave bytes of an earlier read in
  // the buffer.
  buffer.clear();
  const auto read = function<cg::ReadContentFunction>(HostGroup::ContentRead, 0);
  // A host without this function looks to the caller like a host without the content: Absent, not
  // an error.
  if (!read) return qorv_host_api::ContentRead::Absent;
  void* const context = group(HostGroup::ContentRead).context;
  // sized_read supplies the destination, its capacity and the length output; the lambda adds the
  // context and the content kind that the host function also needs.
  const auto outcome = sized_read(buffer, [&](void* data, std::uint64_t capacity, std::uint64_t* length) {
    return read(context, kind, data, capacity, length);
  });
  if (!outcome) return std::unexpected(content_error(outcome.error()));
  return *outcome == SizedRead::Found ? qorv_host_api::ContentRead::Found : qorv_host_api::ContentRead::Absent;
}

// Asks the host for a writer record and turns it into an owning writer object. The fields are
// loaded before the status is judged, because a host that fails or fills the record wrongly may
// still have handed over a context that must be destroyed.
std::expected<std::unique_ptr<qorv_host_api::WorkerContentStoreWriter>, ContentStoreError>
RawProductHost::acquire_content_store_writer() {
  const auto acquire = function<cg::AcquireWriterFunction>(HostGroup::ContentStoreWriter, 0);
  if (!acquire) return fail(Kind::Unavailable);
  // Zeroed so that fields the host leaves unwritten load as null or 0 and fail the checks below.
  alignas(8) std::array<std::uint8_t, cg::writer::kSize> record{};
  const std::int32_t status = acquire(group(HostGroup::ContentStoreWriter).context, record.data());
  void* const context = b::load_pointer(record.data(), cg::writer::kContext);
  const auto publish = b::load_function<cg::writer::PublishFunction>(record.data(), cg::writer::kPublish);
  const auto destroy = b::load_function<cg::writer::DestroyFunction>(record.data(), cg::writer::kDestroy);
  // Releases a context that will not reach a writer. Both pointers are needed for that, and either
  // may be null in a refused record.
  const auto destroy_what_can_be = [&] {
    if (context != nullptr && destroy != nullptr) destroy(context);
  };
  if (status != cg::kStoreDone) {
    destroy_what_can_be();
    return fail_with(status);
  }
  // Offsets 0 and 4 hold the record's version and size. Both must match exactly, because the
  // pointers were loaded at the offsets of this one layout.
  if (b::load_u32(record.data(), 0) != cg::writer::kVersion || b::load_u32(record.data(), 4) != cg::writer::kSize ||
      context == nullptr || publish == nullptr || destroy == nullptr) {
    destroy_what_can_be();
    return fail(Kind::InvalidHostResponse);
  }
  // From here the writer owns the context and its destructor makes the destroy call, so
  // destroy_what_can_be must not run on this path.
  return std::make_unique<NativeContentWriter>(context, publish, destroy);
}

// Reports how many bytes of a package are staged and whether the host already has it. For a
// package of 1,000 bytes, done with 400 staged gives {400, false}; present must come with exactly
// 1,000 and gives {1000, true}.
std::expected<qorv_host_api::ContentStageOpen, ContentStoreError> RawProductHost::open_content_stage(
    const Package& package) {
  if (!size_ok(package)) return fail(Kind::InvalidArgument);
  const auto open = function<cg::OpenStageFunction>(HostGroup::ContentStore, cg::kOpenStageSlot);
  if (!open) return fail(Kind::Unavailable);
  std::uint64_t staged = 0;
  const std::int32_t status = open(group(HostGroup::ContentStore).context, package.identity.data(),
                                   package.digest.data(), package.size, &staged);
  if (status == cg::kStoreDone) {
    // Equality passes: a stage may hold every byte while the package is not yet reported as
    // present.
    if (staged > package.size) return fail(Kind::InvalidHostResponse);
    return qorv_host_api::ContentStageOpen{staged, false};
  }
  if (status == cg::kStorePresent) {
    if (staged != package.size) return fail(Kind::InvalidHostResponse);
    return qorv_host_api::ContentStageOpen{staged, true};
  }
  return fail_with(status);
}

// Adds one non-empty chunk at the given offset and returns the new end of the stage.
std::expected<std::uint64_t, ContentStoreError> RawProductHost::append_content_stage(
    const Package& package, std::uint64_t offset, std::span<const std::uint8_t> chunk) {
  if (!size_ok(package) || chunk.empty()) return fail(Kind::InvalidArgument);
  if (chunk.size() > qorv_host_api::kMaxContentChunkBytes) return fail(Kind::Capacity);
  // Written as a subtraction because offset + chunk.size() could wrap around for a huge offset;
  // the first test keeps the subtraction from going below zero. With a size of 1,000 and offset
  // 900, a chunk of 100 bytes fits and one of 101 is refused.
  if (offset > package.size || chunk.size() > package.size - offset) return fail(Kind::InvalidArgument);
  const auto append = function<cg::AppendStageFunction>(HostGroup::ContentStore, cg::kAppendStageSlot);
  if (!append) return fail(Kind::Unavailable);
  std::uint64_t reached = 0;
  const std::int32_t status = append(group(HostGroup::ContentStore).context, package.identity.data(),
                                     package.digest.data(), package.size, offset, chunk.data(), chunk.size(),
                                     &reached);
  if (status != cg::kStoreDone) return fail_with(status);
  // The host must report the end of exactly this chunk, such as 900 after 100 bytes at 800. Any
  // other value is an invalid response, not partial progress. The sum cannot overflow, as the
  // range check held it to package.size.
  if (reached != offset + chunk.size()) return fail(Kind::InvalidHostResponse);
  return reached;
}

// Reads a whole package, staged or stored, into a buffer of exactly package.size bytes. Its
// failures go through refuse, so no partial bytes are left beside an error.
RawProductHost::StoreResult RawProductHost::read_content_store(const Package& package,
                                                               qorv_host_api::ContentStoreLocation location,
                                                               std::span<std::uint8_t> buffer) {
  // The captured span still refers to the caller's memory. Wiping it here covers refusals before
  // the host call as well, where the buffer may hold older data.
  const auto refuse = [buffer](std::unexpected<ContentStoreError> error) {
    std::ranges::fill(buffer, std::uint8_t{0});
    return error;
  };
  if (!size_ok(package) || buffer.size() != package.size) return refuse(fail(Kind::InvalidArgument));
  const auto read = function<cg::ReadStoreFunction>(HostGroup::ContentStore, cg::kReadStoreSlot);
  if (!read) return refuse(fail(Kind::Unavailable));
  std::uint64_t length = 0;
  const std::int32_t status = read(group(HostGroup::ContentStore).context, package.identity.data(),
                                   package.digest.data(), package.size, which(location), buffer.data(),
                                   buffer.size(), &length);
  if (status != cg::kStoreDone) return refuse(fail_with(status));
  if (length != package.size) return refuse(fail(Kind::InvalidHostResponse));
  return {};
}

// Reads buffer.size() bytes from the offset on, so the buffer's length is the length requested.
// The host reports no length here, unlike in the whole read: a done status has to mean that the
// buffer was filled.
RawProductHost::StoreResult RawProductHost::read_content_store_range(const Package& package,
                                                                     qorv_host_api::ContentStoreLocation location,
                                                                     std::uint64_t offset,
                                                                     std::span<std::uint8_t> buffer) {
  const auto refuse = [buffer](std::unexpected<ContentStoreError> error) {
    std::ranges::fill(buffer, std::uint8_t{0});
    return error;
  };
  if (!size_ok(package) || buffer.empty()) return refuse(fail(Kind::InvalidArgument));
  // Tested before the range, so a buffer above the chunk limit gives Capacity even if it also runs
  // past the package's end.
  if (buffer.size() > qorv_host_api::kMaxContentChunkBytes) return refuse(fail(Kind::Capacity));
  if (offset > package.size || buffer.size() > package.size - offset) return refuse(fail(Kind::InvalidArgument));
  const auto read = function<cg::ReadStoreRangeFunction>(HostGroup::ContentStore, cg::kReadStoreRangeSlot);
  if (!read) return refuse(fail(Kind::Unavailable));
  const std::int32_t status = read(group(HostGroup::ContentStore).context, package.identity.data(),
                                   package.digest.data(), package.size, which(location), offset, buffer.data(),
                                   buffer.size());
  if (status != cg::kStoreDone) return refuse(fail_with(status));
  return {};
}

// Returns the outcome of the commit from this one call; start_content_stage_commit and
// poll_content_stage_commit split the same work in two.
std::expected<ContentCommit, ContentStoreError> RawProductHost::commit_content_stage(const Package& package) {
  if (!size_ok(package)) return fail(Kind::InvalidArgument);
  const auto commit = function<cg::CommitStageFunction>(HostGroup::ContentStore, cg::kCommitStageSlot);
  if (!commit) return fail(Kind::Unavailable);
  return commit_outcome(commit(group(HostGroup::ContentStore).context, package.identity.data(),
                               package.digest.data(), package.size));
}

// Success means just that the commit was started; its outcome comes from
// poll_content_stage_commit. Here kStoreDone is the sole success, so kStorePresent goes to
// fail_with, unlike in commit_content_stage.
RawProductHost::StoreResult RawProductHost::start_content_stage_commit(const Package& package) {
  if (!size_ok(package)) return fail(Kind::InvalidArgument);
  const auto start = function<cg::StartCommitFunction>(HostGroup::ContentStore, cg::kStartCommitSlot);
  if (!start) return fail(Kind::Unavailable);
  const std::int32_t status =
      start(group(HostGroup::ContentStore).context, package.identity.data(), package.digest.data(), package.size);
  if (status != cg::kStoreDone) return fail_with(status);
  return {};
}

// Takes no package, since the host names the one it reports on. The status tells whether the poll
// worked, and the code tells how the commit ended: a finished commit that failed is a successful
// poll whose outcome holds an error.
std::expected<ContentCommitPoll, ContentStoreError> RawProductHost::poll_content_stage_commit() {
  const auto poll = function<cg::PollCommitFunction>(HostGroup::ContentStore, cg::kPollCommitSlot);
  if (!poll) return fail(Kind::Unavailable);
  ContentPackageRef package;
  std::int32_t code = 0;
  std::uint32_t state = 0;
  const std::int32_t status = poll(group(HostGroup::ContentStore).context, package.identity.data(),
                                   package.digest.data(), &package.size, &code, &state);
  if (status != cg::kStoreDone) return fail_with(status);
  ContentCommitPoll result;
  if (state == cg::kCommitIdle) {
    // Idle must come with no details. A package that differs from the default, or a nonzero code,
    // contradicts the state.
    if (package != ContentPackageRef{} || code != 0) return fail(Kind::InvalidHostResponse);
    return result;
  }
  if (!size_ok(package)) return fail(Kind::InvalidArgument);
  result.package = package;
  if (state == cg::kCommitRunning) {
    // A running commit has no result yet, so a nonzero code contradicts the state.
    if (code != 0) return fail(Kind::InvalidHostResponse);
    result.state = ContentCommitPoll::State::Running;
    return result;
  }
  if (state != cg::kCommitFinished) return fail(Kind::InvalidHostResponse);
  result.state = ContentCommitPoll::State::Finished;
  // The raw code is kept beside its decoded form, so a caller can still see the host's number when
  // the outcome is an error.
  result.code = code;
  result.outcome = commit_outcome(code);
  return result;
}

// Any status but kStoreDone, kStorePresent included, is returned as an error.
RawProductHost::StoreResult RawProductHost::discard_content_stage(const Package& package) {
  if (!size_ok(package)) return fail(Kind::InvalidArgument);
  const auto discard = function<cg::DiscardStageFunction>(HostGroup::ContentStore, cg::kDiscardStageSlot);
  if (!discard) return fail(Kind::Unavailable);
  const std::int32_t status =
      discard(group(HostGroup::ContentStore).context, package.identity.data(), package.digest.data(), package.size);
  if (status != cg::kStoreDone) return fail_with(status);
  return {};
}

}  // namespace qorv_entry_abi
