// The wall clock, secret, preference and resource operations of
// RawProductHost: each calls one function of its group with the group's
// context and maps the status.
#include <algorithm>
#include <limits>
#include <memory>

#include "qorv_entry_abi/native_reader.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/sized_read.h"
#include "qorv_entry_abi/small_service_functions.h"

namespace qorv_entry_abi {

namespace {

namespace ss = small_services;
using qorv_host_api::HostGroup;
using qorv_host_api::HostNetworkError;
using qorv_host_api::HostResourceError;
using qorv_host_api::HostTimeError;
using qorv_host_api::PreferenceRead;
using qorv_host_api::PreferenceWrite;

// The longest text whose length fits the 32-bit length arguments of the host functions. Without
// the checks against it, a length of 4294967296 would be cast to 0.
constexpr std::uint64_t kMaxBoundaryLength = std::numeric_limits<std::uint32_t>::max();

// Keeps the host's status in the error's last field; the two numbers before it do not apply here
// and are set to 0.
HostResourceError rejected(std::uint32_t status) { return {HostResourceError::Kind::HostRejected, 0, 0, status}; }

}  // namespace

std::expected<std::uint64_t, HostTimeError> RawProductHost::unix_seconds() {
  const auto read = function<ss::ReadUnixSecondsFunction>(HostGroup::WallClock, 0);
  if (!read) return std::unexpected(HostTimeError{HostTimeError::Kind::Unavailable});
  std::uint64_t seconds = 0;
  const std::uint32_t status = read(group(HostGroup::WallClock).context, &seconds);
  if (status == 0) return seconds;
  // Status 1 is folded into the same error as a missing function, so callers handle one
  // Unavailable. Codes from 2 upwards are kept in the Rejected error.
  if (status == 1) return std::unexpected(HostTimeError{HostTimeError::Kind::Unavailable});
  return std::unexpected(HostTimeError{HostTimeError::Kind::Rejected, status});
}

std::expected<std::optional<qorv_host_api::ResourceReadGrant>, HostResourceError> RawProductHost::grant_resource(
    const qorv_host_api::HostResourceRequest& request) {
  // An installed grant set answers alone, even when its answer is a refusal; the host's function
  // is used just when no set was installed. The residency follows the same order through
  // with_grant_source.
  if (grants_) {
    return grants_->grant_resource(request.locator ? std::optional(request.locator->as_str()) : std::nullopt,
                                   request.kind);
  }
  return grant(function<ss::GrantResourceFunction>(HostGroup::ResourceGrant, 0),
               group(HostGroup::ResourceGrant).context, request);
}

std::expected<qorv_host_api::ResourceRead, HostResourceError> RawProductHost::read_resource(
    const qorv_host_api::HostResourceRequest& request, veva_varu::BoundedVec<std::uint8_t>& buffer) {
  buffer.clear();
  const auto read = function<ss::ReadResourceFunction>(HostGroup::ResourceRead, 0);
  // A host without this function counts as having no such resource, so the caller sees Absent and
  // not an error.
  if (!read) return qorv_host_api::ResourceRead::Absent;
  const std::string_view locator = request.locator ? request.locator->as_str() : std::string_view();
  if (locator.size() > kMaxBoundaryLength) return std::unexpected(HostResourceError{HostResourceError::Kind::InvalidHostResponse});
  void* const context = group(HostGroup::ResourceRead).context;
  // sized_read supplies the data pointer, capacity and length, and the lambda adds what stays the
  // same for this request. The captured locals outlive the call, so capturing by reference is
  // enough.
  const auto outcome = sized_read(buffer, [&](void* data, std::uint64_t capacity, std::uint64_t* length) {
    // A missing locator goes out as a null pointer with length 0, so the host can tell it from one
    // that is present but empty.
    return read(context, request.kind, request.locator ? locator.data() : nullptr,
                static_cast<std::uint32_t>(locator.size()), data, capacity, length);
  });
  if (!outcome) return std::unexpected(resource_error(outcome.error()));
  return *outcome == SizedRead::Found ? qorv_host_api::ResourceRead::Read : qorv_host_api::ResourceRead::Absent;
}

std::expected<qorv_host_api::SecretValue, HostNetworkError> RawProductHost::read_secret(
    const qorv_host_api::SecretReference& reference) {
  using Kind = HostNetworkError::Kind;
  const auto read = function<ss::ReadSecretFunction>(HostGroup::Secrets, 0);
  if (!read) return std::unexpected(HostNetworkError{Kind::Unavailable});
  if (reference.locator.size() > kMaxBoundaryLength) return std::unexpected(HostNetworkError{Kind::InvalidHostResponse});
  // The secret is read in a single call into a block of the largest accepted size, so its length
  // need not be asked for first.
  auto scratch = std::make_unique<std::uint8_t[]>(ss::kSecretBytes);  // zeroed
  // Every path after the host call has to run this. That includes the failures, since the host may
  // have written part of the secret before it gave up.
  const auto wipe_scratch = [&] { qorv_host_api::wipe({scratch.get(), ss::kSecretBytes}); };
  std::uint64_t length = 0;
  const std::uint32_t status = read(group(HostGroup::Secrets).context, static_cast<std::uint32_t>(reference.kind),
                                    reference.locator.data(), static_cast<std::uint32_t>(reference.locator.size()),
                                    scratch.get(), ss::kSecretBytes, &length);
  if (status != 0) {
    wipe_scratch();
    if (status == 1) return std::unexpected(HostNetworkError{Kind::Unavailable});
    if (status == 2) return std::unexpected(HostNetworkError{Kind::Capacity});
    return std::unexpected(HostNetworkError{Kind::HostRejected, static_cast<std::int32_t>(status)});
  }
  // The length is the host's claim and must be checked before the copy, which would otherwise read
  // past the scratch block. A secret of length 0 counts as a bad response.
  if (length < 1 || length > ss::kSecretBytes) {
    wipe_scratch();
    return std::unexpected(HostNetworkError{Kind::InvalidHostResponse});
  }
  // The value gets a block of its own size; the scratch block is wiped before
  // it is freed, so no copy of the secret is left in freed memory.
  auto value = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length));
  std::copy_n(scratch.get(), static_cast<std::size_t>(length), value.get());
  wipe_scratch();
  // Ownership of the exact-size block passes to the SecretValue, so there is nothing left to wipe
  // here.
  return qorv_host_api::SecretValue::adopt(std::move(value), static_cast<std::size_t>(length));
}

