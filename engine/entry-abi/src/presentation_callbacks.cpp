/*
 * Copies the presenter's published frame and audio into records supplied by the host, and carries
 * the host's audio queries and playback events back to the presenter. Entry points check their
 * arguments, fetch the published data, encode it and answer with a status code. Lists follow a
 * two-step protocol: if one lacks room, the host gets the required count with kBufferTooSmall and
 * can call again with more storage. The generation written with the data tells the host which
 * publication it came from, and the audio calls require it back to identify a source.
 */
#include "qorv_entry_abi/presentation_callbacks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_status.h"
#include "qorv_entry_abi/presentation_records.h"
#include "qorv_presentation/audio_text.h"
#include "veva_varu/utf8.h"

namespace qorv_entry_abi::presentation_callbacks {
namespace {

namespace r = records;
namespace qp = qorv_presentation;
namespace qa = qorv_presentation::audio;

constexpr std::uint32_t kCountLimit = std::numeric_limits<std::uint32_t>::max();

// Clamps instead of wrapping: 4294967301 becomes 4294967295, where a plain cast would give 5 and
// make a huge count look small.
std::uint32_t saturate(std::uint64_t value) {
  return value > kCountLimit ? kCountLimit : static_cast<std::uint32_t>(value);
}

template <typename R>
R zeroed() {
  R record;
  // Clears padding as well as members, because the finished record is copied whole into the host's
  // memory.
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  return record;
}

template <typename R>
bool aligned_for(const void* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer) % alignof(R) == 0;
}

void copy3(float* out, const qp::Vec3& v) { std::copy(v.begin(), v.end(), out); }
// Written member by member, so that the record's order, with w first, does not depend on how the
// model's quaternion is laid out.
void copy_quaternion(float* out, const qp::Quaternion& q) {
  out[0] = q.w;
  out[1] = q.x;
  out[2] = q.y;
  out[3] = q.z;
}

// Copies a locator's bytes (zero past them) and returns its length.
std::uint32_t copy_locator(char* out, const qp::AssetLocator& locator) {
  // Copies the full fixed field whatever the locator's length, so raw_bytes() must supply at least
  // kLocatorBytes.
  std::memcpy(out, locator.raw_bytes().data(), r::kLocatorBytes);
  return static_cast<std::uint32_t>(locator.size());
}

// A caller's list record checked and, when the items fit, filled in order:
// each item is encoded into a zeroed stack record and copied whole.
template <typename R, typename Encode>
std::uint32_t fill_list(void* buffer, std::uint32_t version, std::uint64_t generation, std::size_t items,
                        Encode encode) {
  if (buffer == nullptr || !bytes::aligned8(buffer)) return status::kInvalidArgument;
  auto* list = static_cast<r::PresentationListV1*>(buffer);
  // The host fills in version and size before the call. On a mismatch its idea of the layout
  // differs from this one, so the call ends before anything is written.
  if (list->version != version || list->size != sizeof(r::PresentationListV1)) return status::kInvalidArgument;
  if (list->data != nullptr && !aligned_for<R>(list->data)) return status::kInvalidArgument;
  // Set before the room test, so that a kBufferTooSmall answer also tells which generation the
  // required count belongs to.
  list->generation = generation;
  const std::uint32_t required = saturate(items);
  // A null data pointer is allowed up to here so that the host can ask for the size first. With 7
  // items and no storage it gets count 0, required 7 and kBufferTooSmall; with no items the same
  // call succeeds.
  if (items > list->capacity || (items > 0 && list->data == nullptr)) {
    list->count = 0;
    list->required = required;
    return status::kBufferTooSmall;
  }
  auto* out = static_cast<std::uint8_t*>(list->data);
  for (std::size_t i = 0; i < items; ++i) {
    // The encoders depend on this zeroed start: they set only the fields that apply to an item and
    // add their flag bits with |=. Reusing one record for several items would carry values from
    // one to the next.
    R record = zeroed<R>();
    encode(i, record);
    std::memcpy(out + i * sizeof(R), &record, sizeof(R));
  }
  list->count = required;
  list->required = required;
  return status::kOk;
}

// An embedded list's verdict: whether `items` fit.
template <typename R>
bool list_usable(const r::EmbeddedList& list) {
  // Tests alignment only. Null passes because the list may be empty or the call a size query;
  // list_fits decides whether null will do.
  return list.data == nullptr || aligned_for<R>(list.data);
}
// With zero items a null pointer and zero capacity still fit.
bool list_fits(const r::EmbeddedList& list, std::size_t items) {
  return items <= list.capacity && (items == 0 || list.data != nullptr);
}
// Makes no checks of its own. The caller must have passed list_usable and list_fits for the list,
// or the copies would run past the host's storage or through a null pointer.
template <typename R, typename Encode>
void fill_embedded(r::EmbeddedList& list, std::size_t items, Encode encode) {
  auto* out = static_cast<std::uint8_t*>(list.data);
  for (std::size_t i = 0; i < items; ++i) {
    R record = zeroed<R>();
    encode(i, record);
    std::memcpy(out + i * sizeof(R), &record, sizeof(R));
  }
  list.count = saturate(items);
  list.required = list.count;
}

// Reads the version from byte 0 and the size from byte 4, so each record type used with it must
// begin with those two words. The size has to match exactly; a larger record is refused as well.
// All failures come back as null, which the callers turn into kInvalidArgument.
template <typename R>
R* checked_record(void* record, std::uint32_t size) {
  if (record == nullptr || !bytes::aligned8(record)) return nullptr;
  auto* header = static_cast<R*>(record);
  if (bytes::load_u32(record, 0) != r::kVersion || bytes::load_u32(record, 4) != size) return nullptr;
  return header;
}

std::uint32_t paint_kind(qp::UiPaintKind kind) {
  switch (kind) {
    case qp::UiPaintKind::Rectangle: return r::paint_kind::kRectangle;
    case qp::UiPaintKind::Text: return r::paint_kind::kText;
    case qp::UiPaintKind::TextPrewarm: return r::paint_kind::kTextPrewarm;
    case qp::UiPaintKind::Image: return r::paint_kind::kImage;
    case qp::UiPaintKind::Line: return r::paint_kind::kLine;
    // Covers ImagePrewarm and also any value outside the enumerators, so a newly added kind needs
    // its own case here and in encode_paint.
    default: return r::paint_kind::kImagePrewarm;
  }
}

void encode_paint(const qp::UiPaintCommand& c, r::PaintCommandRecord& out) {
  const qp::UiPaintGeometry& g = c.geometry;
  out.identity = g.key;
  out.kind = paint_kind(c.kind);
  out.rect[0] = g.bounds.x;
  out.rect[1] = g.bounds.y;
  out.rect[2] = g.bounds.width;
  out.rect[3] = g.bounds.height;
  out.clip[0] = g.clip.x;
  out.clip[1] = g.clip.y;
  out.clip[2] = g.clip.width;
  out.clip[3] = g.clip.height;
  out.colour = g.colour;
  out.opacity = g.opacity;
  // The two generic parameters change meaning with the kind. A rectangle reads both as floats, for
  // radius and border width; an image reads the first as a float radius and the second as an
  // integer reference; text and the prewarm kinds use the first as an integer reference. Fields
  // that a kind does not set stay zero from the cleared record.
  switch (c.kind) {
    case qp::UiPaintKind::Rectangle:
      out.radius = c.parameter_0_f32();
      out.borderWidth = c.parameter_1_f32();
      break;
    case qp::UiPaintKind::Text:
    case qp::UiPaintKind::TextPrewarm:
    case qp::UiPaintKind::ImagePrewarm:
      out.reference = saturate(c.parameter_0);
      break;
    case qp::UiPaintKind::Image:
      out.radius = c.parameter_0_f32();
      out.reference = saturate(c.parameter_1);
      // The payload is copied whole, so it must not hold more values than imageRect.
      std::copy(c.payload.begin(), c.payload.end(), out.imageRect);
      break;
    case qp::UiPaintKind::Line:
      out.radius = c.parameter_0_f32();
      break;
  }
}

void encode_text(const qp::UiTextContent& t, r::TextRecord& out) {
  // The length is clamped to the field while the buffer is copied at its full fixed size. A stored
  // length above kTextBytes therefore cannot lead the host past the end of out.text. The family
  // name below is handled the same way.
  out.textLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.length, r::kTextBytes));
  std::memcpy(out.text, t.text.data(), r::kTextBytes);
  const qp::UiTextStyle& s = t.style;
  out.familyLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.font_family_length, r::kFamilyBytes));
  std::memcpy(out.family, s.font_family.data(), r::kFamilyBytes);
  out.fontSize = s.font_size;
  out.lineHeight = s.line_height;
  out.letterSpacing = s.letter_spacing;
  out.weight = s.weight;
  out.italic = s.italic;
  out.alignment = s.alignment;
  out.lineLimit = s.max_lines;
  out.overflow = s.overflow;
}

