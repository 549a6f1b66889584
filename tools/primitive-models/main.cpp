// primitive-models OUTDIR
// Writes the built-in primitive models as GLB files below OUTDIR:
//   models/cube.glb                          unit cube about the origin
//   models/plane.glb                         10 x 10 square in the x-z plane, facing +y
//   models/blocks/default/block-default.glb  unit fallback block of arena modules
//   models/modules/power-conduit.glb         conduit of unit length along x, centred
//   models/modules/power-junction.glb        junction block about the origin
//   models/modules/space-skybox.glb          unit sphere seen from inside
//   models/ordnance/guided-rocket-v1.glb     guided rocket round flying along +z
//   models/modules/relay-tower.glb, power-core-tower.glb
//                                            fallback towers standing on y = 0
//   models/modules/hangar-power-core.glb (with -lod1, -lod2) and
//   models/modules/hangar-power-core-petal.glb
//                                            a hangar's power core and one petal
//   models/deployables/grid-turret-v1/*.glb  the grid turret's kit
//   models/infrastructure/relay-tower/*.glb, hangar-bay/*.glb,
//   power-core-tower/*.glb
//                                            the relay tower, hangar bay and
//                                            power core tower parts
//   models/generated/structure/<digest>/hangar-complex-v1-gameplay.glb
//                                            the team spawn hangar complex
//   models/modules/relay-deployment-{bay-well,bay-collar,hatch-leaf,lift}.glb
//                                            the relay deployment bay the
//                                            systems archive assembles
//   models/modules/barrier-straight-short-1x1.glb, barrier-straight-long-2x1.glb,
//   barrier-corner-l-2x2.glb, boundary-1x4.glb, hab-block-2x2-l2-flat.glb,
//   hab-block-2x2-l2-raised.glb (the barriers and hab blocks with -lod1 and
//   -lod2), platform-4x4.glb, platform-4x4-exposed-rock-deck.glb,
//   industrial-ridge-tall-2x2.glb
//                                            the structures the systems
//                                            archive shows, at 24 units a
//                                            cell; walls and blocks stand on
//                                            y = 0, decks lie below it
//   models/modules/platform-4x4-v1.glb, -v2.glb, hab-block-2x2-l3-raised.glb,
//   hab-block-bar-2x6-l3.glb, hab-block-l-4x4-l3.glb, hab-block-c-8x7-l3.glb
//   (the hab blocks with -lod1 and -lod2)
//                                            the deck's two variants and the
//                                            visual fixtures' three-level hab
//                                            blocks
//   models/platforms/exposed-rock-deck-12x8.glb
//                                            a rock shelf carrying a raised
//                                            metal deck, the foundry floor of
//                                            helix-foundry
// and the module models of the default arena (platforms, ramps, hangar,
// cover and rim walls): each spans its footprint before rotation at 24 world
// units per cell, with the origin at the footprint's centre and y = 0 at the
// module's worldY, and fills the volume of the module's collision boxes.
// The output depends on nothing but this program, so running it again gives
// identical bytes; the files are checked in under assets/. Folders are created
// as needed; a file that cannot be written exits 2 with its path on standard
// error.
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "primitive-models";
// Where the team spawn hangar's model lives, the path the frontend's
// catalogue and the archive lighting know it by.
constexpr const char* kHangarComplex =
    "models/generated/structure/9ae4f667034ab13eaa5f0fbc74c710b909f019d848827f250c852474f771ab30/"
    "hangar-complex-v1-gameplay.glb";

using Vec3 = std::array<float, 3>;

struct MeshData {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint16_t> indices;
  // The part (component group) of each vertex; empty for a model of one part.
  std::vector<float> parts;
};

// One quad facing `n`, spanned by `u` and `v` (u x v = n), with half extents
// `half`, centred at n * half. Counter-clockwise seen from outside.
void add_quad(MeshData& mesh, Vec3 n, Vec3 u, Vec3 v, float half) {
  const auto base = static_cast<std::uint16_t>(mesh.positions.size());
  const float su[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
  const float sv[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
  const std::array<float, 2> uv[4] = {{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}};
  for (int corner = 0; corner < 4; ++corner) {
    Vec3 p;
    for (int axis = 0; axis < 3; ++axis) {
      p[axis] = (n[axis] + su[corner] * u[axis] + sv[corner] * v[axis]) * half;
    }
    mesh.positions.push_back(p);
    mesh.normals.push_back(n);
    mesh.uvs.push_back(uv[corner]);
  }
  for (const std::uint16_t i : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(static_cast<std::uint16_t>(base + i));
}

MeshData box(float edge) {
  MeshData mesh;
  const float half = edge * 0.5f;
  add_quad(mesh, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, half);
  add_quad(mesh, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, half);
  add_quad(mesh, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, half);
  add_quad(mesh, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}, half);
  add_quad(mesh, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, half);
  add_quad(mesh, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, half);
  return mesh;
}

MeshData plane(float edge) {
  MeshData mesh;
  add_quad(mesh, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, edge * 0.5f);
  // The quad lies in y = 0, not at the end of its normal.
  for (Vec3& p : mesh.positions) p[1] = 0.0f;
  return mesh;
}

// One flat face through `corners` (3 or 4, counter-clockwise seen from the
// side `n` points to), with per-corner texture coordinates.
void add_face(MeshData& mesh, Vec3 n, const std::vector<Vec3>& corners) {
  const auto base = static_cast<std::uint16_t>(mesh.positions.size());
  const std::array<float, 2> uv[4] = {{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}};
  for (std::size_t corner = 0; corner < corners.size(); ++corner) {
    mesh.positions.push_back(corners[corner]);
    mesh.normals.push_back(n);
    mesh.uvs.push_back(uv[corner]);
  }
  for (std::size_t i = 1; i + 1 < corners.size(); ++i) {
    for (const std::size_t k : {std::size_t{0}, i, i + 1}) mesh.indices.push_back(static_cast<std::uint16_t>(base + k));
  }
}

// An axis-aligned box from corner `lo` to corner `hi`.
void add_cuboid(MeshData& mesh, Vec3 lo, Vec3 hi) {
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
  add_face(mesh, {1, 0, 0}, {{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}});
  add_face(mesh, {-1, 0, 0}, {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}});
  add_face(mesh, {0, 1, 0}, {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}});
  add_face(mesh, {0, -1, 0}, {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}});
  add_face(mesh, {0, 0, 1}, {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}});
  add_face(mesh, {0, 0, -1}, {{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}});
}

MeshData cuboid(Vec3 lo, Vec3 hi) {
  MeshData mesh;
  add_cuboid(mesh, lo, hi);
  return mesh;
}

// A ramp: `length` along x, `width` along z, its top rising from y = 0 at
// -x to `height` at +x, where it ends in a vertical face.
MeshData wedge(float length, float height, float width) {
  MeshData mesh;
  const float x0 = -length * 0.5f, x1 = length * 0.5f, z0 = -width * 0.5f, z1 = width * 0.5f;
  const float slope = std::sqrt(height * height + length * length);
  add_face(mesh, {-height / slope, length / slope, 0}, {{x0, 0, z1}, {x1, height, z1}, {x1, height, z0}, {x0, 0, z0}});
  add_face(mesh, {0, -1, 0}, {{x0, 0, z0}, {x1, 0, z0}, {x1, 0, z1}, {x0, 0, z1}});
  add_face(mesh, {1, 0, 0}, {{x1, 0, z1}, {x1, 0, z0}, {x1, height, z0}, {x1, height, z1}});
  add_face(mesh, {0, 0, 1}, {{x0, 0, z1}, {x1, 0, z1}, {x1, height, z1}});
  add_face(mesh, {0, 0, -1}, {{x1, 0, z0}, {x0, 0, z0}, {x1, height, z0}});
  return mesh;
}