std::expected<PreferenceRead, HostResourceError> RawProductHost::read_preference(
    std::string_view key, veva_varu::BoundedVec<std::uint8_t>& buffer) {
  buffer.clear();
  const auto read = function<ss::ReadPreferenceFunction>(HostGroup::Preferences, ss::kReadPreferenceSlot);
  // A missing function is reported as a value and not as an error, and it stays distinct from
  // Missing, which means that the host was asked and had no such key.
  if (!read) return PreferenceRead::Unavailable;
  constexpr std::uint32_t kInvalidArgument = 4;  // the host's own answer to an oversized key
  // An oversized key is refused without calling the host, but with the code the host itself would
  // give, so the caller sees a HostRejected error carrying 4 either way.
  if (key.size() > kMaxBoundaryLength) return std::unexpected(rejected(kInvalidArgument));
  void* const context = group(HostGroup::Preferences).context;
  const auto outcome = sized_read(buffer, [&](void* data, std::uint64_t capacity, std::uint64_t* length) {
    return read(context, key.data(), static_cast<std::uint32_t>(key.size()), data, capacity, length);
  });
  if (!outcome) return std::unexpected(resource_error(outcome.error()));
  return *outcome == SizedRead::Found ? PreferenceRead::Found : PreferenceRead::Missing;
}

std::expected<PreferenceWrite, HostResourceError> RawProductHost::write_preference(std::string_view key,
                                                                                    std::string_view value) {
  const auto write = function<ss::WritePreferenceFunction>(HostGroup::Preferences, ss::kWritePreferenceSlot);
  if (!write) return PreferenceWrite::Unavailable;
  constexpr std::uint32_t kFailed = 0;  // the host's own answer to an oversized key
  if (key.size() > kMaxBoundaryLength) return std::unexpected(rejected(kFailed));
  // The key length is narrowed to 32 bits, hence the check above, while the value's size is passed
  // without a cast and needs no such limit.
  const std::uint32_t status = write(group(HostGroup::Preferences).context, key.data(),
                                     static_cast<std::uint32_t>(key.size()), value.data(), value.size());
  if (status == ss::kPreferenceWritten) return PreferenceWrite::Written;
  // Unchanged is a success like Written, kept apart so the caller can tell whether the stored
  // value was altered. Any other status, 0 included, falls through to the error below unless it
  // equals one of these two constants.
  if (status == ss::kPreferenceUnchanged) return PreferenceWrite::Unchanged;
  return std::unexpected(rejected(status));
}

}  // namespace qorv_entry_abi