// Null stands for both a missing presenter and a presenter with nothing published. The entry
// points test the presenter themselves first, so they can answer kInvalidArgument for the one and
// kApplicationError for the other.
const qp::PresentationFrame* published(const ProductPresentation* presenter) {
  return presenter == nullptr ? nullptr : presenter->published_presentation();
}

// The frame keeps the kind as a raw byte. Any value other than point, spot or directional is sent
// as ambient.
std::uint32_t light_kind(std::uint8_t kind) {
  switch (static_cast<qp::LightKind>(kind)) {
    case qp::LightKind::Point: return r::light_kind::kPoint;
    case qp::LightKind::Spot: return r::light_kind::kSpot;
    case qp::LightKind::Directional: return r::light_kind::kDirectional;
    default: return r::light_kind::kAmbient;
  }
}

void encode_material(const qp::MeshInstance& m, r::MaterialRecord& out) {
  namespace mf = r::material_flag;
  const qp::MeshMaterialChannels& c = m.material;
  out.identity = m.id;
  out.lodClass = c.lod_class;
  out.opacity = m.opacity;
  // Every optional channel sets a flag bit along with its values. The host has to read the flags,
  // since an absent channel and one whose values are all zero leave the same numbers in the
  // record.
  if (c.surface_treatment) {
    const qp::SurfaceTreatment& s = *c.surface_treatment;
    out.flags |= mf::kSurfaceTreatment;
    // Seven values share one array: strength at 0, the weights from 1, the parameter at 5 and the
    // mode at 6. That leaves room for four weights; a fifth would be overwritten by the parameter.
    out.surfaceTreatment[0] = s.strength;
    std::copy(s.weights.begin(), s.weights.end(), out.surfaceTreatment + 1);
    out.surfaceTreatment[5] = s.parameter;
    out.surfaceTreatment[6] = s.mode_selector;
  }
  if (c.procedural_material) {
    out.flags |= mf::kProceduralMaterial;
    std::copy(c.procedural_material->begin(), c.procedural_material->end(), out.proceduralMaterial);
  }
  if (c.procedural_terrain) {
    out.flags |= mf::kProceduralTerrain;
    std::copy(c.procedural_terrain->begin(), c.procedural_terrain->end(), out.proceduralTerrain);
  }
  if (c.debug_colour) {
    out.flags |= mf::kDebugColour;
    std::copy(c.debug_colour->begin(), c.debug_colour->end(), out.debugColour);
  }
  // The three blocks share out.effect, so one at most is sent: the first takes precedence over the
  // second, and the second over the third. Only the first has a kind of its own; for the others
  // effectKind stays zero and the flag tells the host how to read the values.
  if (c.effect_block_1) {
    out.flags |= mf::kEffectBlock1;
    out.effectKind = c.effect_block_1->kind;
    std::copy(c.effect_block_1->values.begin(), c.effect_block_1->values.end(), out.effect);
  } else if (c.effect_block_2) {
    out.flags |= mf::kEffectBlock2;
    std::copy(c.effect_block_2->values.begin(), c.effect_block_2->values.end(), out.effect);
  } else if (c.effect_block_3) {
    out.flags |= mf::kEffectBlock3;
    std::copy(c.effect_block_3->values.begin(), c.effect_block_3->values.end(), out.effect);
  }
  // Dither and morph get only a flag bit here. Their values come from mesh_lod_dither and
  // mesh_morph, which go through the same meshes in the same order.
  if (c.dither_mode != qp::kNoLodDither) out.flags |= mf::kDither;
  if (m.morph != 0) out.flags |= mf::kMorph;
}

