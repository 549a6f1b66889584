/*
 * Keeps a compile-time table of built-in model files, each with its path, byte length and SHA-256
 * digest, and describes one of them as a resource for the residency layer. residency_spec looks
 * the entry up through primitive_model_file, checks the caller's limit against the recorded length
 * and then builds the source from the path. No file is opened here: length and digest come from
 * the table alone.
 */
#include "zeva_rivoz_erazivedi/primitive_model.h"

#include <array>
#include <limits>

#include "veva_varu/panic.h"

namespace zeva_rivoz_erazivedi {
namespace {

using qorv_residency::ManifestError;
using qorv_residency::ManifestErrorCode;

// Expects '0' to '9' or 'a' to 'f' and checks nothing; 'd' gives 13, so digest_of joins "4d" to 4
// * 16 + 13 = 77.
constexpr std::uint8_t nibble(char c) {
  return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

// 64 lower-case hex digits as the 32 bytes they spell.
constexpr veva_varu::sha256::Digest digest_of(std::string_view hex) {
  veva_varu::sha256::Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return digest;
}

// The files are written by tools/primitive-models and checked in under
// assets/; a test holds this table to them.
constexpr std::array<PrimitiveModelFile, 3> kFiles = {{
    {PrimitiveModel::Cube, "models/cube.glb", 1840,
     digest_of("4daa297ac3e9a2b99b9140056f771eba4d59618ff34e642bc0e8b106f34e68af")},
    {PrimitiveModel::Plane, "models/plane.glb", 1152,
     digest_of("89bfb5c2343395d978d65df4e23da871b71fd8c32c99d608ae0cd65c441aa3af")},
    {PrimitiveModel::BlockDefault, "models/blocks/default/block-default.glb", 1916,
     digest_of("21fc422d6517193e37a2d1d845b8d8f0389426a56a50e3bc01d21d52151b1678")},
}};

}  // namespace

std::span<const PrimitiveModelFile> primitive_model_files() { return kFiles; }

// The enum value is the table index, so kFiles must keep its rows in the order of the enumerators.
// A value past the end panics.
const PrimitiveModelFile& primitive_model_file(PrimitiveModel model) {
  const auto index = static_cast<std::size_t>(model);
  if (index >= kFiles.size()) veva_varu::panic("a primitive model is one of the three built-in files");
  return kFiles[index];
}

std::expected<qorv_residency::ResourceSpec, CatalogueResidencyError> residency_spec(
    PrimitiveModel model, qorv_residency::ResourceId id, std::uint32_t source_kind, std::uint32_t format_code,
    std::uint64_t prepared_limit, std::uint64_t promotion_limit) {
  const PrimitiveModelFile& file = primitive_model_file(model);
  // Keeps prepared_limit + file.bytes within 64 bits, subtracting so that the test itself cannot
  // overflow. For the 1840-byte cube the largest accepted limit is 2^64 - 1 - 1840.
  if (prepared_limit == 0 || prepared_limit > std::numeric_limits<std::uint64_t>::max() - file.bytes) {
    return std::unexpected(CatalogueResidencyError::manifest(ManifestError::of(ManifestErrorCode::InvalidLimits, id)));
  }
  const auto source = qorv_residency::ResourceSource::try_new(source_kind, file.path);
  if (!source) {
    return std::unexpected(CatalogueResidencyError::manifest(ManifestError::of(ManifestErrorCode::InvalidSource)));
  }
  return qorv_residency::ResourceSpec{
      .id = id,
      .source = *source,
      .digest = file.sha256,
      .kind = qorv_residency::resource_kind::kGltfModel,
      .format = format_code,
      .limits = {.input_bytes = file.bytes, .prepared_bytes = prepared_limit, .device_bytes = promotion_limit},
      .dependencies = {},
  };
}

}  // namespace zeva_rivoz_erazivedi
