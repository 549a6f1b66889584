// The document operations of RawProductHost: the panel, whole reads, atomic
// writes, and the read grant and writer handed to worker threads.
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/document_functions.h"
#include "qorv_entry_abi/native_reader.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/host_paths.h"
#include "veva_varu/utf8.h"

namespace qorv_entry_abi {

namespace {

namespace d = documents;
using qorv_host_api::DocumentError;
using qorv_host_api::DocumentPath;
using qorv_host_api::HostGroup;
using Kind = DocumentError::Kind;
using Bytes = veva_varu::BoundedVec<std::uint8_t>;

std::unexpected<DocumentError> fail(Kind kind) { return std::unexpected(DocumentError{kind}); }

// The host's code as an error.
DocumentError document_error(int status) {
  // kDone has no case here, so callers must test for it first; it would come out as HostRejected.
  // The default keeps the raw status, since the kind alone would not tell which code the host
  // gave.
  switch (status) {
    case d::kCancelled: return {Kind::Cancelled};
    case d::kUnsupported: return {Kind::Unavailable};
    case d::kInvalid: return {Kind::InvalidArgument};
    case d::kTooSmall: return {Kind::InvalidPath};
    case d::kInputOutput: return {Kind::Io};
    default: return {Kind::HostRejected, status};
  }
}

void scrub(Bytes& buffer) {
  // The zeroing has to come first: after clear, begin and end would no longer enclose the old
  // bytes.
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  buffer.clear();
}

// A caller's path for a grant: backslashes become '/' and the result must
// pass the selected-path rule.
std::expected<std::string, DocumentError> grant_path(std::string_view path) {
  // The length crosses the boundary as a 32-bit number, so a longer path is refused before the
  // cast in document_record could cut it short.
  if (path.size() > std::numeric_limits<std::uint32_t>::max()) return fail(Kind::InvalidPath);
  std::string converted(path);
  // A path such as saves\one becomes saves/one. The rule is tested on the converted text, which is
  // also what is returned, so the path that was checked is the path that the host gets.
  std::replace(converted.begin(), converted.end(), '\\', '/');
  if (!qorv_host_api::valid_selected_path(converted)) return fail(Kind::InvalidArgument);
  return converted;
}

// Asks a grant function of the documents (read or write: one signature) for a
// record of `path` and checks what the host filled.
std::expected<WorkerRecord, DocumentError> document_record(d::GrantReadFunction grant, void* context,
                                                           const std::string& path) {
  alignas(8) std::array<std::uint8_t, small_services::grant::kSize> record{};
  const int status = grant(context, path.data(), static_cast<std::uint32_t>(path.size()), record.data());
  if (status != d::kDone) {
    // The host may have filled part of the record before it failed, and the caller gets just the
    // error, so the record has to be released here.
    destroy_worker_record(record.data());
    return std::unexpected(document_error(status));
  }
  const auto fields = take_worker_record(record.data());
  if (!fields) return fail(Kind::InvalidHostResponse);
  return *fields;
}

// Holds the host's context for one granted path. write_atomic therefore takes no path: the target
// was fixed when the grant was made. The destructor gives the context back through destroy_.
class NativeDocumentWriter final : public qorv_host_api::WorkerDocumentWriter {
 public:
  // The record's operation pointer has one type for read and write grants. The cast back is valid
  // just for a record that came from the write grant; calling through the wrong signature would be
  // undefined behaviour.
  explicit NativeDocumentWriter(const WorkerRecord& record)
      : context_(record.context),
        write_(reinterpret_cast<d::writer::WriteFunction>(record.operation)),
        destroy_(record.destroy) {}
  ~NativeDocumentWriter() override { destroy_(context_); }
  // Two objects with the same context would destroy it twice.
  NativeDocumentWriter(const NativeDocumentWriter&) = delete;
  NativeDocumentWriter& operator=(const NativeDocumentWriter&) = delete;

  std::expected<void, DocumentError> write_atomic(std::span<const std::uint8_t> bytes,
                                                  const std::atomic<bool>* cancel) override {
    // The flag and its callback go together: the host passes the flag back to cancel_flag_set to
    // learn whether it should stop. The flag must stay alive until the call returns.
    const int status = write_(context_, bytes.data(), bytes.size(), const_cast<std::atomic<bool>*>(cancel),
                              &cancel_flag_set);
    if (status == d::kDone) return {};
    return std::unexpected(document_error(status));
  }