// The team spawn hangar complex: a shell of `length` along z, `width` along
// x and `height`, with a lower roof band along its middle third, facing +x.
// Its parts are the ones the arena draws apart: the shell in parts 0 and 1,
// the eight bay doors on the +x face in parts 10 to 17 and the team trim
// along the top of that face in part 36 (the last two drawn by the hangar's
// team-coloured overlay).
MeshData hangar_complex(float width, float height, float length) {
  MeshData mesh;
  const auto part = [&](float group) { mesh.parts.resize(mesh.positions.size(), group); };
  // The doors and the trim stand in the front metre of the footprint, the
  // shell behind them.
  const float w = width * 0.5f, l = length * 0.5f, band = length / 6.0f, face = w - 1.0f;
  add_cuboid(mesh, {-w, 0, -l}, {face, height, -band});
  add_cuboid(mesh, {-w, 0, band}, {face, height, l});
  part(0.0f);
  add_cuboid(mesh, {-w, 0, -band}, {face, height * 0.75f, band});
  part(1.0f);
  const float bay = length / 8.0f;
  for (int door = 0; door < 8; ++door) {
    const float z0 = -l + bay * static_cast<float>(door);
    add_cuboid(mesh, {face, 0.0f, z0 + 2.0f}, {w, height * 0.5f, z0 + bay - 2.0f});
    part(static_cast<float>(10 + door));
  }
  add_cuboid(mesh, {face, height * 0.75f - 2.0f, -l}, {w, height * 0.75f - 0.5f, l});
  part(36.0f);
  return mesh;
}

// A sphere of radius 1 about the origin made to be seen from inside: its
// normals point to the centre and its triangles face it.
MeshData inner_sphere(int segments, int rings) {
  constexpr double kPi = 3.14159265358979323846;
  MeshData mesh;
  for (int ring = 0; ring <= rings; ++ring) {
    const double polar = kPi * ring / rings;
    for (int segment = 0; segment <= segments; ++segment) {
      const double azimuth = 2.0 * kPi * segment / segments;
      const Vec3 p{static_cast<float>(std::sin(polar) * std::cos(azimuth)), static_cast<float>(std::cos(polar)),
                   static_cast<float>(std::sin(polar) * std::sin(azimuth))};
      mesh.positions.push_back(p);
      mesh.normals.push_back({-p[0], -p[1], -p[2]});
      mesh.uvs.push_back({static_cast<float>(segment) / static_cast<float>(segments),
                          static_cast<float>(ring) / static_cast<float>(rings)});
    }
  }
  const auto at = [&](int ring, int segment) { return static_cast<std::uint16_t>(ring * (segments + 1) + segment); };
  for (int ring = 0; ring < rings; ++ring) {
    for (int segment = 0; segment < segments; ++segment) {
      const std::uint16_t a = at(ring, segment), b = at(ring, segment + 1), c = at(ring + 1, segment),
                          d = at(ring + 1, segment + 1);
      // The caps' degenerate triangles are left out.
      if (ring != 0) mesh.indices.insert(mesh.indices.end(), {a, c, b});
      if (ring + 1 != rings) mesh.indices.insert(mesh.indices.end(), {b, c, d});
    }
  }
  return mesh;
}

// A guided rocket round of `calibre` and `length` about the origin, flying
// along +z: an eight-sided body, a pointed nose over its front quarter, a
// flat tail and four fins in a cross over the rear fifth. Flat-shaded.
MeshData guided_rocket(float calibre, float length) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr int kSides = 8;
  MeshData mesh;
  const float radius = calibre * 0.5f;
  const float tail = -length * 0.5f, shoulder = length * 0.25f, tip = length * 0.5f;
  std::array<Vec3, kSides> rim;
  for (int side = 0; side < kSides; ++side) {
    const double angle = 2.0 * kPi * side / kSides;
    rim[static_cast<std::size_t>(side)] = {static_cast<float>(std::cos(angle)) * radius,
                                           static_cast<float>(std::sin(angle)) * radius, 0.0f};
  }
  const auto at = [](Vec3 p, float z) { return Vec3{p[0], p[1], z}; };
  const auto unit = [](Vec3 v) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return Vec3{v[0] / l, v[1] / l, v[2] / l};
  };
  for (int side = 0; side < kSides; ++side) {
    const Vec3 a = rim[static_cast<std::size_t>(side)];
    const Vec3 b = rim[static_cast<std::size_t>((side + 1) % kSides)];
    // The body's side, facing out between its two edges.
    add_face(mesh, unit({a[0] + b[0], a[1] + b[1], 0.0f}), {at(a, tail), at(b, tail), at(b, shoulder), at(a, shoulder)});
    // The nose's facet up to the tip.
    const Vec3 ab{b[0] - a[0], b[1] - a[1], 0.0f};
    const Vec3 at_tip{-a[0], -a[1], tip - shoulder};
    const Vec3 n{ab[1] * at_tip[2] - ab[2] * at_tip[1], ab[2] * at_tip[0] - ab[0] * at_tip[2],
                 ab[0] * at_tip[1] - ab[1] * at_tip[0]};
    add_face(mesh, unit(n), {at(a, shoulder), at(b, shoulder), Vec3{0.0f, 0.0f, tip}});
  }
  // The tail, a fan facing back.
  for (std::size_t corner = 1; corner + 1 < rim.size(); ++corner) {
    add_face(mesh, {0.0f, 0.0f, -1.0f}, {at(rim[0], tail), at(rim[corner + 1], tail), at(rim[corner], tail)});
  }
  const float span = radius * 2.4f, thickness = calibre * 0.06f, fin_end = tail + length * 0.2f;
  add_cuboid(mesh, {-span, -thickness, tail}, {span, thickness, fin_end});
  add_cuboid(mesh, {-thickness, -span, tail}, {thickness, span, fin_end});
  return mesh;
}

// One flat convex face through `corners`, turned so that it faces the side
// `outward` points to; its normal is the polygon's (Newell's method), its
// texture coordinates a projection onto the plane it mostly lies in.
void add_polygon(MeshData& mesh, Vec3 outward, std::vector<Vec3> corners) {
  Vec3 n{0.0f, 0.0f, 0.0f};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Vec3& a = corners[i];
    const Vec3& b = corners[(i + 1) % corners.size()];
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  if (n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2] < 0.0f) {
    std::reverse(corners.begin(), corners.end());
    n = {-n[0], -n[1], -n[2]};
  }
  const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  n = {n[0] / length, n[1] / length, n[2] / length};
  const bool level = std::fabs(n[1]) > 0.7f;
  const auto base = static_cast<std::uint16_t>(mesh.positions.size());
  for (const Vec3& p : corners) {
    mesh.positions.push_back(p);
    mesh.normals.push_back(n);
    mesh.uvs.push_back(level ? std::array<float, 2>{p[0], p[2]} : std::array<float, 2>{p[0] + p[2], p[1]});
  }
  for (std::size_t i = 1; i + 1 < corners.size(); ++i) {
    for (const std::size_t k : {std::size_t{0}, i, i + 1}) mesh.indices.push_back(static_cast<std::uint16_t>(base + k));
  }
}

// A vertical frustum of `sides` faces about the y axis through (cx, cz),
// from y0 to y1, whose faces stand `lower` and `upper` from the axis at its
// ends (for a multiple of four sides, faces at +-x and +-z: the frustum is
// 2 * lower wide at the bottom). Flat-shaded, with both caps.
void add_frustum(MeshData& mesh, int sides, float lower, float upper, float y0, float y1, float cx = 0.0f,
                 float cz = 0.0f) {
  constexpr double kPi = 3.14159265358979323846;
  const double corner = 1.0 / std::cos(kPi / sides);
  const auto ring = [&](float apothem, float y) {
    std::vector<Vec3> out;
    for (int k = 0; k < sides; ++k) {
      const double angle = 2.0 * kPi * (k + 0.5) / sides;
      out.push_back({cx + static_cast<float>(std::cos(angle) * apothem * corner), y,
                     cz + static_cast<float>(std::sin(angle) * apothem * corner)});
    }
    return out;
  };
  const std::vector<Vec3> bottom = ring(lower, y0), top = ring(upper, y1);
  for (int k = 0; k < sides; ++k) {
    const auto a = static_cast<std::size_t>(k), b = static_cast<std::size_t>((k + 1) % sides);
    const double middle = 2.0 * kPi * (k + 1) / sides;
    add_polygon(mesh, {static_cast<float>(std::cos(middle)), 0.0f, static_cast<float>(std::sin(middle))},
                {bottom[a], bottom[b], top[b], top[a]});
  }
  add_polygon(mesh, {0.0f, -1.0f, 0.0f}, bottom);
  add_polygon(mesh, {0.0f, 1.0f, 0.0f}, top);
}