void encode_resources(const qp::MeshInstance& m, r::MeshResourceRecord& out) {
  namespace rf = r::resource_flag;
  const qp::MeshResourceSet& s = m.resources;
  out.identity = m.id;
  out.componentMask = s.render_component_mask;
  if (s.fallback) {
    out.flags |= rf::kFallback;
    out.fallbackLength = copy_locator(out.fallback, *s.fallback);
    // When the fallback has no scale, fallbackScale stays at zero, and no flag bit marks that
    // case.
    if (s.fallback_scale) copy3(out.fallbackScale, *s.fallback_scale);
  }
  // The two levels travel as a pair: a mesh that has only one of them is sent with neither locator
  // and without the flag.
  if (s.reduced && s.coarse) {
    out.flags |= rf::kLevels;
    out.reducedLength = copy_locator(out.reduced, *s.reduced);
    out.coarseLength = copy_locator(out.coarse, *s.coarse);
  }
  if (s.attachment) {
    out.flags |= rf::kAttachment;
    out.parent = s.attachment->parent;
    out.slot = s.attachment->slot;
    copy3(out.translation, s.attachment->offset);
    copy_quaternion(out.rotation, s.attachment->rotation);
  }
  // Marks residency only; the handle itself is delivered by mesh_residency.
  if (s.is_resident()) out.flags |= rf::kResident;
}

// The resident handle of a mesh: identity, slot and generation in the
// resource set's three words; none for a mesh drawn from its assets.
r::ResidentHandle resident_handle(const qp::MeshResourceSet& s) {
  if (!s.is_resident()) return {};
  return {s.resident[0], saturate(s.resident[1]), saturate(s.resident[2])};
}

// The dither state: the model's two dither directions (modes 0 and 1) as 1
// and 2; any other mode but "none" dithers in the second direction.
std::uint32_t dither_state(std::uint8_t mode) {
  if (mode == qp::kNoLodDither) return 0;
  return mode == 0 ? 1 : 2;
}