 private:
  void* context_;
  d::writer::WriteFunction write_;
  d::writer::DestroyFunction destroy_;
};

}  // namespace

// Checks the host function, then the path, and then asks for the record. The grant returned
// carries the converted path, which can differ from the argument in its slashes.
std::expected<qorv_host_api::DocumentWriteGrant, DocumentError> RawProductHost::grant_document_write(
    std::string_view path) {
  const auto grant = function<d::GrantWriteFunction>(HostGroup::DocumentWriteGrant, 0);
  if (!grant) return fail(Kind::Unavailable);
  const auto converted = grant_path(path);
  if (!converted) return std::unexpected(converted.error());
  const auto fields = document_record(grant, group(HostGroup::DocumentWriteGrant).context, *converted);
  if (!fields) return std::unexpected(fields.error());
  // Built before the path is checked, so that the context has an owner by then: if DocumentPath
  // refuses the path, leaving the function destroys the writer and with it the host's context.
  auto writer = std::make_unique<NativeDocumentWriter>(*fields);
  auto checked = DocumentPath::try_new(*converted);
  if (!checked) return fail(Kind::InvalidHostResponse);  // the host took a path no document has
  return qorv_host_api::DocumentWriteGrant{std::move(*checked), std::move(writer)};
}

// Treats the path as the write grant does, but hands the checked record to adopt_read_grant
// instead of wrapping it here.
std::expected<qorv_host_api::ResourceReadGrant, DocumentError> RawProductHost::grant_document_read(
    std::string_view path) {
  const auto grant = function<d::GrantReadFunction>(HostGroup::DocumentReadGrant, 0);
  if (!grant) return fail(Kind::Unavailable);
  const auto converted = grant_path(path);
  if (!converted) return std::unexpected(converted.error());
  const auto fields = document_record(grant, group(HostGroup::DocumentReadGrant).context, *converted);
  if (!fields) return std::unexpected(fields.error());
  return adopt_read_grant(*fields);
}

// Has three results: a path, an empty optional when the host reports a cancelled choice, and an
// error. The request is validated before the lookup, so a bad one is refused on any host.
std::expected<std::optional<DocumentPath>, DocumentError> RawProductHost::select_document(
    const qorv_host_api::DocumentDialogRequest& request) {
  if (const auto valid = request.validate(); !valid) return std::unexpected(valid.error());
  const auto select = function<d::SelectFunction>(HostGroup::Documents, d::kSelectSlot);
  if (!select) return fail(Kind::Unavailable);
  const std::string_view suggested = request.suggested_file_name.value_or(std::string_view());
  std::array<char, d::kMaxPathBytes> chosen{};
  std::uint64_t length = 0;
  // The request's mode and kind are shifted by the boundary's base constants. A missing file name
  // goes out as null with length 0, while one that is present but empty keeps its own pointer.
  const int status =
      select(group(HostGroup::Documents).context, request.dialog_mode + d::kModeOpen,
             request.document_kind + d::kFirstKind, request.title.data(), static_cast<std::uint32_t>(request.title.size()),
             request.suggested_file_name ? suggested.data() : nullptr, static_cast<std::uint32_t>(suggested.size()),
             chosen.data(), chosen.size(), &length);
  // Handled before document_error, which would turn a cancelled choice into an error.
  if (status == d::kCancelled) return std::optional<DocumentPath>();
  if (status != d::kDone) return std::unexpected(document_error(status));
  // Checked before the view is made, because a length above the array's size would let it reach
  // past the end. A completely filled array is accepted.
  if (length == 0 || length > chosen.size()) return fail(Kind::InvalidHostResponse);
  const std::string_view path(chosen.data(), static_cast<std::size_t>(length));
  // The path comes from the host here, not from the caller, so a bad one is reported as
  // InvalidHostResponse instead of InvalidPath.
  if (!veva_varu::utf8::is_valid(path) || !qorv_host_api::valid_selected_path(path)) {
    return fail(Kind::InvalidHostResponse);
  }
  auto checked = DocumentPath::try_new(path);
  if (!checked) return fail(Kind::InvalidHostResponse);
  return std::optional<DocumentPath>(std::move(*checked));
}

// Reads in two calls: the first passes no buffer and asks for the size, the second fetches the
// bytes. For a document of 300 bytes, the first call reports 300, the buffer is resized to 300,
// and the second call must report 300 again.
std::expected<void, DocumentError> RawProductHost::read_document(const DocumentPath& path, Bytes& buffer) {
  buffer.clear();
  const auto read = function<d::ReadFunction>(HostGroup::Documents, d::kReadSlot);
  if (!read) return fail(Kind::Unavailable);
  const std::string& text = path.bytes();
  if (!qorv_host_api::valid_selected_path(text)) return fail(Kind::InvalidArgument);
  void* const context = group(HostGroup::Documents).context;
  const auto length = static_cast<std::uint32_t>(text.size());
  std::uint64_t size = 0;
  const int asked = read(context, text.data(), length, nullptr, 0, &size);
  if (asked != d::kDone) return std::unexpected(document_error(asked));
  // Comes before the narrowing cast and the resize. The result of try_resize can be ignored
  // because of this test.
  if (size > buffer.capacity()) return fail(Kind::InvalidPath);
  const auto n = static_cast<std::size_t>(size);
  (void)buffer.try_resize(n);  // within the capacity; zero-filled
  std::uint64_t got = 0;
  // An empty document also gets its second call, with null and 0, so that its size is confirmed
  // like any other.
  const int status = read(context, text.data(), length, n == 0 ? nullptr : buffer.data(), n, &got);
  // A document that changed between the two calls can show up as a different size. The buffer is
  // wiped for either failure, and a host error takes precedence over the size mismatch.
  if (status != d::kDone || got != size) {
    scrub(buffer);
    if (status != d::kDone) return std::unexpected(document_error(status));
    return fail(Kind::InvalidHostResponse);
  }
  return {};
}

// Sets no limit on the size, and an empty span is passed on as it is. The path is checked again
// here, since a DocumentPath may hold text that breaks the selected-path rule.
std::expected<void, DocumentError> RawProductHost::write_document_atomic(const DocumentPath& path,
                                                                         std::span<const std::uint8_t> bytes) {
  const auto write = function<d::WriteAtomicFunction>(HostGroup::Documents, d::kWriteAtomicSlot);
  if (!write) return fail(Kind::Unavailable);
  const std::string& text = path.bytes();
  if (!qorv_host_api::valid_selected_path(text)) return fail(Kind::InvalidArgument);
  const int status = write(group(HostGroup::Documents).context, text.data(), static_cast<std::uint32_t>(text.size()),
                           bytes.data(), bytes.size());
  if (status == d::kDone) return {};
  return std::unexpected(document_error(status));
}

}  // namespace qorv_entry_abi