// A box about the origin with half extents (hx, hy, hz).
MeshData centred_box(float hx, float hy, float hz) { return cuboid({-hx, -hy, -hz}, {hx, hy, hz}); }

// A fallback tower standing on y = 0 and reaching `height`: a broad foot,
// a shaft and a head, 3 units wide.
MeshData fallback_tower(float height) {
  MeshData mesh;
  add_frustum(mesh, 8, 1.5f, 1.3f, 0.0f, height * 0.15f);
  add_frustum(mesh, 8, 0.7f, 0.55f, height * 0.15f, height * 0.8f);
  add_frustum(mesh, 8, 1.0f, 0.6f, height * 0.8f, height);
  return mesh;
}

// A hangar's power core in model units, 86 wide and 36 tall from y = 0: a
// base slab up to the petals' footing at y = 10, a column and a cap. The
// levels of detail keep its bounds with fewer faces.
MeshData hangar_core(int level) {
  MeshData mesh;
  if (level == 0) {
    add_frustum(mesh, 8, 43.0f, 43.0f, 0.0f, 10.0f);
    add_frustum(mesh, 8, 20.0f, 16.0f, 10.0f, 32.0f);
    add_frustum(mesh, 8, 16.0f, 9.0f, 32.0f, 36.0f);
  } else if (level == 1) {
    add_frustum(mesh, 4, 43.0f, 43.0f, 0.0f, 10.0f);
    add_frustum(mesh, 4, 20.0f, 12.0f, 10.0f, 36.0f);
  } else {
    add_frustum(mesh, 4, 43.0f, 20.0f, 0.0f, 36.0f);
  }
  return mesh;
}

// One petal standing on y = 0 beside the core: 20 units wide along z, a
// thin leaf across x that narrows towards its tip at y = 26.
MeshData hangar_petal() {
  MeshData mesh;
  add_cuboid(mesh, {-2.0f, 0.0f, -10.0f}, {2.0f, 18.0f, 10.0f});
  add_polygon(mesh, {0, 0, 1}, {{-2.0f, 18.0f, 10.0f}, {2.0f, 18.0f, 10.0f}, {1.0f, 26.0f, 4.0f}, {-1.0f, 26.0f, 4.0f}});
  add_polygon(mesh, {0, 0, -1},
              {{2.0f, 18.0f, -10.0f}, {-2.0f, 18.0f, -10.0f}, {-1.0f, 26.0f, -4.0f}, {1.0f, 26.0f, -4.0f}});
  add_polygon(mesh, {1, 0, 0}, {{2.0f, 18.0f, 10.0f}, {2.0f, 18.0f, -10.0f}, {1.0f, 26.0f, -4.0f}, {1.0f, 26.0f, 4.0f}});
  add_polygon(mesh, {-1, 0, 0},
              {{-2.0f, 18.0f, -10.0f}, {-2.0f, 18.0f, 10.0f}, {-1.0f, 26.0f, 4.0f}, {-1.0f, 26.0f, -4.0f}});
  add_polygon(mesh, {0, 1, 0}, {{-1.0f, 26.0f, 4.0f}, {1.0f, 26.0f, 4.0f}, {1.0f, 26.0f, -4.0f}, {-1.0f, 26.0f, -4.0f}});
  return mesh;
}

// The grid turret's kit, in metres. The turret stands on its foundation at
// y = 0 in a footprint of half extents 5.625 and reaches 15; the yaw cradle
// and the weapon mount are drawn 11.5 above the turret and are authored
// about their own origin, the mount's barrel along +z.
constexpr float kTurretHalf = 5.625f;
constexpr float kTurretHeight = 15.0f;

MeshData turret_foundation() {
  MeshData mesh;
  add_frustum(mesh, 8, kTurretHalf, 4.6f, 0.0f, 1.2f);
  return mesh;
}

MeshData turret_chassis() {
  MeshData mesh;
  add_frustum(mesh, 4, 3.4f, 2.6f, 1.2f, 10.5f);
  return mesh;
}

// A band around the chassis at mid height.
MeshData turret_power_core() {
  MeshData mesh;
  add_frustum(mesh, 8, 3.8f, 3.8f, 5.0f, 7.0f);
  return mesh;
}

MeshData turret_yaw_cradle() {
  MeshData mesh;
  add_frustum(mesh, 8, 3.0f, 2.6f, -1.0f, 0.6f);
  return mesh;
}

// The mount's housing, from the cradle's top to the turret's full height.
void add_mount_housing(MeshData& mesh) { add_cuboid(mesh, {-2.0f, 0.6f, -2.2f}, {2.0f, 3.5f, 2.0f}); }

MeshData mount_cannon() {
  MeshData mesh;
  add_mount_housing(mesh);
  add_cuboid(mesh, {-0.4f, 1.6f, 2.0f}, {0.4f, 2.4f, 7.0f});
  add_cuboid(mesh, {-0.55f, 1.45f, 6.2f}, {0.55f, 2.55f, 7.2f});
  return mesh;
}

MeshData mount_laser() {
  MeshData mesh;
  add_mount_housing(mesh);
  add_cuboid(mesh, {-0.9f, 1.4f, 2.0f}, {0.9f, 2.8f, 3.2f});
  add_cuboid(mesh, {-0.2f, 1.9f, 3.2f}, {0.2f, 2.3f, 8.0f});
  return mesh;
}

MeshData mount_missile() {
  MeshData mesh;
  add_mount_housing(mesh);
  add_cuboid(mesh, {-3.4f, 1.0f, -1.8f}, {-2.0f, 3.2f, 4.5f});
  add_cuboid(mesh, {2.0f, 1.0f, -1.8f}, {3.4f, 3.2f, 4.5f});
  return mesh;
}

MeshData mount_emp() {
  MeshData mesh;
  add_mount_housing(mesh);
  add_cuboid(mesh, {-2.6f, 0.9f, 2.0f}, {2.6f, 3.3f, 2.5f});
  add_cuboid(mesh, {-0.25f, 1.85f, 2.5f}, {0.25f, 2.35f, 5.5f});
  return mesh;
}

// The scaffold that grows up around a turret under fabrication: four
// corner posts to the turret's full height, tied by rails at three levels.
MeshData fabrication_lattice() {
  MeshData mesh;
  constexpr float kPost = 0.25f, kAt = 5.2f;
  for (const float x : {-kAt, kAt}) {
    for (const float z : {-kAt, kAt}) add_cuboid(mesh, {x - kPost, 0.0f, z - kPost}, {x + kPost, kTurretHeight, z + kPost});
  }
  for (const float y : {5.0f, 10.0f, kTurretHeight - 0.3f}) {
    for (const float side : {-kAt, kAt}) {
      add_cuboid(mesh, {-kAt + kPost, y, side - 0.15f}, {kAt - kPost, y + 0.3f, side + 0.15f});
      add_cuboid(mesh, {side - 0.15f, y, -kAt + kPost}, {side + 0.15f, y + 0.3f, kAt - kPost});
    }
  }
  return mesh;
}

// One of the four ground anchors the lattice stands on.
MeshData fabrication_anchor() {
  MeshData mesh;
  add_frustum(mesh, 4, 0.6f, 0.3f, 0.0f, 1.6f);
  return mesh;
}

