// The artifact bundle operations of RawProductHost: publishing on the main
// thread and the writer handed to a worker thread.
#include <array>
#include <limits>
#include <string>

#include "qorv_entry_abi/artifact_bundle_functions.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/native_reader.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "veva_varu/hex.h"
#include "veva_varu/utf8.h"

namespace qorv_entry_abi {

namespace {

namespace ab = artifact_bundles;
namespace b = bytes;
using qorv_host_api::ArtifactBundleError;
using qorv_host_api::ArtifactBundlePublication;
using qorv_host_api::ArtifactBundleRequest;
using qorv_host_api::HostGroup;
using Kind = ArtifactBundleError::Kind;
using Publication = std::expected<ArtifactBundlePublication, ArtifactBundleError>;

// The result converts to any std::expected with this error type, so functions with different value
// types can share it.
std::unexpected<ArtifactBundleError> fail(Kind kind) { return std::unexpected(ArtifactBundleError{kind}); }

// The host's code as an error.
ArtifactBundleError bundle_error(int status) {
  // The named codes drop the number because the kind says it all; any other code keeps it in
  // HostRejected. Call this only for a failure, since kDone has no case and would come out as
  // HostRejected.
  switch (status) {
    case ab::kCancelled: return {Kind::Cancelled};
    case ab::kNoRoot: return {Kind::Unavailable};
    case ab::kInvalid: return {Kind::InvalidArgument};
    case ab::kNoRoom: return {Kind::Capacity};
    case ab::kConflict: return {Kind::Conflict};
    case ab::kFailed: return {Kind::Io};
    default: return {Kind::HostRejected, status};
  }
}

// The entry records of a request, after the checks the logic makes itself.
using EntryRecords = std::array<std::uint8_t, ab::entry::kSize * ab::kMaxEntries>;
// The records borrow the path and content pointers of the request, so they are usable only while
// the request's data stays alive and unchanged.
std::expected<void, ArtifactBundleError> build_entries(const ArtifactBundleRequest& request, EntryRecords& records) {
  // This bound also keeps i * kSize inside the fixed records array below.
  if (request.entries.empty() || request.entries.size() > ab::kMaxEntries) return fail(Kind::Capacity);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < request.entries.size(); ++i) {
    const auto& entry = request.entries[i];
    if (entry.bytes.empty() || entry.path.size() > std::numeric_limits<std::uint32_t>::max()) {
      return fail(Kind::InvalidArgument);
    }
    // Each path is compared with those before it, so two entries never claim the same path. The
    // comparison is exact: "a/x" and "a/X" count as different. The entry limit bounds the
    // quadratic cost.
    for (std::size_t j = 0; j < i; ++j) {
      if (request.entries[j].path == entry.path) return fail(Kind::InvalidArgument);
    }
    // Subtracting avoids the overflow that total + size could have, and total never passes the
    // limit, so the difference cannot wrap. If the limit were 100 and total 90, a size of 10 would
    // pass and 11 would be refused.
    if (entry.bytes.size() > ab::kMaxTotalBytes - total) return fail(Kind::Capacity);
    total += entry.bytes.size();
    std::uint8_t* record = records.data() + i * ab::entry::kSize;
    b::store_pointer(record, ab::entry::kPath, entry.path.data());
    b::store_u64(record, ab::entry::kPathLength, entry.path.size());
    b::store_pointer(record, ab::entry::kContents, entry.bytes.data());
    b::store_u64(record, ab::entry::kContentsLength, entry.bytes.size());
  }
  return {};
}

// Calls `publish(records, count, out, capacity, out_length)` and checks what
// the host wrote: the locator of exactly this namespace and digest.
template <typename Publish>
Publication publish_through(const ArtifactBundleRequest& request, Publish&& publish) {
  // A byte array alone has an alignment of 1, while the records hold pointers and 64-bit fields
  // that the host reads. The builder runs first, so a bad request never reaches the host.
  alignas(8) EntryRecords records{};
  if (const auto built = build_entries(request, records); !built) return std::unexpected(built.error());
  std::array<char, ab::kMaxLocatorBytes> locator{};
  std::uint64_t length = 0;
  const int status =
      publish(records.data(), static_cast<std::uint32_t>(request.entries.size()), locator.data(), locator.size(), &length);
  if (status != ab::kDone) return std::unexpected(bundle_error(status));
  // The host wrote this length, so it is checked before it sizes the view over the locator buffer.
  // A length equal to the buffer size is accepted, as no terminator is needed.
  if (length < 1 || length > locator.size()) return fail(Kind::InvalidHostResponse);
  const std::string_view text(locator.data(), static_cast<std::size_t>(length));
  // For namespace "maps" and a digest starting with the bytes 0x12 0x34, the expected text starts
  // "generated/maps/1234". Any other locator is refused even though the host reported success.
  const std::string expected =
      "generated/" + std::string(request.name_space.as_str()) + "/" + veva_varu::hex::encode(request.digest);
  if (!veva_varu::utf8::is_valid(text) || text != expected) return fail(Kind::InvalidHostResponse);
  auto publication = ArtifactBundlePublication::try_new(text);
  if (!publication) return fail(Kind::InvalidHostResponse);
  return *publication;
}

// Owns the host's writer context from construction on and releases it exactly once in the
// destructor. Copying is deleted because two copies would destroy the same context. The record
// must carry a non-null destroy function, since the destructor calls it without a test.
class NativeArtifactBundleWriter final : public qorv_host_api::WorkerArtifactBundleWriter {
 public:
  NativeArtifactBundleWriter(const qorv_host_api::ArtifactBundleNamespace& name_space, const WorkerRecord& record)
      : name_space_(name_space),
        context_(record.context),
        publish_(reinterpret_cast<ab::writer::PublishFunction>(record.operation)),
        destroy_(record.destroy) {}
  ~NativeArtifactBundleWriter() override { destroy_(context_); }
  NativeArtifactBundleWriter(const NativeArtifactBundleWriter&) = delete;
  NativeArtifactBundleWriter& operator=(const NativeArtifactBundleWriter&) = delete;

