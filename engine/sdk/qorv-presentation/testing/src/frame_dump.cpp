/*
 * Turns a presentation frame into text by visiting its parts in a fixed order, from the generation
 * and camera through lights, terrain, meshes and emitters to the two paint lists. The helpers all
 * append to one Dump, which dump_frame creates and empties at the end. Lists are printed in the
 * order they are stored and are not sorted, so two frames with the same items in a different order
 * give different text. Lines that start with two spaces belong to the terrainless item above them,
 * a mesh or an emitter.
 */
#include "qorv_presentation_testing/frame_dump.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace qorv_presentation_testing {

using namespace qorv_presentation;

namespace {

// Gathers the text in one string. The num overloads keep a float a float: 0.1f prints as 0.1,
// whereas widened to double first it would print as 0.10000000149011612.
class Dump {
 public:
  void text(std::string_view s) { out_ += s; }
  void num(double v) { put_chars(v); }
  void num(float v) { put_chars(v); }
  void num(std::uint64_t v) { put_chars(v); }
  void num(std::int64_t v) { put_chars(v); }
  void num(std::uint32_t v) { put_chars(v); }
  void num(std::int32_t v) { put_chars(v); }
  void num(std::uint8_t v) { put_chars(static_cast<std::uint32_t>(v)); }
  // Pads to eight digits, so 0xff prints as 000000ff and colours keep the same width.
  void hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    out_ += b;
  }
  void vec(const Vec3& v) {
    text("(");
    for (int i = 0; i < 3; ++i) {
      if (i) text(", ");
      num(v[i]);
    }
    text(")");
  }
  // The length comes from the array type, so a block that grows prints its new values with no
  // change here.
  template <std::size_t N>
  void floats(const std::array<float, N>& v) {
    text("[");
    for (std::size_t i = 0; i < N; ++i) {
      if (i) text(", ");
      num(v[i]);
    }
    text("]");
  }
  void quat(const Quaternion& q) {
    text("(");
    // The comma operator runs its operands from left to right, so the pieces land in the order
    // written. The same pattern is used throughout the dump. The w part comes first.
    num(q.w), text(", "), num(q.x), text(", "), num(q.y), text(", "), num(q.z);
    text(")");
  }
  // A present locator is quoted and a missing one is not, so a locator whose text is none still
  // reads differently from no locator.
  void locator(const std::optional<AssetLocator>& l) {
    if (l) {
      text("\""), text(l->as_str()), text("\"");
    } else {
      text("none");
    }
  }
  // Moves the string out, so this has to be the last call on a Dump.
  std::string take() { return std::move(out_); }

 private:
  // Without a precision argument to_chars gives the shortest text that reads back to the same
  // value, and it ignores the locale. That keeps golden files stable and lets small changes in a
  // float show. A double needs at most 24 characters in this form, so 64 are enough.
  template <typename T>
  void put_chars(T v) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v);
    out_.append(b, r.ptr);
  }
  std::string out_;
};

// Writes the tail shared by all command kinds. It starts with a space and adds no newline, because
// dump_paint has already begun the line and ends it.
void dump_geometry(Dump& d, const UiPaintGeometry& g) {
  const auto rect = [&](const PixelRect& r) {
    d.num(r.x), d.text(" "), d.num(r.y), d.text(" "), d.num(r.width), d.text(" "), d.num(r.height);
  };
  d.text(" key="), d.num(g.key), d.text(" bounds="), rect(g.bounds), d.text(" clip="), rect(g.clip);
  d.text(" colour="), d.hex(g.colour), d.text(" opacity="), d.num(g.opacity);
}

// Prints one paint list: commands, then texts, then images, then the byte count. The prefix starts
// each line and tells the screen list from the world list, which both pass through here.
void dump_paint(Dump& d, std::string_view prefix, const UiPaintList& ui) {
  for (const UiPaintCommand& c : ui.commands()) {
    d.text(prefix), d.text("command kind="), d.num(static_cast<std::uint32_t>(c.kind));
    // The kind decides how the parameters are read. A rectangle takes both as floats, a line takes
    // the first as a float, and an image takes the first as a float and the second as a plain
    // number. Other kinds print the first as a plain number, so a new kind with float parameters
    // needs its own case.
    switch (c.kind) {
      case UiPaintKind::Rectangle:
        d.text(" radius="), d.num(c.parameter_0_f32()), d.text(" border="), d.num(c.parameter_1_f32());
        break;
      case UiPaintKind::Line: d.text(" thickness="), d.num(c.parameter_0_f32()); break;
      case UiPaintKind::Image:
        d.text(" radius="), d.num(c.parameter_0_f32()), d.text(" image="), d.num(c.parameter_1);
        d.text(" source="), d.floats(c.payload);
        break;
      default: d.text(" index="), d.num(c.parameter_0); break;
    }
    dump_geometry(d, c.geometry);
    d.text("\n");
  }
  // Text and image lines carry no number of their own; their place in the output is their place in
  // the list.
  for (const UiTextContent& t : ui.texts()) {
    const UiTextStyle& s = t.style;
    d.text(prefix), d.text("text \""), d.text(t.as_str()), d.text("\" family=\""), d.text(s.family());
    d.text("\" size="), d.num(s.font_size), d.text(" line="), d.num(s.line_height);
    // The braces reject a narrowing conversion, so this stops compiling if the field gets a type
    // that may not fit 32 unsigned bits.
    d.text(" spacing="), d.num(s.letter_spacing), d.text(" weight="), d.num(std::uint32_t{s.weight});
    d.text(" lines="), d.num(std::uint32_t{s.max_lines}), d.text(" align="), d.num(s.alignment);
    d.text(" overflow="), d.num(s.overflow), d.text(" italic="), d.num(s.italic), d.text("\n");
  }
  for (const UiImageContent& i : ui.images()) {
    d.text(prefix), d.text("image \""), d.text(i.locator.as_str()), d.text("\"\n");
  }
  // Printed even for an empty list, so each list that is dumped leaves at least this line.
  d.text(prefix), d.text("text_bytes "), d.num(ui.text_bytes()), d.text("\n");
}

