/*
 * Turns an arena terrain product into a byte stream named by its own hash, and describes that
 * stream to the residency and drawing code. One walk function defines the byte order and writes to
 * a Sink: preparation runs it into a hasher to get the digest and locator, and a later read runs
 * it into the caller's buffer, so both see the same bytes. Preparation reserves memory before it
 * copies the source arrays, and the resulting Reader keeps the geometry that later reads, limits
 * and mesh placement draw on.
 */
#include "qorv_game_presentation/terrain.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "qorv_arena_data/terrain.h"
#include "veva_varu/numeric.h"

namespace qorv_game_presentation::terrain {

namespace qp = qorv_presentation;
using qorv_residency::ResourceError;

namespace {

constexpr char kMagic[8] = {'Q', 'V', 'B', 'T', '0', '0', '0', '1'};
constexpr std::uint64_t kPreparedOverhead = 1'052'936;
constexpr std::uint64_t kDeviceOverhead = 17'825'792;

// Copies the vector into immutable shared storage, so the geometry does not depend on the source
// product staying alive.
template <typename T>
qp::SharedList<T> share(const std::vector<T>& values) {
  return std::make_shared<const std::vector<T>>(values);
}

std::uint64_t material_bytes(const qp::BakedTerrainMaterial& m) {
  std::uint64_t total = 0;
  if (m.weights) total += m.weights->size();
  if (m.texture) total += m.texture->size();
  return total;
}

// Where the product's bytes go: a hasher or a worker's buffer. `stop` is
// polled before every header field and every piece; `put` false ends the
// walk (the sink remembers why).
class Sink {
 public:
  virtual bool stop() = 0;
  virtual bool put(std::span<const std::uint8_t> bytes) = 0;

