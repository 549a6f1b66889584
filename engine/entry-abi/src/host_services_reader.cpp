// Reading the host-services table into a RawProductHost: which groups exist,
// and the rule each present group must keep for the table to be accepted.
#include <optional>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_status.h"
#include "qorv_entry_abi/raw_product_host.h"

namespace qorv_entry_abi {

namespace {

using qorv_host_api::HostGroup;
using qorv_host_api::HostGroupLayout;
using qorv_host_api::kHostGroups;

enum class Rule : std::uint8_t {
  Single,        // with its function: version 1, size at least 24
  AnySubset,     // with any function: version 1, size at least the layout's
  AllOrNone,     // every function or none; when all: version 1, size at least the layout's
  Exact,         // with its function: version exactly 1, size exactly 24
  ContentStore,  // five base functions, an optional read-range, an optional commit pair
};

struct GroupRule {
  Rule rule;
  std::optional<HostGroup> requires_group;  // must be present when this one is
};

constexpr GroupRule rule_of(HostGroup g) {
  switch (g) {
    case HostGroup::Preferences:
    case HostGroup::DatagramTransport:
    case HostGroup::PacketCrypto:
    case HostGroup::GraphicsSettings:
    case HostGroup::GameplayRecording:
      return {Rule::AnySubset, std::nullopt};
    case HostGroup::Physics:
    case HostGroup::ContentDownload:
    case HostGroup::Documents:
    case HostGroup::Recovery:
    case HostGroup::ContentServer:
    case HostGroup::CommunityHttp:
    case HostGroup::Clipboard:
      return {Rule::AllOrNone, std::nullopt};
    case HostGroup::PhysicsCompound: return {Rule::Single, HostGroup::Physics};
    case HostGroup::PhysicsBodyVariants: return {Rule::AllOrNone, HostGroup::Physics};
    case HostGroup::ResourceGrant:
    case HostGroup::ArtifactWriter:
    case HostGroup::ContentStoreWriter:
      return {Rule::Exact, std::nullopt};
    case HostGroup::DocumentReadGrant:
    case HostGroup::DocumentWriteGrant:
      return {Rule::Exact, HostGroup::Documents};
    case HostGroup::RecoveryReadGrant: return {Rule::Exact, HostGroup::Recovery};
    case HostGroup::ContentStore: return {Rule::ContentStore, std::nullopt};
    default: return {Rule::Single, std::nullopt};
  }
}

// The five base functions of the content store come first, then read-range,
// then the commit pair.
constexpr std::uint32_t kContentStoreBase = 5;
constexpr std::uint32_t kContentStoreReadRange = 5;
constexpr std::uint32_t kContentStoreStartCommit = 6;
constexpr std::uint32_t kContentStorePollCommit = 7;
constexpr std::uint32_t kContentStoreBaseBytes = 16 + 8 * kContentStoreBase;

// From this offset on, a declared size must end on a group boundary.
constexpr std::uint32_t kExactBoundariesFrom = 1048;

bool declared_size_accepted(std::uint32_t size) {
  if (size < qorv_host_api::kFirstGroupOffset) return false;
  if (size <= kExactBoundariesFrom || size >= qorv_host_api::kHostServicesTableSize) return true;
  for (const HostGroupLayout& g : kHostGroups) {
    if (g.end() == size) return true;
  }
  return false;
}

// Reads the group's header and the first `count` functions.
HostGroupEntry read_group(const void* table, const HostGroupLayout& g, std::uint32_t count) {
  HostGroupEntry e;
  e.version = bytes::load_u32(table, g.offset);
  e.size = bytes::load_u32(table, g.offset + 4);
  e.context = bytes::load_pointer(table, g.offset + 8);
  for (std::uint32_t i = 0; i < count; ++i) e.functions[i] = bytes::load_function<HostFunction>(table, g.function_offset(i));
  return e;
}

std::uint32_t present_count(const HostGroupEntry& e, std::uint32_t from, std::uint32_t to) {
  std::uint32_t n = 0;
  for (std::uint32_t i = from; i < to; ++i) n += e.functions[i] != nullptr;
  return n;
}

// The content store's rule; returns the entry as it is kept, or nothing when
// the table must be refused.
std::optional<HostGroupEntry> read_content_store_group(const void* table, const HostGroupLayout& g,
                                                 std::uint32_t declared_size) {
  HostGroupEntry e = read_group(table, g, kContentStoreBase);
  const std::uint32_t base = present_count(e, 0, kContentStoreBase);
  if (base != 0 && base != kContentStoreBase) return std::nullopt;
  if (e.size >= 16 + 8 * (kContentStoreReadRange + 1) && declared_size >= g.function_offset(kContentStoreReadRange) + 8) {
    e.functions[kContentStoreReadRange] = bytes::load_function<HostFunction>(table, g.function_offset(kContentStoreReadRange));
  }
  if (e.size >= g.size() && declared_size >= g.end()) {
    e.functions[kContentStoreStartCommit] = bytes::load_function<HostFunction>(table, g.function_offset(kContentStoreStartCommit));
    e.functions[kContentStorePollCommit] = bytes::load_function<HostFunction>(table, g.function_offset(kContentStorePollCommit));
    if (present_count(e, kContentStoreStartCommit, kContentStorePollCommit + 1) == 1) return std::nullopt;
  }
  if (base == 0) {
    if (present_count(e, kContentStoreBase, g.function_count) != 0) return std::nullopt;
    return HostGroupEntry{};
  }
  if (e.version != 1 || e.size < kContentStoreBaseBytes) return std::nullopt;
  return e;
}

}  // namespace

std::expected<RawProductHost, std::uint32_t> RawProductHost::read(const void* table) {
  const auto refused = std::unexpected(status::kUnsupported);
  if (!bytes::aligned8(table)) return refused;
  const std::uint32_t version = bytes::load_u32(table, 0);
  const std::uint32_t declared = bytes::load_u32(table, 4);
  if (version != qorv_host_api::kHostServicesTableVersion || !declared_size_accepted(declared)) return refused;

  RawProductHost host;
  host.table_version_ = version;
  host.declared_size_ = declared;
  host.clock_context_ = bytes::load_pointer(table, qorv_host_api::kClockContextOffset);
  host.clock_ = bytes::load_function<ClockFunction>(table, qorv_host_api::kClockFunctionOffset);

  for (const HostGroupLayout& g : kHostGroups) {
    const GroupRule rule = rule_of(g.group);
    // Groups below the first checkpoint are read only when the declared size
    // covers them whole; the content store's base part decides its own.
    const std::uint32_t needed = rule.rule == Rule::ContentStore ? g.offset + kContentStoreBaseBytes : g.end();
    if (declared < needed) continue;
    HostGroupEntry entry;
    if (rule.rule == Rule::ContentStore) {
      const auto store = read_content_store_group(table, g, declared);
      if (!store) return refused;
      entry = *store;
    } else {
      entry = read_group(table, g, g.function_count);
      const std::uint32_t present = present_count(entry, 0, g.function_count);
      if (present == 0) continue;  // absent; its header is not looked at
      bool ok = true;
      switch (rule.rule) {
        case Rule::Single: ok = entry.version == 1 && entry.size >= 24; break;
        case Rule::AnySubset: ok = entry.version == 1 && entry.size >= g.size(); break;
        case Rule::AllOrNone: ok = present == g.function_count && entry.version == 1 && entry.size >= g.size(); break;
        case Rule::Exact: ok = entry.version == 1 && entry.size == 24; break;
        case Rule::ContentStore: break;
      }
      if (!ok) return refused;
    }
    if (rule.requires_group && present_count(entry, 0, g.function_count) != 0 &&
        present_count(host.group(*rule.requires_group), 0, qorv_host_api::kMaxGroupFunctions) == 0) {
      return refused;
    }
    host.groups_[static_cast<std::size_t>(g.group)] = entry;
  }
  return host;
}

}  // namespace qorv_entry_abi