// The first line is printed for each mesh, while the optional channels print only when set.
// Setting or clearing one therefore adds or removes a whole line.
void dump_material(Dump& d, const MeshMaterialChannels& m) {
  d.text("  material dither="), d.num(m.dither_mode), d.text(" lod_class="), d.num(m.lod_class), d.text("\n");
  if (m.surface_treatment) {
    const SurfaceTreatment& s = *m.surface_treatment;
    d.text("  surface_treatment strength="), d.num(s.strength), d.text(" weights="), d.floats(s.weights);
    d.text(" parameter="), d.num(s.parameter), d.text(" mode="), d.num(s.mode_selector), d.text("\n");
  }
  if (m.procedural_material) d.text("  procedural_material "), d.floats(*m.procedural_material), d.text("\n");
  if (m.procedural_terrain) d.text("  procedural_terrain "), d.floats(*m.procedural_terrain), d.text("\n");
  if (m.debug_colour) d.text("  debug_colour "), d.floats(*m.debug_colour), d.text("\n");
  if (m.effect_block_1) {
    d.text("  effect_block_1 kind="), d.num(m.effect_block_1->kind), d.text(" "), d.floats(m.effect_block_1->values);
    d.text("\n");
  }
  if (m.effect_block_2) d.text("  effect_block_2 "), d.floats(m.effect_block_2->values), d.text("\n");
  if (m.effect_block_3) d.text("  effect_block_3 "), d.floats(m.effect_block_3->values), d.text("\n");
}

}  // namespace

