#pragma once
// The built-in models the program knows without the catalogue. Their residency
// entries come from constant tables; nothing reads the files to build
// one.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "qorv_residency/resource_spec.h"
#include "veva_varu/sha256.h"
#include "zeva_rivoz_erazivedi/catalogue_error.h"

namespace zeva_rivoz_erazivedi {

enum class PrimitiveModel : std::uint8_t {
  Cube = 0,          // unit cube about the origin
  Plane = 1,         // 10 by 10 square in the x-z plane, facing +y
  BlockDefault = 2,  // fallback block of arena modules
};

// The fixed logical path, exact byte length and SHA-256 of a primitive's GLB
// file.
struct PrimitiveModelFile {
  PrimitiveModel model;
  std::string_view path;
  std::uint64_t bytes;
  veva_varu::sha256::Digest sha256;
};

// The constant table, in enumeration order.
std::span<const PrimitiveModelFile> primitive_model_files();
const PrimitiveModelFile& primitive_model_file(PrimitiveModel model);

// The residency entry of `model` under `id`: a GLB resource (kind 2) without dependencies.
// Manifest(InvalidLimits(id)) for a prepared limit of 0 or one whose sum with
// the file length overflows; Manifest(InvalidSource) when the source is
// refused (a source kind of 0). The callers pass the cube, id 4,294,967,295,
// source kind 18, format 1, 32 MiB and 64 MiB.
std::expected<qorv_residency::ResourceSpec, CatalogueResidencyError> residency_spec(
    PrimitiveModel model, qorv_residency::ResourceId id, std::uint32_t source_kind, std::uint32_t format_code,
    std::uint64_t prepared_limit, std::uint64_t promotion_limit);

}  // namespace zeva_rivoz_erazivedi