 protected:
  // Protected and non-virtual, so a sink cannot be deleted through this base; both sinks here are
  // plain local objects.
  ~Sink() = default;
};

template <typename T>
void store_le(std::uint8_t* out, const T value) {
  using U = std::make_unsigned_t<T>;
  // Going through the unsigned type keeps the two's complement bits of negative values, and
  // shifting makes the output little-endian on any host. A 32-bit -2 becomes FE FF FF FF.
  const U bits = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

template <typename T>
bool field(Sink& sink, const T value) {
  if (sink.stop()) return false;
  std::array<std::uint8_t, sizeof(T)> bytes{};
  store_le(bytes.data(), value);
  return sink.put(bytes);
}

// An array through the staging buffer, one poll per chunk.
template <typename T>
bool array(Sink& sink, const std::vector<T>& values) {
  // Counts whole elements, so no value is split between two chunks; the last chunk may be shorter,
  // and an empty vector writes nothing.
  constexpr std::size_t kPerChunk = kStagingBytes / sizeof(T);
  std::array<std::uint8_t, kStagingBytes> staging{};
  for (std::size_t first = 0; first < values.size(); first += kPerChunk) {
    const std::size_t count = std::min(kPerChunk, values.size() - first);
    for (std::size_t i = 0; i < count; ++i) store_le(staging.data() + i * sizeof(T), values[first + i]);
    if (sink.stop()) return false;
    if (!sink.put(std::span(staging.data(), count * sizeof(T)))) return false;
  }
  return true;
}

// The data is already single bytes, so slices go to the sink directly without the staging copy. A
// null list counts as empty and succeeds.
bool pieces(Sink& sink, const qp::SharedList<std::uint8_t>& bytes) {
  if (!bytes) return true;
  for (std::size_t first = 0; first < bytes->size(); first += kStagingBytes) {
    if (sink.stop()) return false;
    const std::size_t count = std::min(kStagingBytes, bytes->size() - first);
    if (!sink.put(std::span(bytes->data() + first, count))) return false;
  }
  return true;
}

// Walks the product's bytes in their order; false when the sink ended it.
bool walk(const qp::BakedTerrainDescriptor& d, Sink& sink) {
  const qp::BakedTerrainMaterial& m = d.material;
  const bool textured = m.kind == qp::BakedTerrainMaterialKind::Textured;
  if (sink.stop() || !sink.put(std::span(reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic))) return false;
  if (sink.stop() || !sink.put(std::span(reinterpret_cast<const std::uint8_t*>(d.digest.data()), d.digest.size()))) {
    return false;
  }
  // This order is the stream format, and the digest and locator depend on it, so any change here
  // renames every product. Texture fields are written as zero for other kinds, which keeps the
  // header the same length for all of them. The geometry arrays are dereferenced unchecked and
  // must not be null.
  return field(sink, d.origin[0]) && field(sink, d.origin[1]) && field(sink, d.cell_spacing) &&
         field(sink, d.columns) && field(sink, d.rows) && field(sink, d.min_height) && field(sink, d.max_height) &&
         field(sink, static_cast<std::uint32_t>(m.kind)) && field(sink, textured ? m.texel_pitch : std::uint64_t{0}) &&
         field(sink, textured ? m.texture_width : 0u) && field(sink, textured ? m.texture_height : 0u) &&
         array(sink, *d.heights) && array(sink, *d.normal_x) && array(sink, *d.normal_y) &&
         array(sink, *d.normal_z) && array(sink, *d.indices) &&
         (m.kind == qp::BakedTerrainMaterialKind::None || pieces(sink, m.weights)) && (!textured || pieces(sink, m.texture));
}

class HashSink final : public Sink {
 public:
  // With stop always false and put always true, a walk into this sink runs to the end.
  bool stop() override { return false; }
  bool put(const std::span<const std::uint8_t> bytes) override {
    hasher.update(bytes);
    return true;
  }
  veva_varu::sha256::Hasher hasher;
};

class BufferSink final : public Sink {
 public:
  BufferSink(veva_varu::BoundedVec<std::uint8_t>& buffer, const qp::Cancellation cancel)
      : buffer_(buffer), cancel_(cancel) {}
  bool stop() override { return cancel_.should_stop(); }
  bool put(const std::span<const std::uint8_t> bytes) override {
    const std::size_t used = buffer_.size();
    // Subtracting from the capacity avoids the overflow that adding the two sizes could cause. It
    // also means the resize below stays within capacity, which is why its result is dropped.
    if (bytes.size() > buffer_.capacity() - used) {
      full = true;
      return false;
    }
    static_cast<void>(buffer_.try_resize(used + bytes.size()));
    std::memcpy(buffer_.data() + used, bytes.data(), bytes.size());
    return true;
  }
  // Tells a walk that ran out of room from one that was cancelled, since walk returns false for
  // both.
  bool full = false;

 private:
  veva_varu::BoundedVec<std::uint8_t>& buffer_;
  const qp::Cancellation cancel_;
};

bool flag_raised(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_acquire); }

void discard(veva_varu::BoundedVec<std::uint8_t>& buffer) {
  // Overwrites the used bytes before dropping them, so a failed or repeated read leaves no old
  // content behind. The size check avoids handing memset a possibly null pointer.
  if (buffer.size() > 0) std::memset(buffer.data(), 0, buffer.size());
  buffer.clear();
}

// (2 origin + (count - 1) spacing) / 2000: the middle of one axis in metres.
float axis_centre(const std::int64_t origin, const std::uint32_t count, const std::int64_t spacing) {
  // Doubling a 64-bit origin can overflow, so the sum is done in 128 bits and clamped before
  // conversion. Origin 1000, count 5 and spacing 500 give 4000 / 2000 = 2 m, the middle of samples
  // from 1000 to 3000 mm. The count must be at least 1, because the subtraction is unsigned.
  const __int128 numerator = __int128{2} * origin + __int128{count - 1} * spacing;
  const __int128 clamped = std::clamp<__int128>(numerator, std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::int64_t>::max());
  return veva_varu::numeric::f64_to_f32(veva_varu::numeric::i64_to_f64(static_cast<std::int64_t>(clamped)) / 2000.0);
}

}  // namespace

std::uint64_t product_size(const qp::BakedTerrainDescriptor& d) {
  const std::uint64_t indices = d.indices ? d.indices->size() : 0;
  // Has to agree with what walk writes. Each vertex takes 10 bytes, a 4-byte height and three
  // 2-byte normal parts, and each index takes 4. For 9 vertices and 24 indices that is 90 + 96 =
  // 186 bytes on top of the header and material.
  return qp::kTerrainHeaderBytes + 10 * d.vertices() + 4 * indices + material_bytes(d.material);
}

std::expected<qp::BakedTerrainGeometry, ResourceError> baked_terrain_geometry(
    const qorv_arena_data::ArenaTerrainProduct& product) {
  const auto& render = product.render;
  qp::BakedTerrainDescriptor d;
  if (render.material) {
    const auto& m = *render.material;
    d.material.weights = share(m.base_color_roughness_rgba8);
    if (m.version == qorv_arena_data::ArenaTerrainMaterial::Version::Version1) {
      d.material.kind = qp::BakedTerrainMaterialKind::Weights;
    } else {
      d.material.kind = qp::BakedTerrainMaterialKind::Textured;
      d.material.texture = share(m.normal_xy_ao_rgb8);
      // A negative spacing would turn into a huge pitch in the unsigned conversion below.
      if (m.detail_sample_spacing_millimeters < 0) return std::unexpected(ResourceError::InvalidData);
      d.material.texel_pitch = static_cast<std::uint64_t>(m.detail_sample_spacing_millimeters);
      d.material.texture_width = m.detail_sample_count_x;
      d.material.texture_height = m.detail_sample_count_z;
    }
  }
  // The copy below writes the whole source into a fixed-size digest, so the lengths must match
  // first. This hash is carried along as data and is not recomputed here.
  if (product.render_sha256.size() != d.digest.size()) return std::unexpected(ResourceError::InvalidData);
  std::copy(product.render_sha256.begin(), product.render_sha256.end(), d.digest.begin());
  d.heights = share(render.heights_millimeters);
  d.normal_x = share(render.normal_x_snorm16);
  d.normal_y = share(render.normal_y_snorm16);
  d.normal_z = share(render.normal_z_snorm16);
  d.indices = share(render.triangle_indices);
  d.origin = {render.domain.origin_x_millimeters, render.domain.origin_z_millimeters};
  d.cell_spacing = render.domain.sample_spacing_millimeters;
  d.columns = render.domain.sample_count_x;
  d.rows = render.domain.sample_count_z;
  d.min_height = product.collision.minimum_height_millimeters;
  d.max_height = product.collision.maximum_height_millimeters;
  auto geometry = qp::BakedTerrainGeometry::try_new(std::move(d));
  if (!geometry) return std::unexpected(ResourceError::InvalidData);
  return std::move(*geometry);
}

std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> Reader::read(
    veva_varu::BoundedVec<std::uint8_t>& buffer, const std::atomic<bool>* cancel) {
  if (cancel == nullptr) return stream(buffer, {});
  // The const_cast only fits the pointer to the callback's void parameter; flag_raised restores
  // const and just loads the flag. The flag must stay alive until the read returns.
  return stream(buffer, {flag_raised, const_cast<std::atomic<bool>*>(cancel)});
}

std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> Reader::stream(
    veva_varu::BoundedVec<std::uint8_t>& buffer, const qp::Cancellation cancel) const {
  const std::uint64_t size = product_size(geometry_.descriptor());
  const auto capacity_error = [&] {
    return qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::Capacity, buffer.capacity(), size};
  };
  // Runs before any check, so the caller's earlier content is gone whatever the outcome.
  discard(buffer);
  if (size > qp::kMaxTerrainBytes) return std::unexpected(capacity_error());
  BufferSink sink(buffer, cancel);
  if (walk(geometry_.descriptor(), sink)) return qorv_host_api::WorkerRead::Found;
  // A partial stream is never left in the buffer. A full buffer is reported as a capacity error
  // carrying the size needed, while cancellation is an ordinary result and not an error.
  discard(buffer);
  if (sink.full) return std::unexpected(capacity_error());
  return qorv_host_api::WorkerRead::Cancelled;
}