void encode_emitter(const qp::ParticleEmitter& e, r::ParticleEmitterRecord& out) {
  const qp::ParticleEmitterConfig& c = e.config;
  out.identity = e.id;
  out.computeLength = copy_locator(out.compute, c.compute_shader);
  out.vertexLength = copy_locator(out.vertex, c.vertex_shader);
  out.fragmentLength = copy_locator(out.fragment, c.fragment_shader);
  // Without a texture the length stays zero, which is how the host can tell, since this record
  // sets no flag for it.
  if (c.texture) out.textureLength = copy_locator(out.texture, *c.texture);
  copy3(out.position, e.position);
  copy_quaternion(out.rotation, e.rotation);
  copy3(out.scale, e.scale);
  // The configured counts are signed. A negative one becomes 0, where a plain cast would turn -1
  // into 4294967295.
  out.capacity = static_cast<std::uint32_t>(std::max(c.count_limit, 0));
  out.secondCount = static_cast<std::uint32_t>(std::max(c.count, 0));
  // The 64-bit flags are split with the low word first: 0x0000000100000002 gives styles[0] = 2 and
  // styles[1] = 1.
  out.styles[0] = static_cast<std::uint32_t>(c.style_flags & 0xFFFF'FFFFu);
  out.styles[1] = static_cast<std::uint32_t>(c.style_flags >> 32);
  out.controlMask = saturate(e.control_mask);
  // The record has room for a fixed number of frames, so a longer program is cut to its first
  // kThrusterFrames entries. The count written is the number of frames filled in below.
  const std::size_t frames = std::min<std::size_t>(e.program.size(), r::kThrusterFrames);
  out.thrusterFrameCount = static_cast<std::uint32_t>(frames);
  out.stateValues[0] = e.intensity;
  out.stateValues[1] = e.opacity;
  out.stateWords[0] = e.states[0];
  out.stateWords[1] = e.states[1];
  out.lifetime = c.lifetime;
  out.spawnRate = c.spawn_rate;
  copy3(out.acceleration, c.acceleration);
  copy3(out.spawnMin, c.spawn_min);
  copy3(out.spawnMax, c.spawn_max);
  copy3(out.velocityMin, c.velocity_min);
  copy3(out.velocityMax, c.velocity_max);
  for (std::size_t i = 0; i < frames; ++i) {
    const qp::ParticleProgramFrame& f = e.program[i];
    r::ThrusterFrameRecord& t = out.frames[i];
    copy3(t.origin, f.origin);
    // The model's duration travels under the host's name plumeExtent; the value is passed on
    // unchanged.
    t.plumeExtent = f.duration;
    copy3(t.direction, f.direction);
    t.controlBits = f.control_bits;
    t.secondValue = f.second_value;
  }
}

void encode_terrain(const qp::BakedTerrainInstance& t, r::BakedTerrainRecord& out) {
  out.identity = t.id;
  out.visible = t.visible;
  // A terrain without geometry is still listed, with its identity and visibility; its counts and
  // pointers keep their zero values.
  if (!t.geometry) return;
  const qp::BakedTerrainDescriptor& d = t.geometry->descriptor();
  out.sourceKind = static_cast<std::uint32_t>(d.material.kind);
  // The copy is as long as the model's digest, so out.digest must be at least that large.
  std::memcpy(out.digest, d.digest.data(), d.digest.size());
  out.origin[0] = d.origin[0];
  out.origin[1] = d.origin[1];
  out.cellSpacing = d.cell_spacing;
  out.columns = d.columns;
  out.rows = d.rows;
  out.minHeight = d.min_height;
  out.maxHeight = d.max_height;
  // The arrays are not copied. The host gets pointers into the geometry's own storage, which are
  // good only while that geometry is alive, and null for an array the descriptor lacks.
  out.heights = d.heights ? d.heights->data() : nullptr;
  out.normalX = d.normal_x ? d.normal_x->data() : nullptr;
  out.normalY = d.normal_y ? d.normal_y->data() : nullptr;
  out.normalZ = d.normal_z ? d.normal_z->data() : nullptr;
  out.indices = d.indices ? d.indices->data() : nullptr;
  // Weights are sent for every material kind except None, while the detail texture below is tied
  // to Textured. Both lengths count elements as the containers do, not bytes.
  if (d.material.kind != qp::BakedTerrainMaterialKind::None && d.material.weights) {
    out.source = d.material.weights->data();
    out.sourceLength = saturate(d.material.weights->size());
  }
  if (d.material.kind == qp::BakedTerrainMaterialKind::Textured && d.material.texture) {
    out.detailSpacing = d.material.texel_pitch;
    out.detailDimensions[0] = d.material.texture_width;
    out.detailDimensions[1] = d.material.texture_height;
    out.detail = d.material.texture->data();
    out.detailLength = saturate(d.material.texture->size());
  }
  out.vertexCount = saturate(d.vertices());
  // Each cell takes six indices, enough for two triangles, so 100 cells report 600.
  out.indexCount = saturate(d.cells() * 6);
}

void encode_panel(const qp::WorldUiPanel& p, r::WorldUiPanelRecord& out) {
  out.identity = p.id;
  copy3(out.position, p.position);
  copy3(out.right, p.right);
  copy3(out.up, p.up);
  out.worldWidth = p.world_width;
  out.worldHeight = p.world_height;
  // The canvas size is unsigned in the model and signed in the record. Clamping at 2147483647
  // keeps a larger value from arriving as a negative one.
  out.canvasWidth = static_cast<std::int32_t>(std::min<std::uint32_t>(p.canvas_width, 0x7FFF'FFFFu));
  out.canvasHeight = static_cast<std::int32_t>(std::min<std::uint32_t>(p.canvas_height, 0x7FFF'FFFFu));
  out.firstCommand = saturate(p.first_command);
  out.commandCount = saturate(p.command_count);
}

void encode_audio_source(const qa::AudioSource& s, r::AudioSourceRecord& out) {
  out.identifier = s.id;
  out.instance = s.generation;
  const std::string_view locator = s.asset.as_str();
  // A locator that fills the field has no terminating zero, so readers must go by locatorLength.
  out.locatorLength = static_cast<std::uint32_t>(std::min<std::size_t>(locator.size(), r::kAudioLocatorBytes));
  std::copy_n(locator.data(), out.locatorLength, out.locator);
  out.flags[0] = s.state_flag;
  out.flags[1] = s.looping;
  out.relative = s.relative;
  out.gain = s.gain;
  out.pitch = s.pitch;
  // Zeros are valid coordinates, so a separate word says whether a position was given; the range
  // further down has one as well.
  if (s.position) {
    out.positionPresent = 1;
    std::copy(s.position->begin(), s.position->end(), out.position);
  }
  if (s.attenuation) {
    out.rangePresent = 1;
    out.range[0] = s.attenuation->min_distance;
    out.range[1] = s.attenuation->max_distance;
    out.rolloff = s.attenuation->rolloff;
  }
}

// The source a host record names: same generation, identifier, instance
// value and locator bytes; null otherwise.
const qa::AudioSource* find_source(const qa::AudioFrame& frame, std::uint64_t generation, std::uint64_t identifier,
                                   std::uint64_t instance, const char* locator, std::uint32_t length) {
  // A record made from another publication is refused at once, even if the same source still
  // exists in the current one.
  if (generation != frame.generation()) return nullptr;
  const auto& sources = frame.sources();
  const auto* begin = sources.data();
  const auto* end = begin + sources.size();
  // The binary search needs the sources in ascending id order; in an unsorted frame, sources that
  // exist could be reported as missing.
  const auto* found = std::lower_bound(begin, end, identifier,
                                       [](const qa::AudioSource& s, std::uint64_t id) { return s.id < id; });
  // The instance is the source's own generation, as encode_audio_source wrote it, and is separate
  // from the frame's. It tells two sources apart that used the same id at different times.
  if (found == end || found->id != identifier || found->generation != instance) return nullptr;
  if (found->asset.as_str() != std::string_view(locator, length)) return nullptr;
  return found;
}

}  // namespace

// Delivers the main record with its four embedded lists as a unit. Alignment is checked for all
// four before anything is written, and room for all four before any item is copied, so the host
// gets either every list or none.
std::uint32_t frame(const ProductPresentation* presenter, void* record) {
  auto* out = checked_record<r::PresentationFrameRecordV1>(record, sizeof(r::PresentationFrameRecordV1));
  if (out == nullptr || presenter == nullptr) return status::kInvalidArgument;
  if (!list_usable<r::MeshRecord>(out->meshes) || !list_usable<r::PaintCommandRecord>(out->paints) ||
      !list_usable<r::TextRecord>(out->texts) || !list_usable<r::InlineLabelRecord>(out->images)) {
    return status::kInvalidArgument;
  }
  const qp::PresentationFrame* f = published(presenter);
  if (f == nullptr) return status::kApplicationError;
  const auto& meshes = f->meshes;
  const auto& paints = f->ui.commands();
  const auto& texts = f->ui.texts();
  const auto& images = f->ui.images();
  // Written ahead of the room test, because the frame may have been replaced by the time the host
  // calls again; the required counts hold for this generation only.
  out->generation = f->generation;
  // One short list fails the whole call. With room for 10 meshes and 2 texts against 4 meshes and
  // 3 texts, all counts become 0 while the required fields read 4 and 3, so the host can resize
  // everything after a single answer.
  if (!list_fits(out->meshes, meshes.size()) || !list_fits(out->paints, paints.size()) ||
      !list_fits(out->texts, texts.size()) || !list_fits(out->images, images.size())) {
    const std::size_t counts[] = {meshes.size(), paints.size(), texts.size(), images.size()};
    r::EmbeddedList* lists[] = {&out->meshes, &out->paints, &out->texts, &out->images};
    for (std::size_t i = 0; i < 4; ++i) {
      lists[i]->count = 0;
      lists[i]->required = saturate(counts[i]);
    }
    return status::kBufferTooSmall;
  }
  out->canvasWidth = f->viewport_width;
  out->canvasHeight = f->viewport_height;
  out->sceneOpacity = f->scene_opacity;
  out->cameraPresent = f->camera ? 1 : 0;
  // The record also holds the host's list pointers and capacities, so it cannot be cleared as a
  // whole. The camera fields are reset one by one, or a frame without a camera would keep the
  // values of an earlier call.
  std::fill(out->eye, out->eye + 3, 0.0f);
  std::fill(out->target, out->target + 3, 0.0f);
  out->verticalFovDegrees = 0.0f;
  if (f->camera) {
    copy3(out->eye, f->camera->eye);
    copy3(out->target, f->camera->target);
    out->verticalFovDegrees = f->camera->vertical_fov_degrees;
  }
  fill_embedded<r::MeshRecord>(out->meshes, meshes.size(), [&](std::size_t i, r::MeshRecord& m) {
    const qp::MeshInstance& mesh = meshes[i];
    m.identity = mesh.id;
    m.locatorLength = copy_locator(m.locator, mesh.locator);
    m.visible = mesh.visible;
    copy3(m.position, mesh.position);
    copy_quaternion(m.rotation, mesh.rotation);
    copy3(m.scale, mesh.scale);
    copy3(m.velocity, mesh.velocity);
    m.colour = mesh.colour;
  });
  fill_embedded<r::PaintCommandRecord>(out->paints, paints.size(),
                                       [&](std::size_t i, r::PaintCommandRecord& p) { encode_paint(paints[i], p); });
  fill_embedded<r::TextRecord>(out->texts, texts.size(),
                               [&](std::size_t i, r::TextRecord& t) { encode_text(texts[i], t); });
  fill_embedded<r::InlineLabelRecord>(out->images, images.size(), [&](std::size_t i, r::InlineLabelRecord& l) {
    l.length = copy_locator(l.bytes, images[i].locator);
  });
  return status::kOk;
}

// A small record of the published frame: zeroed, stamped with the frame's
// generation, then filled.
template <typename R, typename Fill>
std::uint32_t frame_record(const ProductPresentation* presenter, void* record, Fill fill) {
  // Suits only records without embedded lists: the assignment of a fresh R below would wipe the
  // pointers and capacities that the host had put into them.
  auto* out = checked_record<R>(record, sizeof(R));
  if (out == nullptr || presenter == nullptr) return status::kInvalidArgument;
  const qp::PresentationFrame* f = published(presenter);
  if (f == nullptr) return status::kApplicationError;
  *out = R{};
  out->generation = f->generation;
  fill(*f, *out);
  return status::kOk;
}

// A frame without a camera is not an error. The call returns kOk and leaves present unset, so the
// host must read that field before it uses the planes.
std::uint32_t camera_clip(const ProductPresentation* presenter, void* record) {
  return frame_record<r::CameraClipRecordV1>(presenter, record, [](const qp::PresentationFrame& f, auto& out) {
    if (!f.camera) return;
    out.present = 1;
    out.nearPlane = f.camera->near;
    out.farPlane = f.camera->far;
  });
}

std::uint32_t camera_projection(const ProductPresentation* presenter, void* record) {
  return frame_record<r::CameraProjectionRecordV1>(presenter, record, [](const qp::PresentationFrame& f, auto& out) {
    if (!f.camera) return;
    out.present = 1;
    out.offset = f.camera->projection_offset;
  });
}

std::uint32_t camera_up(const ProductPresentation* presenter, void* record) {
  return frame_record<r::CameraUpRecordV1>(presenter, record, [](const qp::PresentationFrame& f, auto& out) {
    // An up vector is optional even when there is a camera, so present in this record can differ
    // from the one in the clip and projection records.
    if (!f.camera || !f.camera->up) return;
    out.present = 1;
    copy3(out.up, *f.camera->up);
  });
}

std::uint32_t world_ui(const ProductPresentation* presenter, void* record) {
  auto* out = checked_record<r::WorldUiRecordV1>(record, sizeof(r::WorldUiRecordV1));
  if (out == nullptr || presenter == nullptr) return status::kInvalidArgument;
  if (!list_usable<r::WorldUiPanelRecord>(out->panels) || !list_usable<r::PaintCommandRecord>(out->paints) ||
      !list_usable<r::TextRecord>(out->texts)) {
    return status::kInvalidArgument;
  }
  const qp::PresentationFrame* f = published(presenter);
  if (f == nullptr) return status::kApplicationError;
  out->generation = f->generation;
  // A frame without world UI counts as three empty lists. These fit any storage, so the room test
  // passes and the call goes on to the branch that clears the lists and returns kOk.
  const std::size_t panels = f->world_ui ? f->world_ui->panels.size() : 0;
  const std::size_t paints = f->world_ui ? f->world_ui->ui.commands().size() : 0;
  const std::size_t texts = f->world_ui ? f->world_ui->ui.texts().size() : 0;
  if (!list_fits(out->panels, panels) || !list_fits(out->paints, paints) || !list_fits(out->texts, texts)) {
    const std::size_t counts[] = {panels, paints, texts};
    r::EmbeddedList* lists[] = {&out->panels, &out->paints, &out->texts};
    for (std::size_t i = 0; i < 3; ++i) {
      lists[i]->count = 0;
      lists[i]->required = saturate(counts[i]);
    }
    return status::kBufferTooSmall;
  }
  if (!f->world_ui) {
    // The record belongs to the host and may still hold counts from an earlier frame, so they are
    // set to zero explicitly.
    for (r::EmbeddedList* list : {&out->panels, &out->paints, &out->texts}) list->count = list->required = 0;
    return status::kOk;
  }
  const qp::WorldUiFrame& w = *f->world_ui;
  fill_embedded<r::WorldUiPanelRecord>(out->panels, panels,
                                       [&](std::size_t i, r::WorldUiPanelRecord& p) { encode_panel(w.panels[i], p); });
  fill_embedded<r::PaintCommandRecord>(
      out->paints, paints, [&](std::size_t i, r::PaintCommandRecord& p) { encode_paint(w.ui.commands()[i], p); });
  fill_embedded<r::TextRecord>(out->texts, texts,
                               [&](std::size_t i, r::TextRecord& t) { encode_text(w.ui.texts()[i], t); });
  return status::kOk;
}

std::uint32_t shadow_focus(const ProductPresentation* presenter, void* record) {
  return frame_record<r::ShadowFocusRecordV1>(presenter, record, [](const qp::PresentationFrame& f, auto& out) {
    if (!f.shadow_focus) return;
    out.present = 1;
    copy3(out.centre, f.shadow_focus->centre);
    out.radius = f.shadow_focus->radius;
  });
}

// In this and the other list callbacks the buffer is checked last, inside fill_list. With nothing
// published the answer is therefore kApplicationError even for a bad buffer, while frame and
// world_ui check their record first.
std::uint32_t lights(const ProductPresentation* presenter, void* buffer) {
  if (presenter == nullptr) return status::kInvalidArgument;
  const qp::PresentationFrame* f = published(presenter);
  if (f == nullptr) return status::kApplicationError;
  return fill_list<r::LightRecord>(buffer, r::kVersion, f->generation, f->lights.size(),
                                   [&](std::size_t i, r::LightRecord& out) {
                                     const qp::SceneLight& l = f->lights[i];
                                     out.identity = l.id;
                                     out.kind = light_kind(l.kind);
                                     out.variantWord = l.variant_word;
                                     copy3(out.colour, l.colour);
                                     out.intensity = l.intensity;
                                     copy3(out.position, l.position);
                                     out.range = l.range;
                                     copy3(out.direction, l.direction);
                                     out.cone = l.cone;
                                   });
}

// Gives one record per mesh in the order in which frame lists them, including meshes without extra
// channels. The host can join the two by identity, or by index as long as both carry the same
// generation. The other per-mesh lists below work the same way.
std::uint32_t materials(const ProductPresentation* presenter, void* buffer) {
  if (presenter == nullptr) return status::kInvalidArgument;
  const qp::PresentationFrame* f = published(presenter);
  if (f == nullptr) return status::kApplicationError;
  return fill_list<r::MaterialRecord>(buffer, r::kVersion, f->generation, f->meshes.size(),
                                      [&](std::size_t i, r::MaterialRecord& out) { encode_material(f->meshes[i], out); });
}

std::uint32_t resources(const ProductPresentation* presenter, void* buffer) {
  if (presenter == nullptr) return status::kInvalidArgument;
  const qp::PresentationFrame* f = published(presenter);
  if (f == nullptr) return status::kApplicationError;
  return fill_list<r::MeshResourceRecord>(
      buffer, r::kVersion, f->generation, f->meshes.size(),
      [&](std::size_t i, r::MeshResourceRecord& out) { encode_resources(f->meshes[i], out); });
}

std::uint32_t particles(const ProductPresentation* presenter, void* buffer) {
  if (presenter == nullptr) return status::kInvalidArgument;
  const qp::PresentationFrame* f = published(presenter);
  if (f == nullptr) return status::kApplicationError;
  return fill_list<r::ParticleEmitterRecord>(
      buffer, r::kVersion, f->generation, f->particle_emitters.size(),
      [&](std::size_t i, r::ParticleEmitterRecord& out) { encode_emitter(f->particle_emitters[i], out); });
}

std::uint32_t terrain(const ProductPresentation* presenter, void* buffer) {
  if (presenter == nullptr) return status::kInvalidArgument;
  const qp::PresentationFrame* f = published(presenter);
  if (f == nullptr) return status::kApplicationError;
  return fill_list<r::BakedTerrainRecord>(
      buffer, r::kVersion, f->generation, f->baked_terrain.size(),
      [&](std::size_t i, r::BakedTerrainRecord& out) { encode_terrain(f->baked_terrain[i], out); });
}

// This list has its own version number, kMeshResidencyVersion. A host that stamps it with the
// version used for the other lists is refused whenever the two numbers differ.
std::uint32_t mesh_residency(const ProductPresentation* presenter, void* buffer) {
  if (presenter == nullptr) return status::kInvalidArgument;
  const qp::PresentationFrame* f = published(presenter);
  if (f == nullptr) return status::kApplicationError;
  return fill_list<r::MeshResidencyRecord>(buffer, r::kMeshResidencyVersion, f->generation, f->meshes.size(),
                                           [&](std::size_t i, r::MeshResidencyRecord& out) {
                                             out.identity = f->meshes[i].id;
                                             out.full = resident_handle(f->meshes[i].resources);
                                           });
}

std::uint32_t mesh_lod_dither(const ProductPresentation* presenter, void* buffer) {
  if (presenter == nullptr) return status::kInvalidArgument;
  const qp::PresentationFrame* f = published(presenter);
  if (f == nullptr) return status::kApplicationError;
  return fill_list<r::LodDitherRecord>(buffer, r::kVersion, f->generation, f->meshes.size(),
                                       [&](std::size_t i, r::LodDitherRecord& out) {
                                         out.identity = f->meshes[i].id;
                                         const qp::MeshMaterialChannels& material = f->meshes[i].material;
                                         out.state = dither_state(material.dither_mode);
                                         // A mesh that does not dither may still carry a
                                         // threshold; it is replaced by zero so that state and
                                         // fade agree.
                                         out.fade = out.state != 0 ? material.dither_threshold : 0.0f;
                                       });
}

std::uint32_t mesh_morph(const ProductPresentation* presenter, void* buffer) {
  if (presenter == nullptr) return status::kInvalidArgument;
  const qp::PresentationFrame* f = published(presenter);
  if (f == nullptr) return status::kApplicationError;
  return fill_list<r::MeshMorphRecord>(buffer, r::kVersion, f->generation, f->meshes.size(),
                                       [&](std::size_t i, r::MeshMorphRecord& out) {
                                         out.identity = f->meshes[i].id;
                                         out.target = f->meshes[i].morph;
                                         // A target of 0 means no morph, the same test
                                         // encode_material uses for its flag, and the weight is
                                         // then sent as zero whatever the mesh holds.
                                         out.weight = f->meshes[i].morph != 0 ? f->meshes[i].morph_weight : 0.0f;
                                       });
}

// Audio is taken from published_audio and not from the presentation frame, and it has its own
// generation. audio_playback and audio_residency expect that number back, along with the
// identifier, instance and locator sent here.
std::uint32_t audio(const ProductPresentation* presenter, void* buffer) {
  if (presenter == nullptr) return status::kInvalidArgument;
  const qa::AudioFrame* a = presenter->published_audio();
  if (a == nullptr) return status::kApplicationError;
  return fill_list<r::AudioSourceRecord>(
      buffer, r::kVersion, a->generation(), a->sources().size(),
      [&](std::size_t i, r::AudioSourceRecord& out) { encode_audio_source(a->sources()[i], out); });
}

std::uint32_t audio_profile(ProductPresentation* presenter, void* record) {
  auto* out = checked_record<r::AudioProfileRecord>(record, sizeof(r::AudioProfileRecord));
  // The record goes both ways: the host supplies the locator and gets the profile in the same
  // memory. The length is the host's own number, so it has to be bounded before a view over the
  // fixed field is built.
  if (out == nullptr || out->locatorLength > r::kAudioLocatorBytes || presenter == nullptr) {
    return status::kInvalidArgument;
  }
  const std::string_view locator(out->locator, out->locatorLength);
  // Both checks come before the presenter is asked, so it receives only valid UTF-8 that
  // AudioAssetLocator accepts.
  if (!veva_varu::utf8::is_valid(locator) || !qa::AudioAssetLocator::try_new(locator)) return status::kInvalidArgument;
  const std::optional<AudioProfile> profile = presenter->audio_profile(locator);
  if (!profile) return status::kInvalidArgument;
  // The finite test is needed as well as the bounds, because a NaN compares false with both and
  // would pass. Levels of exactly 0 and 10 are accepted.
  if (!std::isfinite(profile->level) || profile->level < 0.0f || profile->level > 10.0f) {
    return status::kInvalidArgument;
  }
  // The last check before the first write: a refused profile leaves the host's record as it was.
  if (profile->tag.size() > sizeof out->tag) return status::kInvalidArgument;
  // Flags are reduced to 0 or 1, so a presenter value of 4 arrives as 1.
  for (std::size_t i = 0; i < 3; ++i) out->flags[i] = profile->flags[i] != 0 ? 1 : 0;
  out->level = profile->level;
  out->tagLength = static_cast<std::uint32_t>(profile->tag.size());
  // Clearing the whole field first keeps the tail of a longer, earlier tag from showing behind a
  // shorter one. A tag that fills the field has no terminating zero, so the host must use
  // tagLength.
  std::memset(out->tag, 0, sizeof out->tag);
  std::copy_n(profile->tag.data(), profile->tag.size(), out->tag);
  return status::kOk;
}

// Tells the presenter what became of a source on the host's side. The record is only read here;
// the status is the whole answer.
std::uint32_t audio_playback(ProductPresentation* presenter, void* record) {
  auto* in = checked_record<r::AudioPlaybackRecord>(record, sizeof(r::AudioPlaybackRecord));
  if (in == nullptr || in->identifier == 0 || in->locatorLength == 0 || in->locatorLength > r::kAudioLocatorBytes ||
      presenter == nullptr) {
    return status::kInvalidArgument;
  }
  const std::optional<std::uint32_t> state = playback_state(in->event);
  if (!state) return status::kInvalidArgument;
  const qa::AudioFrame* a = presenter->published_audio();
  // With no audio published the record can name no source, so the answer is kInvalidArgument,
  // where audio itself gives kApplicationError.
  if (a == nullptr) return status::kInvalidArgument;
  const qa::AudioSource* source =
      find_source(*a, in->generation, in->identifier, in->instance, in->locator, in->locatorLength);
  if (source == nullptr) return status::kInvalidArgument;
  // The presenter is given the entry from its own published frame, not the host's copy of the
  // fields.
  presenter->audio_playback(*source, *state);
  return status::kOk;
}

// Reports a source's residency as state 1, 2 or 3. State 3 means resident and comes with
// identifier, slot and generation; 2 is the fallback when an answer cannot be honoured; 1 is also
// what a busy resource turns into. When a table is given, the call goes further and hands over the
// resources through out.
std::uint32_t audio_residency(ProductPresentation* presenter, RawProductHost* host, void* record, const void* table,
                              void** out) {
  // Cleared before the remaining checks, so that every later return, errors included, leaves the
  // host with null and not with an old pointer. Only the alignment test has to come first, as the
  // write depends on it.
  if (out != nullptr) {
    if (!bytes::aligned8(out)) return status::kInvalidArgument;
    *out = nullptr;
  }
  // The table and out belong together. With both null the call only reports the state; with just
  // one of them it is refused.
  if (record == nullptr || !bytes::aligned8(record) || (table != nullptr && !bytes::aligned8(table)) ||
      (table == nullptr) != (out == nullptr)) {
    return status::kInvalidArgument;
  }
  auto* in = checked_record<r::AudioResidencyRecord>(record, sizeof(r::AudioResidencyRecord));
  if (in == nullptr || in->locatorLength == 0 || in->locatorLength > r::kAudioLocatorBytes || in->identifier == 0 ||
      presenter == nullptr) {
    return status::kInvalidArgument;
  }
  const qa::AudioFrame* a = presenter->published_audio();
  const qa::AudioSource* source =
      a == nullptr ? nullptr
                   : find_source(*a, in->generation, in->identifier, in->instance, in->locator, in->locatorLength);
  if (source == nullptr) return status::kInvalidArgument;
  AudioResidency answer = presenter->audio_residency(*source);
  // A resident answer needs a non-zero identifier and generation, or it is lowered to 2. A slot of
  // 0 is accepted.
  if (answer.state == 3 && (answer.identifier == 0 || answer.generation == 0)) answer.state = 2;
  // Values the host does not expect, such as 0 or 7, are also reported as 2.
  if (answer.state < 1 || answer.state > 3) answer.state = 2;
  if (answer.state == 3 && table != nullptr) {
    // The host takes the resident sound now: its resources come from the
    // residency lease through the host's table.
    namespace at = residency::resident_audio_table;
    // Version and size are compared before any function is loaded, because the offset
    // kAllocationBytes has a meaning only in a table of this exact layout.
    const bool table_known = bytes::load_u32(table, 0) == at::kVersion && bytes::load_u32(table, 4) == at::kSize;
    const auto allocation_bytes =
        table_known ? bytes::load_function<residency::resident_render_table::AllocationBytesFunction>(
                          table, at::kAllocationBytes)
                    : nullptr;
    // Without a host or a usable function nothing can be handed over. The state drops to 2 and
    // *out stays null, but the call itself still succeeds.
    if (host == nullptr || allocation_bytes == nullptr) {
      answer.state = 2;
    } else {
      // The function from the table is called only at this point, once it is known to be non-null,
      // and its result is passed along with the key and the table.
      const auto resources = host->resident_audio_resources(
          residency::ResidencyKey{answer.identifier, answer.slot, answer.generation}, table, allocation_bytes());
      if (resources && *resources != nullptr) {
        *out = *resources;
      } else {
        // Only a Busy error gives 1; other errors, and a success that holds a null pointer, give
        // 2. The test for a missing value must come first, since error() may be asked only then.
        answer.state = !resources && resources.error() == residency::ResourceError::Busy ? 1 : 2;
      }
    }
  }
  // If a table was given, state 3 at this point means that *out has been set. Without a table it
  // rests on the presenter's answer alone.
  in->state = answer.state;
  const bool resident = answer.state == 3;
  // For the other states the three words are zeroed, so a lowered answer does not pass on a handle
  // that could not be used.
  in->residentValue = resident ? answer.identifier : 0;
  in->residentWords[0] = resident ? answer.slot : 0;
  in->residentWords[1] = resident ? answer.generation : 0;
  return status::kOk;
}

}  // namespace qorv_entry_abi::presentation_callbacks

namespace qorv_entry_abi {

// The host's codes and the presenter's states are numbered in a different order: event 1 gives 0,
// event 3 gives 1 and event 2 gives 2. An unknown code gives nullopt, which audio_playback answers
// with kInvalidArgument before it looks for the source.
std::optional<std::uint32_t> playback_state(std::uint32_t host_event) {
  switch (host_event) {
    case 1:
      return 0;  // waiting
    case 3:
      return 1;  // loaded
    case 2:
      return 2;  // no sound or failed
    default:
      return std::nullopt;
  }
}

}  // namespace qorv_entry_abi