std::string dump_frame(const PresentationFrame& f) {
  Dump d;
  d.text("generation "), d.num(f.generation), d.text("\n");
  d.text("viewport "), d.num(f.viewport_width), d.text(" "), d.num(f.viewport_height);
  d.text(" opacity "), d.num(f.scene_opacity), d.text("\n");
  // A missing camera or shadow focus gets a line saying none, so its absence is stated in the text
  // and not left to be noticed.
  if (f.camera) {
    const Camera& c = *f.camera;
    d.text("camera eye="), d.vec(c.eye), d.text(" target="), d.vec(c.target), d.text(" up=");
    if (c.up) {
      d.vec(*c.up);
    } else {
      d.text("none");
    }
    d.text(" fov="), d.num(c.vertical_fov_degrees), d.text(" near="), d.num(c.near), d.text(" far="), d.num(c.far);
    d.text(" offset="), d.num(c.projection_offset), d.text("\n");
  } else {
    d.text("camera none\n");
  }
  if (f.shadow_focus) {
    d.text("shadow_focus centre="), d.vec(f.shadow_focus->centre), d.text(" radius="), d.num(f.shadow_focus->radius);
    d.text("\n");
  } else {
    d.text("shadow_focus none\n");
  }
  for (const SceneLight& l : f.lights) {
    d.text("light id="), d.num(l.id), d.text(" kind="), d.num(l.kind), d.text(" colour="), d.vec(l.colour);
    d.text(" position="), d.vec(l.position), d.text(" direction="), d.vec(l.direction);
    d.text(" intensity="), d.num(l.intensity), d.text(" range="), d.num(l.range), d.text(" cone="), d.num(l.cone);
    d.text(" variant="), d.num(l.variant_word), d.text("\n");
  }
  for (const BakedTerrainInstance& t : f.baked_terrain) {
    // The geometry pointer is followed without a test, so an instance has to have one. Only the
    // digest, grid size and material kind are printed; heights, normals and indices are left out
    // to keep the dump short, so a change in them shows only through the digest.
    const BakedTerrainDescriptor& g = t.geometry->descriptor();
    d.text("terrain id="), d.num(t.id), d.text(" visible="), d.num(t.visible), d.text(" digest=");
    d.text(t.geometry->digest()), d.text(" grid="), d.num(g.columns), d.text("x"), d.num(g.rows);
    d.text(" material="), d.num(static_cast<std::uint32_t>(g.material.kind)), d.text("\n");
  }
  // One mesh takes several lines: its own, one for resources, one for an attachment if it has one,
  // and then those of its material.
  for (const MeshInstance& m : f.meshes) {
    d.text("mesh id="), d.num(m.id), d.text(" locator=\""), d.text(m.locator.as_str()), d.text("\" position=");
    d.vec(m.position), d.text(" rotation="), d.quat(m.rotation), d.text(" scale="), d.vec(m.scale);
    d.text(" velocity="), d.vec(m.velocity), d.text(" colour="), d.hex(m.colour), d.text(" opacity=");
    d.num(m.opacity), d.text(" visible="), d.num(m.visible), d.text(" morph="), d.num(m.morph), d.text("\n");
    const MeshResourceSet& r = m.resources;
    d.text("  resources fallback="), d.locator(r.fallback), d.text(" reduced="), d.locator(r.reduced);
    d.text(" coarse="), d.locator(r.coarse), d.text(" fallback_scale=");
    // An unset scale prints none, which keeps it apart from an explicit scale of (1, 1, 1).
    if (r.fallback_scale) {
      d.vec(*r.fallback_scale);
    } else {
      d.text("none");
    }
    d.text(" resident="), d.num(r.resident[0]), d.text(" "), d.num(r.resident[1]), d.text(" ");
    d.num(r.resident[2]), d.text(" mask="), d.num(r.render_component_mask), d.text("\n");
    if (r.attachment) {
      d.text("  attachment parent="), d.num(r.attachment->parent), d.text(" slot="), d.num(r.attachment->slot);
      d.text(" rotation="), d.quat(r.attachment->rotation), d.text(" offset="), d.vec(r.attachment->offset);
      d.text("\n");
    }
    dump_material(d, m.material);
  }
  // An emitter prints its own line, its config line, and then one line for each program frame in
  // stored order.
  for (const ParticleEmitter& e : f.particle_emitters) {
    const ParticleEmitterConfig& c = e.config;
    d.text("emitter id="), d.num(e.id), d.text(" position="), d.vec(e.position), d.text(" rotation=");
    d.quat(e.rotation), d.text(" scale="), d.vec(e.scale), d.text(" intensity="), d.num(e.intensity);
    d.text(" opacity="), d.num(e.opacity), d.text(" states="), d.num(e.states[0]), d.text(" "), d.num(e.states[1]);
    d.text(" mask="), d.num(e.control_mask), d.text("\n");
    d.text("  config texture="), d.locator(c.texture), d.text(" compute=\""), d.text(c.compute_shader.as_str());
    d.text("\" vertex=\""), d.text(c.vertex_shader.as_str()), d.text("\" fragment=\"");
    d.text(c.fragment_shader.as_str()), d.text("\" style="), d.num(c.style_flags), d.text(" count=");
    // Count and limit share one field: a count of 10 with a limit of 64 reads count=10/64.
    d.num(c.count), d.text("/"), d.num(c.count_limit), d.text(" lifetime="), d.num(c.lifetime);
    d.text(" rate="), d.num(c.spawn_rate), d.text(" acceleration="), d.vec(c.acceleration), d.text(" spawn=");
    d.vec(c.spawn_min), d.text(".."), d.vec(c.spawn_max), d.text(" velocity="), d.vec(c.velocity_min);
    d.text(".."), d.vec(c.velocity_max), d.text("\n");
    for (const ParticleProgramFrame& p : e.program) {
      d.text("  program origin="), d.vec(p.origin), d.text(" direction="), d.vec(p.direction);
      d.text(" duration="), d.num(p.duration), d.text(" bits="), d.num(p.control_bits), d.text(" second=");
      d.num(p.second_value), d.text("\n");
    }
  }
  dump_paint(d, "ui ", f.ui);
  // Without world UI nothing is printed here, not even a none line. When it is present but has no
  // panels, dump_paint still writes its byte count line.
  if (f.world_ui) {
    for (const WorldUiPanel& p : f.world_ui->panels) {
      d.text("panel id="), d.num(p.id), d.text(" canvas="), d.num(p.canvas_width), d.text("x");
      d.num(p.canvas_height), d.text(" position="), d.vec(p.position), d.text(" right="), d.vec(p.right);
      d.text(" up="), d.vec(p.up), d.text(" world="), d.num(p.world_width), d.text("x"), d.num(p.world_height);
      // The two numbers are a start and a count, not a sum: commands=4+3 means first command 4 and
      // three commands.
      d.text(" commands="), d.num(p.first_command), d.text("+"), d.num(p.command_count), d.text("\n");
    }
    dump_paint(d, "world ", f.world_ui->ui);
  }
  return d.take();
}

}  // namespace qorv_presentation_testing
