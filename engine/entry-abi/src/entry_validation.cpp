/*
 * Decides whether a host may run an application, from its raw descriptor and entry table. Checks
 * run from the outside in: alignment, versions and sizes first, then the texts, capabilities and
 * functions, and last the presentation and audio tables that a windowed client brings. The first
 * failure decides the status, with kUnsupported for a version or size that is not accepted and
 * kInvalidArgument for bad content.
 */
#include "qorv_entry_abi/entry_validation.h"

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/callback_tables.h"
#include "qorv_entry_abi/entry_status.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_host_api/capabilities.h"

namespace qorv_entry_abi {

// Accepts 1 to 127 bytes of lowercase letters, digits, '-' and '.', followed by a zero byte. The
// text must therefore have length + 1 readable bytes.
bool valid_identity(const std::uint8_t* text, std::size_t length) {
  if (text == nullptr || length < 1 || length > 127) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = text[i];
    const bool ok = b == '-' || b == '.' || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z');
    if (!ok) return false;
  }
  return text[length] == 0;
}

namespace {

using namespace status;
using Raw = RawApplicationDescriptorV1;
namespace cap = qorv_host_api::capability;

bool valid_display_name(const std::uint8_t* text, std::uint32_t length) {
  if (length < 1 || length > 255) return false;
  for (std::uint32_t i = 0; i < length; ++i) {
    // Control characters such as tab (0x09) are refused. Bytes from 0x80 up pass, so UTF-8 is let
    // through without being checked.
    if (text[i] < 0x20 || text[i] == 0x7F) return false;
  }
  return text[length] == 0;
}

std::uint32_t validate_presentation(const void* table) {
  namespace pt = presentation_table;
  if (!bytes::aligned8(table)) return kInvalidArgument;
  if (bytes::load_u32(table, 0) != pt::kVersion) return kUnsupported;
  if (!pt::accepted_size(bytes::load_u32(table, 4))) return kUnsupported;
  for (const std::size_t slot : pt::kRequired) {
    // Function slots are compared as 64-bit words, so a required callback is found missing without
    // being called.
    if (bytes::load_u64(table, slot) == 0) return kInvalidArgument;
  }
  if (bytes::load_u64(table, pt::kReserved) != 0) return kInvalidArgument;
  return kOk;
}

std::uint32_t validate_audio(const void* table, std::uint64_t capabilities) {
  namespace at = audio_table;
  // Audio may be left out only when the capability is not requested. A table supplied without the
  // capability is still checked in full.
  if ((capabilities & cap::kAudioCallbacks) == 0 && table == nullptr) return kOk;
  if (!bytes::aligned8(table)) return kInvalidArgument;
  if (bytes::load_u32(table, 0) != at::kVersion) return kUnsupported;
  if (!at::accepted_size(bytes::load_u32(table, 4))) return kUnsupported;
  if (bytes::load_u64(table, at::kAudio) == 0) return kInvalidArgument;
  return kOk;
}

}  // namespace

}  // namespace qorv_entry_abi

extern "C" std::uint32_t qorvApplicationEntryValidateV1(const void* descriptor, const void* entry,
                                                        std::uint64_t host_capabilities) noexcept {
  using namespace qorv_entry_abi;
  using namespace qorv_entry_abi::status;
  if (!bytes::aligned8(descriptor) || !bytes::aligned8(entry)) return kInvalidArgument;
  // A descriptor larger than kSize is accepted and its extra bytes are ignored, while the entry
  // table must have one of the accepted sizes.
  if (bytes::load_u32(descriptor, 0) != Raw::kVersion || bytes::load_u32(entry, 0) != entry_table::kVersion ||
      bytes::load_u32(descriptor, 4) < Raw::kSize) {
    return kUnsupported;
  }
  const std::uint32_t entry_size = bytes::load_u32(entry, 4);
  // This must come before decode, which relies on the size to know which slots it may read.
  if (!entry_table::accepted_size(entry_size)) return kUnsupported;
  const EntryFunctions f = entry_table::decode(entry);
  // Residency install and advance come as a pair: both set or both null.
  if (entry_size >= entry_table::kSizeWithoutResolve &&
      (f.install_residency == nullptr) != (f.advance_residency == nullptr)) {
    return kInvalidArgument;
  }
  const auto* d = static_cast<const std::uint8_t*>(descriptor);
  if (bytes::load_u32(descriptor, Raw::kReservedOffset) != 0) return kInvalidArgument;
  if (!valid_identity(d + Raw::kIdentityOffset, bytes::load_u32(descriptor, Raw::kIdentityLengthOffset))) {
    return kInvalidArgument;
  }
  if (!valid_display_name(d + Raw::kDisplayNameOffset, bytes::load_u32(descriptor, Raw::kDisplayNameLengthOffset))) {
    return kInvalidArgument;
  }
  const std::uint64_t capabilities = bytes::load_u64(descriptor, Raw::kCapabilitiesOffset);
  // Each requested bit must be offered by the host. A request for 0x21 against an offer of 0x01
  // leaves 0x20 and is refused.
  if (capabilities > qorv_host_api::capability::kAll || (capabilities & ~host_capabilities) != 0) {
    return kInvalidArgument;
  }
  if (!f.create || !f.initialize || !f.update || !f.shutdown || !f.destroy) return kInvalidArgument;
  const std::uint32_t kind = bytes::load_u32(descriptor, Raw::kKindOffset);
  // A headless application must bring neither presentation nor audio tables, nor ask for a
  // capability that only makes sense with presentation.
  if (kind == kKindHeadless) {
    const bool clean = (capabilities & qorv_host_api::capability::kPresentationOnly) == 0 &&
                       f.presentation == nullptr && f.audio == nullptr;
    return clean ? kOk : kInvalidArgument;
  }
  if (kind != kKindWindowedClient) return kInvalidArgument;
  if (const std::uint32_t r = validate_presentation(f.presentation); r != kOk) return r;
  return validate_audio(f.audio, capabilities);
}