// The flat ring a service field is drawn with: an annulus of outer radius 1
// and inner radius 0.99 in the x-z plane, facing +y.
MeshData service_field(int segments) {
  constexpr double kPi = 3.14159265358979323846;
  MeshData mesh;
  for (int segment = 0; segment < segments; ++segment) {
    const double angle = 2.0 * kPi * segment / segments;
    const auto c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
    for (const float radius : {1.0f, 0.99f}) {
      mesh.positions.push_back({c * radius, 0.0f, s * radius});
      mesh.normals.push_back({0.0f, 1.0f, 0.0f});
      mesh.uvs.push_back({static_cast<float>(segment) / static_cast<float>(segments), radius == 1.0f ? 0.0f : 1.0f});
    }
  }
  for (int segment = 0; segment < segments; ++segment) {
    const auto outer = static_cast<std::uint16_t>(2 * segment), inner = static_cast<std::uint16_t>(outer + 1);
    const auto next_outer = static_cast<std::uint16_t>(2 * ((segment + 1) % segments));
    const auto next_inner = static_cast<std::uint16_t>(next_outer + 1);
    // Counter-clockwise seen from above.
    mesh.indices.insert(mesh.indices.end(), {outer, inner, next_outer, next_outer, inner, next_inner});
  }
  return mesh;
}

// The hatch leaves of a bay close over its well side by side: each is
// hinged at the bay's centre line and lies on its own side of it.
MeshData hatch_leaf(float side) {
  const float lo = side < 0.0f ? -5.6f : 0.0f;
  return cuboid({lo, -0.15f, -5.5f}, {lo + 5.6f, 0.15f, 5.5f});
}

// The structures the systems archive shows, at 24 world units per cell:
// each spans its footprint before rotation (width along x, depth along z)
// about the origin. Walls and blocks stand on y = 0; decks lie below it, so
// that a product drawn on a deck stands on its surface.

// A fabricated barrier run over the footing from (x0, z0) to (x1, z1),
// `height` tall, running along the footing's longer side: a footing 3 high,
// the wall half as deep as the footing, a coping along its top and a
// pilaster at each end and at every cell between. Level 1 keeps the footing
// and the wall to the full height, level 2 one block over the footing.
void add_barrier_run(MeshData& mesh, int level, float x0, float x1, float z0, float z1, float height) {
  constexpr float kTile = 24.0f, kFooting = 3.0f, kCoping = 3.0f;
  const bool along_x = x1 - x0 >= z1 - z0;
  const float start = along_x ? x0 : z0, end = along_x ? x1 : z1;
  const float middle = along_x ? (z0 + z1) * 0.5f : (x0 + x1) * 0.5f;
  const float depth = along_x ? z1 - z0 : x1 - x0;
  // A block from `from` to `to` along the run, `across` deep about its
  // middle line, between heights y0 and y1.
  const auto block = [&](float from, float to, float across, float y0, float y1) {
    const float lo = middle - across * 0.5f, hi = middle + across * 0.5f;
    if (along_x) {
      add_cuboid(mesh, {from, y0, lo}, {to, y1, hi});
    } else {
      add_cuboid(mesh, {lo, y0, from}, {hi, y1, to});
    }
  };
  if (level == 2) {
    block(start, end, depth, 0.0f, height);
    return;
  }
  block(start, end, depth, 0.0f, kFooting);
  if (level == 1) {
    block(start, end, depth * 0.5f, kFooting, height);
    return;
  }
  block(start, end, depth * 0.5f, kFooting, height - kCoping);
  block(start, end, depth * (2.0f / 3.0f), height - kCoping, height);
  for (float at = start; at <= end + 0.5f; at += kTile) {
    const float from = std::clamp(at - 1.0f, start, end - 2.0f);
    block(from, from + 2.0f, depth * 0.75f, kFooting, height - kCoping);
  }
}

// A straight barrier of `cells` along x, one cell deep footing 12 across.
MeshData straight_barrier(int cells, float height, int level) {
  MeshData mesh;
  const float half = static_cast<float>(cells) * 12.0f;
  add_barrier_run(mesh, level, -half, half, -6.0f, 6.0f, height);
  return mesh;
}

// An L-shaped corner barrier in a 2 x 2 footprint: one arm along the -z
// edge, the other along the -x edge, meeting in the corner.
MeshData corner_barrier(float height, int level) {
  MeshData mesh;
  add_barrier_run(mesh, level, -24.0f, 24.0f, -24.0f, -12.0f, height);
  if (level == 2) {
    add_barrier_run(mesh, level, -24.0f, -12.0f, -12.0f, 24.0f, height);
  } else {
    // The second arm's wall reaches into the first's so the two join.
    add_barrier_run(mesh, level, -24.0f, -12.0f, -24.0f, 24.0f, height);
  }
  return mesh;
}

// A perimeter bulkhead of 1 x 4 cells (24 across x, 96 along z): a plinth,
// a wall with a rib at every cell joint and a top rail.
MeshData boundary_bulkhead(float height) {
  MeshData mesh;
  add_cuboid(mesh, {-12.0f, 0.0f, -48.0f}, {12.0f, 4.0f, 48.0f});
  add_cuboid(mesh, {-5.0f, 4.0f, -48.0f}, {5.0f, height - 4.0f, 48.0f});
  for (const float z : {-24.0f, 0.0f, 24.0f}) add_cuboid(mesh, {-8.0f, 4.0f, z - 1.5f}, {8.0f, height - 4.0f, z + 1.5f});
  add_cuboid(mesh, {-8.0f, height - 4.0f, -48.0f}, {8.0f, height, 48.0f});
  return mesh;
}

// A two-level hab block on a 2 x 2 footprint: a ground level, a floor band,
// a set-back upper level under a roof slab at 68, and on the roof either a
// plant box (flat) or a raised hipped roof, up to `height`. Level 1 keeps
// the two levels and the roof feature; level 2 one block to the roof and
// the raised roof, or one block to the top.
MeshData hab_block(bool raised, float height, int level) {
  MeshData mesh;
  constexpr float kRoof = 68.0f;
  const auto roof_feature = [&] {
    if (raised) {
      add_frustum(mesh, 4, 18.0f, 8.0f, kRoof, height);
    } else {
      add_cuboid(mesh, {-8.0f, kRoof, -6.0f}, {8.0f, height, 6.0f});
    }
  };
  if (level == 2) {
    add_cuboid(mesh, {-24.0f, 0.0f, -24.0f}, {24.0f, raised ? kRoof : height, 24.0f});
    if (raised) roof_feature();
    return mesh;
  }
  if (level == 1) {
    add_cuboid(mesh, {-24.0f, 0.0f, -24.0f}, {24.0f, 36.0f, 24.0f});
    add_cuboid(mesh, {-21.0f, 36.0f, -21.0f}, {21.0f, kRoof, 21.0f});
    roof_feature();
    return mesh;
  }
  add_cuboid(mesh, {-23.0f, 0.0f, -23.0f}, {23.0f, 34.0f, 23.0f});
  add_cuboid(mesh, {-24.0f, 34.0f, -24.0f}, {24.0f, 36.0f, 24.0f});
  add_cuboid(mesh, {-20.0f, 36.0f, -20.0f}, {20.0f, 66.0f, 20.0f});
  add_cuboid(mesh, {-21.0f, 66.0f, -21.0f}, {21.0f, kRoof, 21.0f});
  roof_feature();
  return mesh;
}

// The kerb along the four edges of a 4 x 4 deck, 1.6 above its surface.
void add_deck_kerbs(MeshData& mesh) {
  add_cuboid(mesh, {-48.0f, 0.0f, -48.0f}, {48.0f, 1.6f, -46.0f});
  add_cuboid(mesh, {-48.0f, 0.0f, 46.0f}, {48.0f, 1.6f, 48.0f});
  add_cuboid(mesh, {-48.0f, 0.0f, -46.0f}, {-46.0f, 1.6f, 46.0f});
  add_cuboid(mesh, {46.0f, 0.0f, -46.0f}, {48.0f, 1.6f, 46.0f});
}

