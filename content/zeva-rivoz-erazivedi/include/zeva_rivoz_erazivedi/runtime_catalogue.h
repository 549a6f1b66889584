#pragma once
// The runtime model catalogue: the model files the client loads through
// resource residency and the progressive level-of-detail families built from
// them. Decoding is pure (bytes in, one catalogue or one error out); the
// catalogue never changes afterwards and holds no reference to its input, so
// any thread may read it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "qorv_residency/resource_spec.h"
#include "zeva_rivoz_erazivedi/catalogue_document.h"
#include "zeva_rivoz_erazivedi/catalogue_error.h"
#include "zeva_rivoz_erazivedi/progressive.h"

namespace zeva_rivoz_erazivedi {

inline constexpr std::size_t kMaxCatalogueBytes = 1048576;
inline constexpr std::size_t kMaxCatalogueModels = 256;
inline constexpr std::uint64_t kMaxGlbInputBytes = 536870912;            // 512 MiB
inline constexpr std::uint64_t kMaxCompiledModelInputBytes = 67108864;   // 64 MiB
inline constexpr std::uint64_t kCompiledModelPreparedLimit = 67108864;  // 64 MiB

class RuntimeModelCatalogue {
 public:
  // Decodes the document: at most 1 MiB; schema 1 (no families) or 2 (at
  // least one family); 1 to 256 models strictly ascending by path, each with a
  // well-formed path, length and digest; then family admission. The first
  // failure is returned.
  static std::expected<RuntimeModelCatalogue, CatalogueResidencyError> decode(std::string_view bytes);

  // One residency entry per model in catalogue order, identifiers 1, 2, ...:
  // kind 2 for "glb" (prepared limit `glb_prepared_limit`), kind 8 for
  // "compiled-model-v1" (prepared limit 64 MiB); `source_kind`,
  // `format_code` and `promotion_limit` are copied into every one. The first
  // failure drops the whole list.
  std::expected<std::vector<qorv_residency::ResourceSpec>, CatalogueResidencyError> residency_specs(
      std::uint32_t source_kind, std::uint32_t format_code, std::uint64_t glb_prepared_limit,
      std::uint64_t promotion_limit) const;

  // The document as read: models in path order, family records as written.
  const RuntimeModelDocument& document() const { return document_; }
  std::span<const RuntimeModel> models() const { return document_.models; }
  std::uint32_t schema() const { return document_.schema; }
  // The admitted families in document order.
  std::span<const RuntimeLodFamily> families() const { return families_; }

 private:
  RuntimeModelCatalogue(RuntimeModelDocument document, std::vector<RuntimeLodFamily> families)
      : document_(std::move(document)), families_(std::move(families)) {}

  RuntimeModelDocument document_;
  std::vector<RuntimeLodFamily> families_;
};

}  // namespace zeva_rivoz_erazivedi
