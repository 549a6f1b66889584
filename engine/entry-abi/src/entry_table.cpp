/*
 * Converts between EntryFunctions and the raw entry table. The size word at offset 4 decides how
 * many of the later residency slots exist, and both directions apply the same thresholds, so they
 * must change together.
 */
#include "qorv_entry_abi/entry_table.h"

#include <algorithm>

#include "qorv_entry_abi/boundary_bytes.h"

namespace qorv_entry_abi {

namespace entry_table {

// Trusts the size word and does not look at the version, so the table has to pass
// qorvApplicationEntryValidateV1 first, or at least its size check.
EntryFunctions decode(const void* table) {
  const std::uint32_t size = bytes::load_u32(table, 4);
  EntryFunctions f;
  f.user_data = bytes::load_pointer(table, kUserData);
  f.create = bytes::load_function<CreateFunction>(table, kCreate);
  f.initialize = bytes::load_function<InitializeFunction>(table, kInitialize);
  f.update = bytes::load_function<UpdateFunction>(table, kUpdate);
  f.shutdown = bytes::load_function<ShutdownFunction>(table, kShutdown);
  f.destroy = bytes::load_function<DestroyFunction>(table, kDestroy);
  f.presentation = bytes::load_pointer(table, kPresentation);
  f.audio = bytes::load_pointer(table, kAudio);
  // A shorter table ends before these slots, so reading them would run past its memory. The fields
  // keep their initial values instead.
  if (size >= kSizeWithoutResolve) {
    f.install_residency = bytes::load_function<InstallResidencyFunction>(table, kInstallResidency);
    f.advance_residency = bytes::load_function<AdvanceResidencyFunction>(table, kAdvanceResidency);
  }
  if (size >= kSize) f.resolve_residency = bytes::load_function<ResolveResidencyFunction>(table, kResolveResidency);
  return f;
}

}  // namespace entry_table

// A smaller declared_size yields an older, shorter table form: residency functions beyond that
// size are left out even when f has them.
ApplicationEntryTableV1 ApplicationEntryTableV1::encode(const EntryFunctions& f, std::uint32_t declared_size) {
  using namespace entry_table;
  ApplicationEntryTableV1 t;
  void* p = t.bytes_.data();
  bytes::store_u32(p, 0, kVersion);
  bytes::store_u32(p, 4, declared_size);
  bytes::store_pointer(p, kUserData, f.user_data);
  bytes::store_function(p, kCreate, f.create);
  bytes::store_function(p, kInitialize, f.initialize);
  bytes::store_function(p, kUpdate, f.update);
  bytes::store_function(p, kShutdown, f.shutdown);
  bytes::store_function(p, kDestroy, f.destroy);
  bytes::store_pointer(p, kPresentation, f.presentation);
  bytes::store_pointer(p, kAudio, f.audio);
  if (declared_size >= kSizeWithoutResolve) {
    bytes::store_function(p, kInstallResidency, f.install_residency);
    bytes::store_function(p, kAdvanceResidency, f.advance_residency);
  }
  if (declared_size >= kSize) bytes::store_function(p, kResolveResidency, f.resolve_residency);
  return t;
}

}  // namespace qorv_entry_abi