// An industrial 4 x 4 deck: a slab 8 deep whose surface is y = 0, kerbed.
MeshData platform_deck() {
  MeshData mesh;
  add_cuboid(mesh, {-48.0f, -8.0f, -48.0f}, {48.0f, 0.0f, 48.0f});
  add_deck_kerbs(mesh);
  return mesh;
}

// The deck's two variants an arena shows by the module's surface seed, with
// the plain deck's bounds and kerbs. Variant 1: two grooves 4 wide and 2
// deep run along x across the slab at z -16 and +16. Variant 2: a bay 40
// across sunk 3 into the slab's centre.
MeshData grooved_deck() {
  MeshData mesh;
  add_cuboid(mesh, {-48.0f, -8.0f, -48.0f}, {48.0f, -2.0f, 48.0f});
  for (const auto& [z0, z1] : {std::pair{-48.0f, -18.0f}, std::pair{-14.0f, 14.0f}, std::pair{18.0f, 48.0f}}) {
    add_cuboid(mesh, {-48.0f, -2.0f, z0}, {48.0f, 0.0f, z1});
  }
  add_deck_kerbs(mesh);
  return mesh;
}

MeshData sunken_bay_deck() {
  MeshData mesh;
  add_cuboid(mesh, {-48.0f, -8.0f, -48.0f}, {48.0f, -3.0f, 48.0f});
  add_cuboid(mesh, {-48.0f, -3.0f, -48.0f}, {48.0f, 0.0f, -20.0f});
  add_cuboid(mesh, {-48.0f, -3.0f, 20.0f}, {48.0f, 0.0f, 48.0f});
  add_cuboid(mesh, {-48.0f, -3.0f, -20.0f}, {-20.0f, 0.0f, 20.0f});
  add_cuboid(mesh, {20.0f, -3.0f, -20.0f}, {48.0f, 0.0f, 20.0f});
  add_deck_kerbs(mesh);
  return mesh;
}

// The three-level hab blocks, at 24 units a cell. A block is a set of
// masses, each a rectangle in x and z standing from `y0` (0, or above a
// bore) to the roof at 100: a ground level filling the rectangle up to a
// floor band at 36, two upper levels inset 1 from it with a band at 66 to
// 68 between them, and a roof slab from 98. Level 1 keeps the ground level,
// the bands and the roof over one inset body; level 2 is one block per mass.
// Every level keeps the masses' bounds, and a bore stays open.
struct HabMass {
  float x0, x1, z0, z1, y0 = 0.0f;
};

constexpr float kHabRoof = 100.0f;

void add_hab_masses(MeshData& mesh, const std::vector<HabMass>& masses, int level) {
  for (const HabMass& m : masses) {
    const auto full = [&](float y0, float y1) { add_cuboid(mesh, {m.x0, y0, m.z0}, {m.x1, y1, m.z1}); };
    const auto inset = [&](float y0, float y1) {
      add_cuboid(mesh, {m.x0 + 1.0f, y0, m.z0 + 1.0f}, {m.x1 - 1.0f, y1, m.z1 - 1.0f});
    };
    if (level == 2) {
      full(m.y0, kHabRoof);
      continue;
    }
    full(m.y0, 36.0f);
    if (level == 1) {
      inset(36.0f, 98.0f);
    } else {
      inset(36.0f, 66.0f);
      inset(68.0f, 98.0f);
    }
    full(66.0f, 68.0f);
    full(98.0f, kHabRoof);
  }
}

// The 2 x 2 block centred on the origin, its hipped roof raised to 110.
MeshData hab_block_raised_l3(int level) {
  MeshData mesh;
  add_hab_masses(mesh, {{-24.0f, 24.0f, -24.0f, 24.0f}}, level);
  add_frustum(mesh, 4, 18.0f, 8.0f, kHabRoof, 110.0f);
  return mesh;
}

// The long, L and C plans stand where the hab doorway's close views look
// for them about the origin: the 6 x 2 bar's south facade at z -180, the
// 4 x 4 L's east facade at x 123, and the 8 x 7 C with its west arm (x -235
// to -187) bored through at z -120 into a courtyard open to the south.
MeshData hab_block_bar_l3(int level) {
  MeshData mesh;
  add_hab_masses(mesh, {{-72.0f, 72.0f, -180.0f, -132.0f}}, level);
  return mesh;
}

MeshData hab_block_l_l3(int level) {
  MeshData mesh;
  add_hab_masses(mesh, {{27.0f, 75.0f, -96.0f, 0.0f}, {75.0f, 123.0f, -96.0f, -48.0f}}, level);
  return mesh;
}

// The C's bore is 24 wide and 32 high; above it a lintel mass carries the
// levels on.
MeshData hab_block_c_l3(int level) {
  MeshData mesh;
  add_hab_masses(mesh,
                 {{-235.0f, -187.0f, -144.0f, -132.0f},
                  {-235.0f, -187.0f, -132.0f, -108.0f, 32.0f},
                  {-235.0f, -187.0f, -108.0f, 24.0f},
                  {-187.0f, -91.0f, -24.0f, 24.0f},
                  {-91.0f, -43.0f, -144.0f, 24.0f}},
                 level);
  return mesh;
}

// The same deck broken open over a patch off its centre, where the rock
// below shows through: a rock bed 5 under the surface and three crags, the
// tallest `crag` above the surface.
MeshData exposed_rock_deck(float crag) {
  MeshData mesh;
  constexpr float kX0 = -6.0f, kX1 = 38.0f, kZ0 = -38.0f, kZ1 = 14.0f;
  add_cuboid(mesh, {-48.0f, -8.0f, -48.0f}, {kX0, 0.0f, 48.0f});
  add_cuboid(mesh, {kX1, -8.0f, -48.0f}, {48.0f, 0.0f, 48.0f});
  add_cuboid(mesh, {kX0, -8.0f, -48.0f}, {kX1, 0.0f, kZ0});
  add_cuboid(mesh, {kX0, -8.0f, kZ1}, {kX1, 0.0f, 48.0f});
  add_deck_kerbs(mesh);
  // The rock bed at the bottom of the break.
  add_cuboid(mesh, {kX0, -8.0f, kZ0}, {kX1, -5.0f, kZ1});
  add_frustum(mesh, 6, 11.0f, 3.0f, -8.0f, crag, 14.0f, -20.0f);
  add_frustum(mesh, 5, 8.0f, 2.0f, -8.0f, crag * 0.6f, 28.0f, -2.0f);
  add_frustum(mesh, 5, 6.0f, 1.5f, -8.0f, crag * 0.35f, 2.0f, 6.0f);
  return mesh;
}

// A rock shelf of 12 x 8 cells (288 x 192) whose surface is y = 0, 2 deep,
// carrying a metal deck 4 high over its west end: 104 across from the
// shelf's west edge and 112 deep about its centre line, so the deck's east
// face stands 184 in from the shelf's east edge with bare rock before it.
// Rocks lie about the shelf, none taller than the deck and none on the
// lane in front of the deck's east face.
MeshData exposed_rock_shelf() {
  MeshData mesh;
  add_cuboid(mesh, {-144.0f, -2.0f, -96.0f}, {144.0f, 0.0f, 96.0f});
  // The deck in four plates with a groove 1 wide and 1 deep between them.
  for (const auto& [x0, x1] : {std::pair{-144.0f, -118.5f}, std::pair{-117.5f, -92.5f}, std::pair{-91.5f, -66.5f},
                               std::pair{-65.5f, -40.0f}}) {
    add_cuboid(mesh, {x0, 0.0f, -56.0f}, {x1, 4.0f, 56.0f});
  }
  for (const float x : {-118.0f, -92.0f, -66.0f}) add_cuboid(mesh, {x - 0.5f, 0.0f, -56.0f}, {x + 0.5f, 3.0f, 56.0f});
  add_frustum(mesh, 6, 9.0f, 3.0f, 0.0f, 3.6f, 40.0f, -70.0f);
  add_frustum(mesh, 5, 7.0f, 2.0f, 0.0f, 2.4f, 96.0f, 62.0f);
  add_frustum(mesh, 5, 5.0f, 1.5f, 0.0f, 1.8f, 118.0f, -40.0f);
  add_frustum(mesh, 6, 6.0f, 2.0f, 0.0f, 2.8f, -90.0f, 78.0f);
  return mesh;
}

