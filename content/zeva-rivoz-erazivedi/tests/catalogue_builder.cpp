/*
 * Builds catalogue JSON for tests from plain structures and reports how the catalogue decodes it.
 * Numbers and a few other values are held as raw JSON text and spliced in unescaped, so a test can
 * write malformed or out-of-range input that a typed writer could not produce. The usual path is
 * an add_ function or valid_document, a change to one field, then to_json and outcome, which gives
 * "ok" or the error text. Digests are hashes of names, so they are well-formed and repeatable
 * without real files.
 */
#include "catalogue_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "veva_varu/sha256.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace catalogue_test {
namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The raw value is inserted as it stands; text values must go through quoted first.
std::string member(const std::string& key, const std::string& raw) { return quoted(key) + ":" + raw; }

template <typename T, typename F>
std::string array_of(const std::vector<T>& items, F write) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += write(items[i]);
  }
  return out + "]";
}

// extra follows the last member with no separator, so non-empty text has to bring its own comma.
std::string write_model(const Model& m) {
  return "{" + member("path", quoted(m.path)) + "," + member("inputBytes", m.input_bytes) + "," +
         member("sha256", quoted(m.sha256)) + "," + member("format", quoted(m.format)) + m.extra + "}";
}

std::string write_family(const Family& f) {
  std::string out = "{" + member("format", quoted(f.format)) + "," + member("coordinateSpace", quoted(f.coordinate_space));
  out += "," + member("models", array_of(f.levels, [](const Level& l) {
           return "{" + member("path", quoted(l.path)) + "," + member("sha256", quoted(l.sha256)) + "," +
                  member("vertices", l.vertices) + "," + member("triangles", l.triangles) + "}";
         }));
  out += "," + member("tiers", array_of(f.tiers, [](const Tier& t) {
           std::string tier = "{" + member("parentSha256", quoted(t.parent)) + "," +
                              member("rootDisplacementBound", t.bound) + "," +
                              member("correspondenceSha256", quoted(t.correspondence));
           // An unset companion drops the key; a set one is raw JSON, so "null" writes a null
           // value and a digest needs its own quotes.
           if (t.companion) tier += "," + member("companionSha256", *t.companion);
           return tier + "}";
         }));
  const auto corner = [](const std::array<std::string, 3>& c) { return "[" + c[0] + "," + c[1] + "," + c[2] + "]"; };
  out += "," + member("bounds", "{" + member("minimum", corner(f.minimum)) + "," + member("maximum", corner(f.maximum)) + "}");
  out += "," + member("policy", "{" + member("enterPixels", f.enter) + "," + member("exitPixels", f.exit) + "," +
                                    member("transitionSeconds", f.seconds) + "}");
  out += "," + member("authority", f.authority);
  // A motion that is set wins over motion_null, which writes an explicit null; with neither, the
  // key is absent.
  if (f.motion) {
    const Motion& m = *f.motion;
    out += "," + member("motion", "{" + member("format", quoted(m.format)) + "," +
                                      member("carriers", array_of(m.carriers, [](const Carrier& c) {
                                        return "{" + member("path", quoted(c.path)) + "," +
                                               member("sha256", quoted(c.sha256)) + "," +
                                               member("sourceTier", c.source_tier) + "," +
                                               member("collapseCount", c.collapse_count) + "," +
                                               member("scheduleSha256", quoted(c.schedule)) + "," +
                                               member("companionSha256", quoted(c.companion)) + c.extra + "}";
                                      })) +
                                      "," + member("transitions", array_of(m.transitions, [](const Transition& t) {
                                        return "{" + member("sourceTier", t.source_tier) + "," +
                                               member("targetTier", t.target_tier) + "," +
                                               member("carrier", t.carrier) + "," +
                                               member("targetStop", t.target_stop) + "," +
                                               member("rootMotionBound", t.bound) + "," +
                                               member("proofSha256", quoted(t.proof)) + "}";
                                      })) +
                                      "}");
  } else if (f.motion_null) {
    out += "," + member("motion", "null");
  }
  return out + f.extra + "}";
}

}  // namespace

std::string digest_hex(const std::string& name) { return veva_varu::sha256::to_hex(veva_varu::sha256::digest(name)); }

// Families are written in the order they were added, so several of them need ascending directories
// to pass the level 0 order in family_holds.
std::size_t add_static_family(Document& doc, const std::string& dir) {
  Family family;
  // Both columns halve at each level, which meets step_holds: triangles must fall and vertices
  // must not rise.
  const char* counts[3][2] = {{"1200", "2000"}, {"600", "1000"}, {"300", "500"}};
  for (int i = 0; i < 3; ++i) {
    const std::string path = "models/" + dir + "/lod" + std::to_string(i) + ".glb";
    doc.models.push_back(Model{.path = path, .sha256 = digest_hex(path)});
    family.levels.push_back(Level{path, digest_hex(path), counts[i][0], counts[i][1]});
  }
  for (int i = 0; i < 2; ++i) {
    // The parent is the digest of the finer level, and the bounds rise from 0.25 to 0.5 because
    // family_holds refuses a falling pair.
    family.tiers.push_back(Tier{.parent = family.levels[static_cast<std::size_t>(i)].sha256,
                                .bound = i == 0 ? "0.25" : "0.5",
                                .correspondence = digest_hex(dir + " correspondence " + std::to_string(i))});
  }
  doc.families.push_back(family);
  return doc.families.size() - 1;
}