std::expected<OwnedTerrainInput, ResourceError> OwnedTerrainInput::prepare(
    const qorv_arena_data::ArenaTerrainProduct& product, qorv_residency::SourceMemoryBudget& budget) {
  const auto& render = product.render;
  std::uint64_t material = 0;
  if (render.material) {
    material = render.material->base_color_roughness_rgba8.size();
    if (render.material->version == qorv_arena_data::ArenaTerrainMaterial::Version::Version2) {
      material += render.material->normal_xy_ao_rgb8.size();
    }
  }
  // Reserved before baked_terrain_geometry copies the arrays, so a product over budget is refused
  // before that memory is used. The terms match the per-vertex, per-index and material sizes in
  // product_size, with slack in addition.
  auto reservation = budget.reserve(material + 10 * std::uint64_t{render.heights_millimeters.size()} +
                                    4 * std::uint64_t{render.triangle_indices.size()} + kReservationSlack);
  if (!reservation) return std::unexpected(reservation.error());
  auto geometry = baked_terrain_geometry(product);
  if (!geometry) return std::unexpected(geometry.error());
  // The same limit that stream applies, checked here so that an oversized product fails at
  // preparation and not at its first read.
  if (product_size(geometry->descriptor()) > qp::kMaxTerrainBytes) return std::unexpected(ResourceError::Budget);
  HashSink hash;
  walk(geometry->descriptor(), hash);
  const veva_varu::sha256::Digest digest = hash.hasher.finish();
  // The name comes from the content hash, so products with identical bytes share one locator.
  auto locator = qp::AssetLocator::try_new("terrain/" + veva_varu::sha256::to_hex(digest) + ".qvbterrain");
  if (!locator) return std::unexpected(ResourceError::InvalidData);
  // The reservation moves into the Reader together with the geometry it accounts for.
  return OwnedTerrainInput{std::make_shared<Reader>(std::move(*geometry), std::move(*reservation)), digest, *locator};
}