// A tall industrial ridge on a 2 x 2 footprint: a base and three narrowing
// tiers whose top is a spine running along z, `height` tall.
MeshData industrial_ridge(float height) {
  MeshData mesh;
  add_cuboid(mesh, {-24.0f, 0.0f, -24.0f}, {24.0f, 10.0f, 24.0f});
  add_cuboid(mesh, {-18.0f, 10.0f, -22.0f}, {18.0f, 34.0f, 22.0f});
  add_cuboid(mesh, {-11.0f, 34.0f, -19.0f}, {11.0f, 58.0f, 19.0f});
  add_cuboid(mesh, {-4.0f, 58.0f, -15.0f}, {4.0f, height, 15.0f});
  return mesh;
}

// The relay deployment bay the archive assembles when the arena has no
// relay of its own, each part about its own origin. The well, drawn 2
// below the bay's surface: an open box 20 across under the collar.
MeshData deployment_well() {
  MeshData mesh;
  add_cuboid(mesh, {-10.0f, -2.0f, -10.0f}, {10.0f, -1.4f, 10.0f});
  add_cuboid(mesh, {-10.0f, -1.4f, -10.0f}, {-9.0f, 1.7f, 10.0f});
  add_cuboid(mesh, {9.0f, -1.4f, -10.0f}, {10.0f, 1.7f, 10.0f});
  add_cuboid(mesh, {-9.0f, -1.4f, -10.0f}, {9.0f, 1.7f, -9.0f});
  add_cuboid(mesh, {-9.0f, -1.4f, 9.0f}, {9.0f, 1.7f, 10.0f});
  return mesh;
}

// The collar framing the well's mouth at the bay's surface: 24 across with
// an opening of 19.
MeshData deployment_collar() {
  MeshData mesh;
  add_cuboid(mesh, {-12.0f, -0.3f, -12.0f}, {12.0f, 0.3f, -9.5f});
  add_cuboid(mesh, {-12.0f, -0.3f, 9.5f}, {12.0f, 0.3f, 12.0f});
  add_cuboid(mesh, {-12.0f, -0.3f, -9.5f}, {-9.5f, 0.3f, 9.5f});
  add_cuboid(mesh, {9.5f, -0.3f, -9.5f}, {12.0f, 0.3f, 9.5f});
  return mesh;
}

// One of the two hatch leaves, drawn 5 either side of the centre line (the
// +x one mirrored): a plate 10 across and 20 deep with its hinge bar on the
// outer (-x) edge, so the two meet at the centre line over the well.
MeshData deployment_hatch_leaf() {
  MeshData mesh;
  add_cuboid(mesh, {-5.0f, -0.15f, -10.0f}, {5.0f, 0.15f, 10.0f});
  add_cuboid(mesh, {-5.0f, 0.15f, -10.0f}, {-4.2f, 0.25f, 10.0f});
  return mesh;
}

// The lift, drawn 1 above the surface: a platform 14 across and a pedestal
// up to 3 above its origin, where the relay tower stands.
MeshData deployment_lift() {
  MeshData mesh;
  add_cuboid(mesh, {-7.0f, -0.2f, -7.0f}, {7.0f, 0.2f, 7.0f});
  add_cuboid(mesh, {-2.0f, 0.2f, -2.0f}, {2.0f, 3.0f, 2.0f});
  return mesh;
}

template <typename T>
void append_bytes(std::vector<unsigned char>& out, const std::vector<T>& values) {
  const std::size_t at = out.size();
  out.resize(at + values.size() * sizeof(T));
  std::memcpy(out.data() + at, values.data(), values.size() * sizeof(T));
}

// Adds a buffer view over the next bytes of buffer 0 and an accessor on it.
int add_accessor(tinygltf::Model& model, std::size_t offset, std::size_t length, int target, int component_type,
                 int type, std::size_t count) {
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = offset;
  view.byteLength = length;
  view.target = target;
  model.bufferViews.push_back(view);
  tinygltf::Accessor accessor;
  accessor.bufferView = static_cast<int>(model.bufferViews.size() - 1);
  accessor.componentType = component_type;
  accessor.type = type;
  accessor.count = count;
  model.accessors.push_back(accessor);
  return static_cast<int>(model.accessors.size() - 1);
}

struct Look {
  std::array<double, 4> base_color;
  double roughness;
  bool double_sided;
};