std::size_t add_ship_family(Document& doc, const std::string& dir) {
  const std::size_t index = add_static_family(doc, dir);
  // Taken after add_static_family, whose push_back may move the families; that is also why an
  // index is returned and not a reference.
  Family& family = doc.families[index];
  for (std::size_t i = 0; i < 2; ++i) family.tiers[i].companion = quoted(digest_hex(dir + " companion " + std::to_string(i)));
  // For "ships/a" the manifest is models/ships/a.runtime.json, so its directory models/ships/
  // covers the level paths. artifactID uses the part after the last slash, "artifact-a"; without a
  // slash npos + 1 is 0 and the whole name is used.
  family.authority = "{" + member("kind", quoted("ship-render-v1")) + "," +
                     member("manifestPath", quoted("models/" + dir + ".runtime.json")) + "," +
                     member("manifestSha256", quoted(digest_hex(dir + " manifest"))) + "," +
                     member("artifactID", quoted("artifact-" + dir.substr(dir.rfind('/') + 1))) + "," +
                     member("resourceID", quoted("resource/" + dir)) + "}";
  return index;
}

void add_motion(Document& doc, std::size_t index) {
  Family& family = doc.families[index];
  // Level 0 at "models/props/crate/lod0.glb" gives "models/props/crate", so the models/ prefix is
  // already included.
  const std::string dir = family.levels[0].path.substr(0, family.levels[0].path.rfind('/'));
  Motion motion;
  const char* counts[2] = {"10", "6"};
  for (int j = 0; j < 2; ++j) {
    const std::string path = dir + "/carrier" + std::to_string(j) + ".glb";
    // Each carrier is also listed as a catalogue model under the same path and digest, so a change
    // to one side alone makes them disagree.
    doc.models.push_back(Model{.path = path, .sha256 = digest_hex(path)});
    motion.carriers.push_back(Carrier{.path = path,
                                      .sha256 = digest_hex(path),
                                      .source_tier = std::to_string(j),
                                      .collapse_count = counts[j],
                                      .schedule = digest_hex(path + " schedule"),
                                      .companion = digest_hex(path + " companion")});
  }
  // The 10 and the 6 in these rows equal the collapse counts of carriers 0 and 1 above; keep them
  // in step when changing either.
  motion.transitions = {
      {"0", "1", "0", "4", "0.5", digest_hex(dir + " proof 0")},
      {"0", "2", "0", "10", "1.5", digest_hex(dir + " proof 1")},
      {"1", "2", "1", "6", "0.75", digest_hex(dir + " proof 2")},
  };
  family.motion = motion;
}

Document valid_document() {
  Document doc;
  add_static_family(doc, "props/crate");
  // Added last but sorted first by to_json: after "models/props/crate" comes '.', which is less
  // than the '/' of the level paths.
  doc.models.push_back(Model{.path = "models/props/crate.qvmt",
                             .sha256 = digest_hex("compiled crate"),
                             .format = "compiled-model-v1",
                             .input_bytes = "2048"});
  return doc;
}

std::string to_json(const Document& doc) {
  // Sorts a copy, so the document keeps its own order. Turning sort_models off lets a test write
  // an unsorted list, which check_model refuses; the stable sort keeps equal paths in the order
  // added.
  std::vector<Model> models = doc.models;
  if (doc.sort_models) {
    std::stable_sort(models.begin(), models.end(), [](const Model& a, const Model& b) { return a.path < b.path; });
  }
  std::string out = "{" + member("schema", doc.schema) + "," + member("models", array_of(models, write_model));
  if (doc.families_key) out += "," + member("progressiveFamilies", array_of(doc.families, write_family));
  return out + doc.extra + "}";
}

std::string outcome(const std::string& json) {
  const auto catalogue = zeva_rivoz_erazivedi::RuntimeModelCatalogue::decode(json);
  return catalogue ? "ok" : zeva_rivoz_erazivedi::debug_string(catalogue.error());
}

std::string outcome(const Document& doc) { return outcome(to_json(doc)); }

void run_rows(const std::function<Document()>& base, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // A new base document per row keeps one row's change from leaking into the next.
    Document doc = base();
    row.change(doc);
    EXPECT_EQ(outcome(doc), row.expected) << row.what;
  }
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced. A missing one records a test failure and returns the
  // text unchanged, so a stale pattern does not pass unnoticed.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "missing: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace catalogue_test