std::expected<qorv_residency::ResourceSpec, ResourceError> OwnedTerrainInput::residency_entry(
    const qorv_residency::ResourceId id, const std::uint32_t source_kind) const {
  auto source = qorv_residency::ResourceSource::try_new(source_kind, locator.as_str());
  if (!source) return std::unexpected(ResourceError::InvalidData);
  const qp::BakedTerrainDescriptor& d = reader->geometry().descriptor();
  const std::uint64_t n = d.vertices();
  const std::uint64_t i = d.indices->size();
  const std::uint64_t m = material_bytes(d.material);
  const std::uint64_t detail =
      d.material.kind == qp::BakedTerrainMaterialKind::Textured && d.material.texture ? 4 * d.material.texture->size() : 0;
  qorv_residency::ResourceLimits limits;
  limits.input_bytes = product_size(d);
  // Allows for two copies of the payload plus the expanded data, which is also the device share:
  // 128 bytes per vertex, 4 per index and 4 per texture byte. With 9 vertices, 24 indices and no
  // material that is 372 + 1248 = 1620 bytes before the fixed overhead.
  limits.prepared_bytes = 2 * (10 * n + 4 * i + m) + 128 * n + 4 * i + detail + kPreparedOverhead;
  limits.device_bytes = 128 * n + 4 * i + detail + kDeviceOverhead;
  const qorv_residency::ResourceSpec entry{
      id, *source, digest, qorv_residency::resource_kind::kBakedTerrain, 1, limits, {}};
  return entry;
}

qp::MeshInstance OwnedTerrainInput::mesh(const qp::PresentationId id) const {
  const qp::BakedTerrainDescriptor& d = reader->geometry().descriptor();
  qp::MeshInstance mesh;
  mesh.id = id;
  mesh.locator = locator;
  // Every node of the product is drawn, as a map surface.
  mesh.resources.render_component_mask = ~std::uint64_t{0};
  mesh.material.lod_class = kTerrainRenderClass;
  // Places the mesh at the middle of its bounds. Dividing by 2000 averages the two heights and
  // converts millimetres to metres in one step: 1000 and 5000 give 3 m. Summing as doubles avoids
  // integer overflow.
  mesh.position = {axis_centre(d.origin[0], d.columns, d.cell_spacing),
                   veva_varu::numeric::f64_to_f32(
                       (veva_varu::numeric::i64_to_f64(d.min_height) + veva_varu::numeric::i64_to_f64(d.max_height)) /
                       2000.0),
                   axis_centre(d.origin[1], d.rows, d.cell_spacing)};
  return mesh;
}

}  // namespace qorv_game_presentation::terrain