  const qorv_host_api::ArtifactBundleNamespace& name_space() const override { return name_space_; }

  Publication publish(const ArtifactBundleRequest& request, const std::atomic<bool>* cancel) override {
    const std::string_view space = request.name_space.as_str();
    return publish_through(request, [&](const void* records, std::uint32_t count, char* out, std::uint64_t capacity,
                                        std::uint64_t* length) {
      // The cancel flag travels as an opaque pointer next to cancel_flag_set, the function given
      // to the host for querying it. The atomic therefore has to stay alive until this call
      // returns.
      return publish_(context_, space.data(), static_cast<std::uint32_t>(space.size()), request.digest.data(), records,
                      count, out, capacity, length, const_cast<std::atomic<bool>*>(cancel), &cancel_flag_set);
    });
  }

 private:
  qorv_host_api::ArtifactBundleNamespace name_space_;
  void* context_;
  ab::writer::PublishFunction publish_;
  ab::writer::DestroyFunction destroy_;
};

}  // namespace

std::expected<std::unique_ptr<qorv_host_api::WorkerArtifactBundleWriter>, ArtifactBundleError>
RawProductHost::acquire_artifact_bundle_writer(const qorv_host_api::ArtifactBundleNamespace& name_space) {
  // The writer comes from its own host group, separate from the one used for direct publishing, so
  // either may be present without the other.
  const auto acquire = function<ab::AcquireWriterFunction>(HostGroup::ArtifactWriter, 0);
  if (!acquire) return fail(Kind::Unavailable);
  const std::string_view space = name_space.as_str();
  // Starts zeroed, so fields the host leaves unwritten read as zero instead of stack contents.
  alignas(8) std::array<std::uint8_t, ab::writer::kSize> record{};
  const int status = acquire(group(HostGroup::ArtifactWriter).context, space.data(),
                             static_cast<std::uint32_t>(space.size()), record.data());
  if (status != ab::kDone) {
    // The host may have filled the record before it failed, so it goes through the destroy helper
    // on this path too.
    destroy_worker_record(record.data());
    return std::unexpected(bundle_error(status));
  }
  const auto fields = take_worker_record(record.data());
  if (!fields) return fail(Kind::InvalidHostResponse);
  // From here the writer's destructor is what releases the context; the raw record must not be
  // destroyed as well.
  return std::make_unique<NativeArtifactBundleWriter>(name_space, *fields);
}

// Takes the same path through publish_through as the worker's writer, so both apply the same
// request checks and locator check. This one has no cancel flag.
Publication RawProductHost::publish_artifact_bundle(const ArtifactBundleRequest& request) {
  const auto publish = function<ab::PublishFunction>(HostGroup::ArtifactPublish, 0);
  if (!publish) {
    // The request's own refusals come first, as they would with a host.
    alignas(8) EntryRecords records{};
    if (const auto built = build_entries(request, records); !built) return std::unexpected(built.error());
    return fail(Kind::Unavailable);
  }
  // The context is fetched once here and captured by the callback below, which adds the namespace
  // and digest to the records and output buffer that publish_through supplies.
  void* const context = group(HostGroup::ArtifactPublish).context;
  const std::string_view space = request.name_space.as_str();
  return publish_through(request, [&](const void* records, std::uint32_t count, char* out, std::uint64_t capacity,
                                      std::uint64_t* length) {
    return publish(context, space.data(), static_cast<std::uint32_t>(space.size()), request.digest.data(), records,
                   count, out, capacity, length);
  });
}

}  // namespace qorv_entry_abi