tinygltf::Model build(const std::string& name, const MeshData& mesh, const Look& look) {
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.asset.generator = "vortanis primitive-models 1";

  tinygltf::Buffer buffer;
  const auto section = [&](auto const& values, int target, int component_type, int type) {
    const std::size_t start = buffer.data.size();
    append_bytes(buffer.data, values);
    const int index = add_accessor(model, start, buffer.data.size() - start, target, component_type, type,
                                   values.size());
    // Keep every view 4-byte aligned.
    while (buffer.data.size() % 4 != 0) buffer.data.push_back(0);
    return index;
  };
  const int positions = section(mesh.positions, TINYGLTF_TARGET_ARRAY_BUFFER, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                TINYGLTF_TYPE_VEC3);
  const int normals =
      section(mesh.normals, TINYGLTF_TARGET_ARRAY_BUFFER, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
  const int uvs = section(mesh.uvs, TINYGLTF_TARGET_ARRAY_BUFFER, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
  const int indices = section(mesh.indices, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER,
                              TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
  // A model of several parts names each vertex's part, in one visibility
  // cluster.
  int clusters = -1, parts = -1;
  if (!mesh.parts.empty()) {
    clusters = section(std::vector<float>(mesh.parts.size(), 0.0f), TINYGLTF_TARGET_ARRAY_BUFFER,
                       TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR);
    parts = section(mesh.parts, TINYGLTF_TARGET_ARRAY_BUFFER, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR);
  }
  model.buffers.push_back(buffer);

  // POSITION needs its bounds.
  std::vector<double> lo(3, 0.0), hi(3, 0.0);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    lo[axis] = hi[axis] = mesh.positions.front()[axis];
    for (const Vec3& p : mesh.positions) {
      lo[axis] = std::min(lo[axis], static_cast<double>(p[axis]));
      hi[axis] = std::max(hi[axis], static_cast<double>(p[axis]));
    }
  }
  model.accessors[static_cast<std::size_t>(positions)].minValues = lo;
  model.accessors[static_cast<std::size_t>(positions)].maxValues = hi;

  tinygltf::Material material;
  material.name = name;
  material.pbrMetallicRoughness.baseColorFactor.assign(look.base_color.begin(), look.base_color.end());
  material.pbrMetallicRoughness.metallicFactor = 0.0;
  material.pbrMetallicRoughness.roughnessFactor = look.roughness;
  material.doubleSided = look.double_sided;
  model.materials.push_back(material);

  tinygltf::Primitive primitive;
  primitive.attributes["POSITION"] = positions;
  primitive.attributes["NORMAL"] = normals;
  primitive.attributes["TEXCOORD_0"] = uvs;
  if (parts >= 0) {
    primitive.attributes["_QORV_VISIBILITY_CLUSTER"] = clusters;
    primitive.attributes["_QORV_COMPONENT_GROUP"] = parts;
  }
  primitive.indices = indices;
  primitive.material = 0;
  primitive.mode = TINYGLTF_MODE_TRIANGLES;
  tinygltf::Mesh gltf_mesh;
  gltf_mesh.name = name;
  gltf_mesh.primitives.push_back(primitive);
  model.meshes.push_back(gltf_mesh);

  tinygltf::Node node;
  node.name = name;
  node.mesh = 0;
  model.nodes.push_back(node);
  tinygltf::Scene scene;
  scene.name = name;
  scene.nodes.push_back(0);
  model.scenes.push_back(scene);
  model.defaultScene = 0;
  return model;
}

// Encodes `model` and writes it below `root`; the exit status of the attempt.
int write(const std::filesystem::path& root, const std::string& relative, const tinygltf::Model& model) {
  std::ostringstream stream;
  tinygltf::TinyGLTF writer;
  if (!writer.WriteGltfSceneToStream(&model, stream, false, true)) {
    return qorv_tool::fail(kTool, "cannot encode " + relative, qorv_tool::kExitUnreadable);
  }
  const std::string bytes = stream.str();
  if (const auto written = qorv_tool::write_file(root / relative, bytes, qorv_tool::Parents::Create); !written) {
    return qorv_tool::report(kTool, written.error());
  }
  std::printf("%s %zu\n", relative.c_str(), bytes.size());
  return qorv_tool::kExitOk;
}

int generate(int argc, char** argv) {
  if (argc != 2) return qorv_tool::usage("primitive-models OUTDIR");
  const std::filesystem::path root = argv[1];
  // Module models: footprint cells times the tile, heights those of the
  // default arena's collision boxes.
  constexpr float kTile = 24.0f;
  const auto slab = [](float width_cells, float height_cells, float bottom, float top) {
    return cuboid({-width_cells * kTile * 0.5f, bottom, -height_cells * kTile * 0.5f},
                  {width_cells * kTile * 0.5f, top, height_cells * kTile * 0.5f});
  };
  const Look deck{{0.30, 0.32, 0.35, 1.0}, 0.8, false};
  const Look wall{{0.24, 0.25, 0.28, 1.0}, 0.85, false};
  const Look conduit{{0.55, 0.60, 0.64, 1.0}, 0.45, false};
  const Look tower{{0.62, 0.66, 0.70, 1.0}, 0.55, false};
  const Look core{{0.80, 0.84, 0.88, 1.0}, 0.4, false};
  const Look turret{{0.58, 0.60, 0.62, 1.0}, 0.5, false};
  const Look hab{{0.40, 0.41, 0.43, 1.0}, 0.75, false};
  const Look ridge{{0.33, 0.31, 0.29, 1.0}, 0.9, false};
  const struct {
    const char* relative;
    const char* name;
    MeshData mesh;
    Look look;
  } files[] = {
      {"models/cube.glb", "cube", box(1.0f), {{1.0, 1.0, 1.0, 1.0}, 0.8, false}},
      {"models/plane.glb", "plane", plane(10.0f), {{1.0, 1.0, 1.0, 1.0}, 0.9, true}},
      {"models/blocks/default/block-default.glb", "block-default", box(1.0f), {{0.42, 0.44, 0.47, 1.0}, 0.85, false}},
      {"models/modules/power-conduit.glb", "power-conduit", cuboid({-0.5f, -0.3f, -0.3f}, {0.5f, 0.3f, 0.3f}), conduit},
      {"models/modules/power-junction.glb", "power-junction", cuboid({-0.6f, -0.6f, -0.6f}, {0.6f, 0.6f, 0.6f}),
       conduit},
      {"models/modules/space-skybox.glb", "space-skybox", inner_sphere(32, 16), {{1.0, 1.0, 1.0, 1.0}, 1.0, false}},
      // The ship's rocket cells hold rounds of 0.125 m calibre, 1.125 m long.
      {"models/ordnance/guided-rocket-v1.glb", "guided-rocket-v1", guided_rocket(0.125f, 1.125f),
       {{0.82, 0.84, 0.86, 1.0}, 0.5, false}},
      {"models/platforms/deck-18x32.glb", "deck-18x32", slab(18, 32, -2.0f, 0.0f), deck},
      {"models/platforms/deck-12x32.glb", "deck-12x32", slab(12, 32, -2.0f, 0.0f), deck},
      {"models/platforms/ledge-6x8.glb", "ledge-6x8", slab(6, 8, -6.0f, 0.0f), deck},
      {"models/platforms/ramp-3x6.glb", "ramp-3x6", wedge(3 * kTile, 6.0f, 6 * kTile), deck},
      {kHangarComplex, "hangar-complex-v1", hangar_complex(2 * kTile, 36.0f, 10 * kTile),
       {{0.36, 0.38, 0.42, 1.0}, 0.7, false}},
      {"models/cover/barrier-4x1.glb", "barrier-4x1", cuboid({-48.0f, 0.0f, -6.0f}, {48.0f, 8.0f, 6.0f}), wall},
      {"models/walls/rim-48x1.glb", "rim-48x1", slab(48, 1, 0.0f, 60.0f), wall},
      {"models/walls/rim-30x1.glb", "rim-30x1", slab(30, 1, 0.0f, 60.0f), wall},
      // Fallback towers, drawn 0.946667 (relay) and 1.066667 (power core)
      // tall: about 0.34 and 0.48 of the tile above their base.
      {"models/modules/relay-tower.glb", "relay-tower", fallback_tower(kTile * 0.34f / 0.946667f), tower},
      {"models/modules/power-core-tower.glb", "power-core-tower", fallback_tower(kTile * 0.48f / 1.066667f), tower},
      {"models/modules/hangar-power-core.glb", "hangar-power-core", hangar_core(0), core},
      {"models/modules/hangar-power-core-lod1.glb", "hangar-power-core-lod1", hangar_core(1), core},
      {"models/modules/hangar-power-core-lod2.glb", "hangar-power-core-lod2", hangar_core(2), core},
      {"models/modules/hangar-power-core-petal.glb", "hangar-power-core-petal", hangar_petal(), core},
      {"models/deployables/grid-turret-v1/foundation.glb", "foundation", turret_foundation(), turret},
      {"models/deployables/grid-turret-v1/chassis.glb", "chassis", turret_chassis(), turret},
      {"models/deployables/grid-turret-v1/power-core.glb", "power-core", turret_power_core(), turret},
      {"models/deployables/grid-turret-v1/mount-yaw-cradle.glb", "mount-yaw-cradle", turret_yaw_cradle(), turret},
      {"models/deployables/grid-turret-v1/mount-cannon.glb", "mount-cannon", mount_cannon(), turret},
      {"models/deployables/grid-turret-v1/mount-laser.glb", "mount-laser", mount_laser(), turret},
      {"models/deployables/grid-turret-v1/mount-missile.glb", "mount-missile", mount_missile(), turret},
      {"models/deployables/grid-turret-v1/mount-emp.glb", "mount-emp", mount_emp(), turret},
      {"models/deployables/grid-turret-v1/fabrication-lattice.glb", "fabrication-lattice", fabrication_lattice(),
       turret},
      {"models/deployables/grid-turret-v1/anchor.glb", "anchor", fabrication_anchor(), turret},
      {"models/deployables/grid-turret-v1/service-field.glb", "service-field", service_field(64),
       {{1.0, 1.0, 1.0, 1.0}, 0.9, true}},
      // The default arena's relay tower and hangar bay parts: each about its
      // own origin with the half extents of its component.
      {"models/infrastructure/relay-tower/collar.glb", "relay-collar", centred_box(2.5f, 0.3f, 2.5f), tower},
      {"models/infrastructure/relay-tower/frame.glb", "relay-frame", centred_box(1.2f, 3.0f, 1.2f), tower},
      {"models/infrastructure/relay-tower/energy.glb", "relay-energy", centred_box(0.8f, 0.5f, 0.8f), tower},
      {"models/infrastructure/relay-tower/crown.glb", "relay-crown", centred_box(1.4f, 0.6f, 1.4f), tower},
      {"models/infrastructure/relay-tower/beacon.glb", "relay-beacon", centred_box(0.3f, 0.4f, 0.3f), tower},
      {"models/infrastructure/hangar-bay/collar.glb", "bay-collar", centred_box(6.0f, 0.3f, 6.0f), tower},
      {"models/infrastructure/hangar-bay/well.glb", "bay-well", centred_box(5.5f, 1.5f, 5.5f), tower},
      {"models/infrastructure/hangar-bay/hatch-east.glb", "bay-hatch-east", hatch_leaf(1.0f), tower},
      {"models/infrastructure/hangar-bay/hatch-west.glb", "bay-hatch-west", hatch_leaf(-1.0f), tower},
      {"models/infrastructure/hangar-bay/lift.glb", "bay-lift", centred_box(4.0f, 0.2f, 4.0f), tower},
      // The power core's tower: the relay tower's parts, drawn in the
      // hangar core's lighter metal.
      {"models/infrastructure/power-core-tower/collar.glb", "core-collar", centred_box(2.5f, 0.3f, 2.5f), core},
      {"models/infrastructure/power-core-tower/frame.glb", "core-frame", centred_box(1.2f, 3.0f, 1.2f), core},
      {"models/infrastructure/power-core-tower/energy.glb", "core-energy", centred_box(0.8f, 0.5f, 0.8f), core},
      {"models/infrastructure/power-core-tower/crown.glb", "core-crown", centred_box(1.4f, 0.6f, 1.4f), core},
      {"models/infrastructure/power-core-tower/beacon.glb", "core-beacon", centred_box(0.3f, 0.4f, 0.3f), core},
      // The relay deployment bay the archive assembles without an arena relay.
      {"models/modules/relay-deployment-bay-well.glb", "relay-deployment-bay-well", deployment_well(), tower},
      {"models/modules/relay-deployment-bay-collar.glb", "relay-deployment-bay-collar", deployment_collar(), tower},
      // Drawn mirrored too: both sides lit.
      {"models/modules/relay-deployment-hatch-leaf.glb", "relay-deployment-hatch-leaf", deployment_hatch_leaf(),
       {{0.62, 0.66, 0.70, 1.0}, 0.55, true}},
      {"models/modules/relay-deployment-lift.glb", "relay-deployment-lift", deployment_lift(), tower},
      // The structures, about twice as tall as the archive looks at them.
      {"models/modules/barrier-straight-short-1x1.glb", "barrier-straight-short-1x1", straight_barrier(1, 25.0f, 0),
       wall},
      {"models/modules/barrier-straight-short-1x1-lod1.glb", "barrier-straight-short-1x1-lod1",
       straight_barrier(1, 25.0f, 1), wall},
      {"models/modules/barrier-straight-short-1x1-lod2.glb", "barrier-straight-short-1x1-lod2",
       straight_barrier(1, 25.0f, 2), wall},
      {"models/modules/barrier-straight-long-2x1.glb", "barrier-straight-long-2x1", straight_barrier(2, 25.0f, 0),
       wall},
      {"models/modules/barrier-straight-long-2x1-lod1.glb", "barrier-straight-long-2x1-lod1",
       straight_barrier(2, 25.0f, 1), wall},
      {"models/modules/barrier-straight-long-2x1-lod2.glb", "barrier-straight-long-2x1-lod2",
       straight_barrier(2, 25.0f, 2), wall},
      {"models/modules/barrier-corner-l-2x2.glb", "barrier-corner-l-2x2", corner_barrier(30.72f, 0), wall},
      {"models/modules/barrier-corner-l-2x2-lod1.glb", "barrier-corner-l-2x2-lod1", corner_barrier(30.72f, 1), wall},
      {"models/modules/barrier-corner-l-2x2-lod2.glb", "barrier-corner-l-2x2-lod2", corner_barrier(30.72f, 2), wall},
      {"models/modules/boundary-1x4.glb", "boundary-1x4", boundary_bulkhead(42.24f), wall},
      {"models/modules/hab-block-2x2-l2-flat.glb", "hab-block-2x2-l2-flat", hab_block(false, 71.04f, 0), hab},
      {"models/modules/hab-block-2x2-l2-flat-lod1.glb", "hab-block-2x2-l2-flat-lod1", hab_block(false, 71.04f, 1),
       hab},
      {"models/modules/hab-block-2x2-l2-flat-lod2.glb", "hab-block-2x2-l2-flat-lod2", hab_block(false, 71.04f, 2),
       hab},
      {"models/modules/hab-block-2x2-l2-raised.glb", "hab-block-2x2-l2-raised", hab_block(true, 76.8f, 0), hab},
      {"models/modules/hab-block-2x2-l2-raised-lod1.glb", "hab-block-2x2-l2-raised-lod1", hab_block(true, 76.8f, 1),
       hab},
      {"models/modules/hab-block-2x2-l2-raised-lod2.glb", "hab-block-2x2-l2-raised-lod2", hab_block(true, 76.8f, 2),
       hab},
      {"models/modules/platform-4x4.glb", "platform-4x4", platform_deck(), deck},
      {"models/modules/platform-4x4-exposed-rock-deck.glb", "platform-4x4-exposed-rock-deck",
       exposed_rock_deck(8.512f), deck},
      {"models/modules/industrial-ridge-tall-2x2.glb", "industrial-ridge-tall-2x2", industrial_ridge(78.72f), ridge},
      {"models/platforms/exposed-rock-deck-12x8.glb", "exposed-rock-deck-12x8", exposed_rock_shelf(), ridge},
      // The deck's variants and the three-level hab blocks of the visual
      // fixtures.
      {"models/modules/platform-4x4-v1.glb", "platform-4x4-v1", grooved_deck(), deck},
      {"models/modules/platform-4x4-v2.glb", "platform-4x4-v2", sunken_bay_deck(), deck},
      {"models/modules/hab-block-2x2-l3-raised.glb", "hab-block-2x2-l3-raised", hab_block_raised_l3(0), hab},
      {"models/modules/hab-block-2x2-l3-raised-lod1.glb", "hab-block-2x2-l3-raised-lod1", hab_block_raised_l3(1), hab},
      {"models/modules/hab-block-2x2-l3-raised-lod2.glb", "hab-block-2x2-l3-raised-lod2", hab_block_raised_l3(2), hab},
      {"models/modules/hab-block-bar-2x6-l3.glb", "hab-block-bar-2x6-l3", hab_block_bar_l3(0), hab},
      {"models/modules/hab-block-bar-2x6-l3-lod1.glb", "hab-block-bar-2x6-l3-lod1", hab_block_bar_l3(1), hab},
      {"models/modules/hab-block-bar-2x6-l3-lod2.glb", "hab-block-bar-2x6-l3-lod2", hab_block_bar_l3(2), hab},
      {"models/modules/hab-block-l-4x4-l3.glb", "hab-block-l-4x4-l3", hab_block_l_l3(0), hab},
      {"models/modules/hab-block-l-4x4-l3-lod1.glb", "hab-block-l-4x4-l3-lod1", hab_block_l_l3(1), hab},
      {"models/modules/hab-block-l-4x4-l3-lod2.glb", "hab-block-l-4x4-l3-lod2", hab_block_l_l3(2), hab},
      {"models/modules/hab-block-c-8x7-l3.glb", "hab-block-c-8x7-l3", hab_block_c_l3(0), hab},
      {"models/modules/hab-block-c-8x7-l3-lod1.glb", "hab-block-c-8x7-l3-lod1", hab_block_c_l3(1), hab},
      {"models/modules/hab-block-c-8x7-l3-lod2.glb", "hab-block-c-8x7-l3-lod2", hab_block_c_l3(2), hab},
  };
  for (const auto& file : files) {
    const int status = write(root, file.relative, build(file.name, file.mesh, file.look));
    if (status != qorv_tool::kExitOk) return status;
  }
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return generate(argc, argv); });
}
