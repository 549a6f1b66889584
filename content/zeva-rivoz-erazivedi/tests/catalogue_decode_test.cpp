// Decoding the catalogue: size, reading, schema and counts, the model rules,
// and the residency entries.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "catalogue_builder.h"
#include "qorv_residency/resource_manifest.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace catalogue_decode_test {
namespace {

using namespace catalogue_test;
using zeva_rivoz_erazivedi::CatalogueResidencyError;
using zeva_rivoz_erazivedi::RuntimeModelCatalogue;


// Deriving the digest from the path gives the same path the same digest on every call, so a test
// can rebuild it with digest_hex. Format and length keep the defaults, which is where the 4096
// expected in the residency entries comes from.
Model glb(const std::string& path) { return Model{.path = path, .sha256 = digest_hex(path)}; }

// The smallest document that decodes: one glb model and no families key. No family level has to
// match the model's path or digest, so a row can change either one and break only the rule it is
// about.
Document schema1_document() {
  Document doc;
  doc.schema = "1";
  doc.families_key = false;
  doc.models = {glb("models/a.glb")};
  return doc;
}

TEST(CatalogueDecode, TheValidDocumentsDecode) {
  EXPECT_EQ(outcome(valid_document()), "ok");
  EXPECT_EQ(outcome(schema1_document()), "ok");
  const auto catalogue = RuntimeModelCatalogue::decode(to_json(valid_document()));
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(catalogue->schema(), 2u);
  // The static family brings three glb models and the compiled model makes four. Decoded models
  // stand in path order, so index 0 here is the compiled model, wherever the builder's own list
  // holds it.
  ASSERT_EQ(catalogue->models().size(), 4u);
  EXPECT_EQ(catalogue->models()[0].path, "models/props/crate.qvmt");
  EXPECT_EQ(catalogue->models()[0].format, zeva_rivoz_erazivedi::RuntimeModelFormat::CompiledModelV1);
  EXPECT_EQ(catalogue->models()[0].input_bytes, 2048u);
  EXPECT_EQ(catalogue->families().size(), 1u);
}

TEST(CatalogueDecode, SizeBound) {
  const std::string json = to_json(valid_document());
  // Trailing spaces are JSON white space, so the padding changes the size and nothing else. The
  // subtraction is unsigned and needs a valid document shorter than the limit.
  const std::string exactly = json + std::string(zeva_rivoz_erazivedi::kMaxCatalogueBytes - json.size(), ' ');
  ASSERT_EQ(exactly.size(), 1048576u);
  EXPECT_EQ(outcome(exactly), "ok");
  // One more space is still readable JSON, so only the size can refuse it. Unreadable text such as
  // a run of x would otherwise give InvalidModelPath, so InvalidModelCount on the next line shows
  // which check came first.
  EXPECT_EQ(outcome(exactly + " "), "InvalidModelCount");
  EXPECT_EQ(outcome(std::string(1048577, 'x')), "InvalidModelCount") << "checked before any parsing";
}

// The reader bounds its nesting: a document of nothing but opening brackets,
// or of brackets nested far deeper than any record, is refused as unreadable
// without exhausting the stack.
TEST(CatalogueDecode, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // The input is exactly as long as the size limit allows. One byte more would give
  // InvalidModelCount and never reach the reader.
  EXPECT_EQ(outcome(std::string(1048576, '[')), "InvalidModelPath");
  EXPECT_EQ(outcome(std::string(524288, '[') + std::string(524288, ']')), "InvalidModelPath");
  // Each round adds 5 bytes and opens one object that is never closed. The loop stops at 1,048,570
  // bytes, which is 209,714 nested objects and still within the size limit.
  std::string objects;
  while (objects.size() + 6 < 1048576) objects += "{\"a\":";
  EXPECT_EQ(outcome(objects), "InvalidModelPath");
  // Deep values inside the keys a static authority ignores are bounded too.
  Document doc = valid_document();
  doc.families[0].authority =
      R"({"kind":"static-render-v1","note":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(outcome(doc), "InvalidModelPath");
  // Twenty brackets inside the root, the family list, the family and the authority make 24 levels,
  // and that still decodes. The nesting bound must therefore stay above this depth.
  doc.families[0].authority = R"({"kind":"static-render-v1","note":)" + std::string(20, '[') + std::string(20, ']') + "}";
  EXPECT_EQ(outcome(doc), "ok");
}

TEST(CatalogueDecode, UnreadableDocuments) {
  const std::string valid = to_json(valid_document());
  struct Case {
    const char* what;
    std::string json;
    const char* expected;
  };
  // Whatever cannot be read into the record gives InvalidModelPath, while a value that reads but
  // breaks a schema or count rule gives InvalidModelCount. Schema 4294967295 fits 32 unsigned bits
  // and fails only as an unknown schema; 4294967296 does not fit and is unreadable. The last row
  // has an empty model list too, yet the null families decide, so reading comes before counting.
  // The edits rely on to_json writing no white space, since replace_once fails the test when its
  // text is absent.
  const Case cases[] = {
      {"surrounding JSON white space", " \t\r\n" + valid + "\n\t ", "ok"},
      {"trailing content", valid + "x", "InvalidModelPath"},
      {"two documents", valid + valid, "InvalidModelPath"},
      {"leading form feed", "\f" + valid, "InvalidModelPath"},
      {"empty input", "", "InvalidModelPath"},
      {"syntax error", valid.substr(0, valid.size() - 1), "InvalidModelPath"},
      {"root is an array", "[" + valid + "]", "InvalidModelPath"},
      {"invalid UTF-8 in a string", replace_once(valid, "lod0.glb\"", "lod0\xC3.glb\""), "InvalidModelPath"},
      {"repeated root key", replace_once(valid, "{\"schema\":2,", "{\"schema\":2,\"schema\":2,"), "InvalidModelPath"},
      {"unknown root key", replace_once(valid, "{\"schema\":2,", "{\"schema\":2,\"note\":1,"), "InvalidModelPath"},
      {"missing schema", replace_once(valid, "\"schema\":2,", ""), "InvalidModelPath"},
      {"schema 2.0", replace_once(valid, "\"schema\":2", "\"schema\":2.0"), "InvalidModelPath"},
      {"schema 2e0", replace_once(valid, "\"schema\":2", "\"schema\":2e0"), "InvalidModelPath"},
      {"schema -1", replace_once(valid, "\"schema\":2", "\"schema\":-1"), "InvalidModelPath"},
      {"schema 4294967296", replace_once(valid, "\"schema\":2", "\"schema\":4294967296"), "InvalidModelPath"},
      {"schema 4294967295", replace_once(valid, "\"schema\":2", "\"schema\":4294967295"), "InvalidModelCount"},
      {"schema as text", replace_once(valid, "\"schema\":2", "\"schema\":\"2\""), "InvalidModelPath"},
      {"models not an array", R"({"schema":1,"models":{}})", "InvalidModelPath"},
      {"models empty", R"({"schema":1,"models":[]})", "InvalidModelCount"},
      {"families null", R"({"schema":1,"models":[],"progressiveFamilies":null})", "InvalidModelPath"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.json), c.expected) << c.what;
}

TEST(CatalogueDecode, SchemaAndCounts) {
  // Schema 2 needs at least one family. Schema 1 must have none, but may either leave the key out
  // or write an empty list.
  run_rows(valid_document, {
      {"schema 1 with families", [](Document& d) { d.schema = "1"; }, "InvalidModelCount"},
      {"schema 2 without the key", [](Document& d) { d.families_key = false; }, "InvalidModelCount"},
      {"schema 2 with an empty list", [](Document& d) { d.families.clear(); }, "InvalidModelCount"},
      {"schema 1 with an empty list",
       [](Document& d) {
         d.schema = "1";
         // Clearing the list leaves families_key set, so the key is still written, with an empty
         // array.
         d.families.clear();
       },
       "ok"},
      {"schema 1 without the key",
       [](Document& d) {
         d.schema = "1";
         d.families_key = false;
       },
       "ok"},
      {"schema 0", [](Document& d) { d.schema = "0"; }, "InvalidModelCount"},
      {"schema 3", [](Document& d) { d.schema = "3"; }, "InvalidModelCount"},
      {"no models",
       [](Document& d) {
         // Starting from the schema 1 document leaves the empty model list as the only broken
         // rule; the valid document's family would still name models that are gone.
         d = schema1_document();
         d.models.clear();
       },
       "InvalidModelCount"},
      {"256 models",
       [](Document& d) {
         // The valid document already holds 4 models, so 252 more reach the limit of 256, and the
         // 253 of the next row make 257. None of the added models belongs to a family, so a glb
         // model may stand in the list unused.
         for (int i = 0; i < 252; ++i) d.models.push_back(glb("models/filler/" + std::to_string(1000 + i) + ".glb"));
       },
       "ok"},
      {"257 models",
       [](Document& d) {
         for (int i = 0; i < 253; ++i) d.models.push_back(glb("models/filler/" + std::to_string(1000 + i) + ".glb"));
       },
       "InvalidModelCount"},
  });
}

TEST(CatalogueDecode, ModelRecords) {
  // The last two rows separate reading from the length rule. 18446744073709551616 is 2^64 and
  // cannot be held in 64 bits, so the record is unreadable; one less is read and then refused as
  // too long.
  run_rows(valid_document, {
      {"model with an extra key", [](Document& d) { d.models[0].extra = ",\"note\":1"; }, "InvalidModelPath"},
      {"model with a repeated key", [](Document& d) { d.models[0].extra = ",\"format\":\"glb\""; },
       "InvalidModelPath"},
      {"format gltf", [](Document& d) { d.models.back().format = "gltf"; }, "InvalidModelPath"},
      {"format GLB", [](Document& d) { d.models.back().format = "GLB"; }, "InvalidModelPath"},
      {"inputBytes 1.5", [](Document& d) { d.models[0].input_bytes = "1.5"; }, "InvalidModelPath"},
      {"inputBytes -1", [](Document& d) { d.models[0].input_bytes = "-1"; }, "InvalidModelPath"},
      {"inputBytes beyond 64 bits", [](Document& d) { d.models[0].input_bytes = "18446744073709551616"; },
       "InvalidModelPath"},
      {"inputBytes at the 64-bit limit", [](Document& d) { d.models[0].input_bytes = "18446744073709551615"; },
       "InvalidInputLength"},
  });
  // The builder quotes each path and writes the length key for every model, so a wrong type or a
  // missing key has to be edited into the finished text. The compiled model's 2048 differs from
  // the default 4096, which lets the second edit find its record.
  std::string json = to_json(valid_document());
  EXPECT_EQ(outcome(replace_once(json, "\"path\":\"models/props/crate.qvmt\"", "\"path\":7")), "InvalidModelPath");
  EXPECT_EQ(outcome(replace_once(json, "\"inputBytes\":2048,", "")), "InvalidModelPath");
}

TEST(CatalogueDecode, PathRules) {
  // Replaces the whole document with a single model of the given path and format. The digest stays
  // that of models/a.glb, because decoding does not tie a digest to the path's text.
  const auto only = [](std::string path, std::string format = "glb") {
    return [path, format](Document& d) {
      d = schema1_document();
      d.models[0].path = path;
      d.models[0].format = format;
    };
  };
  // Capitals are allowed in a file name but not in the leading models segment or in the extension.
  // The extension must also fit the format, so the same .qvmt path passes as a compiled model and
  // fails as glb.
  run_rows(valid_document, {
      {"dot-dot segment", only("models/a/../b.glb"), "InvalidModelPath"},
      {"dot segment", only("models/./b.glb"), "InvalidModelPath"},
      {"double slash", only("models//b.glb"), "InvalidModelPath"},
      {"capitalised first segment", only("Models/b.glb"), "InvalidModelPath"},
      {"space", only("models/a b.glb"), "InvalidModelPath"},
      {"plus sign", only("models/a+b.glb"), "InvalidModelPath"},
      {"non-ASCII", only("models/caf\u00E9.glb"), "InvalidModelPath"},
      {"backslash", only("models/a\\\\b.glb"), "InvalidModelPath"},
      {"capital extension", only("models/b.GLB"), "InvalidModelPath"},
      {"too short", only("models"), "InvalidModelPath"},
      {"outside models", only("textures/b.glb"), "InvalidModelPath"},
      {"capitals, digits, - and _ in the name", only("models/Crate-01_B.glb"), "ok"},
      {"nested directories", only("models/a/b/c.d.glb"), "ok"},
      {"compiled model ending in .glb", only("models/b.glb", "compiled-model-v1"), "InvalidModelPath"},
      {"compiled model ending in .qvmt", only("models/b.qvmt", "compiled-model-v1"), "ok"},
      {"glb ending in .qvmt", only("models/b.qvmt"), "InvalidModelPath"},
      {"same path twice",
       [](Document& d) {
         d = schema1_document();
         // Sorting leaves the two equal paths side by side, so the order rule has to be strictly
         // ascending to refuse them.
         d.models.push_back(d.models[0]);
       },
       "InvalidModelPath"},
      {"descending order",
       [](Document& d) {
         d = schema1_document();
         // Without this the builder would sort the two models and the document would decode.
         d.sort_models = false;
         d.models = {glb("models/b.glb"), glb("models/a.glb")};
       },
       "InvalidModelPath"},
      {"a prefix right before the longer path",
       [](Document& d) {
         d = schema1_document();
         d.sort_models = false;
         // The first path is a full prefix of the second, and the shorter string sorts first, so
         // this order is ascending.
         d.models = {glb("models/a.glb"), glb("models/a.glb-2.glb")};
       },
       "ok"},
      {"order compares bytes: upper case before lower",
       [](Document& d) {
         d = schema1_document();
         d.sort_models = false;
         // 'b' is 0x62 and 'B' is 0x42, so the pair descends when compared byte by byte.
         d.models = {glb("models/b.glb"), glb("models/B.glb")};
       },
       "InvalidModelPath"},
  });
}

TEST(CatalogueDecode, LengthAndDigestRules) {
  const auto first = [](std::function<void(Model&)> change) {
    return [change](Document& d) {
      d = schema1_document();
      change(d.models[0]);
    };
  };
  const auto compiled = [](std::string bytes) {
    return [bytes](Document& d) {
      d = schema1_document();
      d.models[0] = Model{.path = "models/a.qvmt", .sha256 = digest_hex("a"), .format = "compiled-model-v1",
                          .input_bytes = bytes};
    };
  };
  // The length limit depends on the format and is inclusive: 536870912 (2^29) for glb and 67108864
  // (2^26) for compiled models. Each limit is paired with the value one above it, and 0 is refused
  // for both.
  run_rows(valid_document, {
      {"inputBytes 0", first([](Model& m) { m.input_bytes = "0"; }), "InvalidInputLength"},
      {"glb 536870912", first([](Model& m) { m.input_bytes = "536870912"; }), "ok"},
      {"glb 536870913", first([](Model& m) { m.input_bytes = "536870913"; }), "InvalidInputLength"},
      {"compiled 67108864", compiled("67108864"), "ok"},
      {"compiled 67108865", compiled("67108865"), "InvalidInputLength"},
      {"compiled 0", compiled("0"), "InvalidInputLength"},
      {"digest with one upper-case letter",
       first([](Model& m) {
         // Needs a digest with at least one letter, since the position found is used as an index.
         // A 'c' becomes 99 - 97 + 65 = 67, which is 'C'.
         const auto at = m.sha256.find_first_of("abcdef");
         m.sha256[at] = static_cast<char>(m.sha256[at] - 'a' + 'A');
       }),
       "InvalidDigest"},
      {"digest of 63 characters", first([](Model& m) { m.sha256.pop_back(); }), "InvalidDigest"},
      {"digest of 65 characters", first([](Model& m) { m.sha256 += "0"; }), "InvalidDigest"},
      {"digest with a g", first([](Model& m) { m.sha256[10] = 'g'; }), "InvalidDigest"},
      {"path rule before length rule",
       first([](Model& m) {
         // Two rules are broken at once here and in the next row, so the error shows their order
         // within a model: path, then length, then digest.
         m.path = "models/A B.glb";
         m.input_bytes = "0";
       }),
       "InvalidModelPath"},
      {"length rule before digest rule",
       first([](Model& m) {
         m.input_bytes = "0";
         m.sha256 = "x";
       }),
       "InvalidInputLength"},
      {"digest failure in the first model wins over a path failure in the third",
       [](Document& d) {
         d = schema1_document();
         d.sort_models = false;
         d.models = {glb("models/a.glb"), glb("models/b.glb"), glb("models/c c.glb")};
         // All rules run on one model before the next is looked at. Checking every path first
         // would report the space in the third path instead.
         d.models[0].sha256 = "bad";
       },
       "InvalidDigest"},
  });
}

TEST(CatalogueErrors, CodesAndDebugForms) {
  using zeva_rivoz_erazivedi::CatalogueErrorCode;
  using qorv_residency::ManifestError;
  using qorv_residency::ManifestErrorCode;
  struct Case {
    CatalogueResidencyError error;
    std::uint32_t code;
    const char* debug;
  };
  // The catalogue's own errors use codes 10 to 15. A wrapped manifest error shows its inner form
  // in brackets and has a code below that range, 0 or 8 here.
  const Case cases[] = {
      {CatalogueResidencyError::of(CatalogueErrorCode::MissingInputLength), 10, "MissingInputLength"},
      {CatalogueResidencyError::of(CatalogueErrorCode::InvalidInputLength), 11, "InvalidInputLength"},
      {CatalogueResidencyError::of(CatalogueErrorCode::InvalidDigest), 12, "InvalidDigest"},
      {CatalogueResidencyError::of(CatalogueErrorCode::InvalidModelPath), 13, "InvalidModelPath"},
      {CatalogueResidencyError::of(CatalogueErrorCode::ConflictingModelMetadata), 14, "ConflictingModelMetadata"},
      {CatalogueResidencyError::of(CatalogueErrorCode::InvalidModelCount), 15, "InvalidModelCount"},
      {CatalogueResidencyError::manifest(ManifestError::of(ManifestErrorCode::InvalidSource)), 0,
       "Manifest(InvalidSource)"},
      {CatalogueResidencyError::manifest(
           ManifestError::of(ManifestErrorCode::InvalidLimits, qorv_residency::ResourceId::try_new(3).value())),
       8, "Manifest(InvalidLimits(ResourceId(3)))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.code, c.code) << c.debug;
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
  // Index 7 is the InvalidLimits case, whose payload is the resource id. A row added before it
  // moves the index.
  EXPECT_EQ(cases[7].error.payload, 3u);
}

// Three models of both formats, listed out of order in the builder; the
// builder writes them sorted.
Document three_models() {
  Document doc = schema1_document();
  doc.models = {glb("models/c.glb"),
                Model{.path = "models/b.qvmt", .sha256 = digest_hex("b"), .format = "compiled-model-v1",
                      .input_bytes = "77"},
                glb("models/a.glb")};
  return doc;
}

TEST(CatalogueResidencySpecs, OnePerModelInPathOrder) {
  using namespace qorv_residency;
  const auto catalogue = RuntimeModelCatalogue::decode(to_json(three_models()));
  ASSERT_TRUE(catalogue);
  // The first argument becomes the source kind of each entry, and the third is the prepared limit
  // of the glb models. The compiled model expects 67108864 instead.
  const auto resources = catalogue->residency_specs(18, 1, 33554432, 67108864);
  ASSERT_TRUE(resources);
  ASSERT_EQ(resources->size(), 3u);
  const char* paths[] = {"models/a.glb", "models/b.qvmt", "models/c.glb"};
  const std::uint32_t kinds[] = {2, 8, 2};
  const std::uint64_t prepared[] = {33554432, 67108864, 33554432};
  const std::uint64_t input[] = {4096, 77, 4096};
  for (std::size_t i = 0; i < 3; ++i) {
    const ResourceSpec& resource = (*resources)[i];
    // Ids count from 1 in decoded path order, so models/c.glb gets id 3 although the builder lists
    // it first.
    EXPECT_EQ(resource.id.get(), i + 1);
    EXPECT_EQ(resource.source.kind(), 18u);
    EXPECT_EQ(resource.source.locator(), paths[i]);
    EXPECT_EQ(resource.kind, kinds[i]);
    EXPECT_EQ(resource.format, 1u);
    EXPECT_EQ(resource.limits, (ResourceLimits{input[i], prepared[i], 67108864}));
    EXPECT_TRUE(resource.dependencies.empty());
    EXPECT_EQ(veva_varu::sha256::to_hex(resource.digest), catalogue->models()[i].sha256);
  }
  // The entries make a manifest as they are.
  const auto manifest = ResourceManifest::try_new(*resources);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->size(), 3u);
}

TEST(CatalogueResidencySpecs, Failures) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto catalogue = RuntimeModelCatalogue::decode(to_json(three_models()));
  ASSERT_TRUE(catalogue);
  Document compiled_only = schema1_document();
  compiled_only.models = {Model{.path = "models/b.qvmt", .sha256 = digest_hex("b"), .format = "compiled-model-v1"}};
  const auto compiled = RuntimeModelCatalogue::decode(to_json(compiled_only));
  ASSERT_TRUE(compiled);
  Document large = schema1_document();
  // The largest length a glb model may have, which lets the Failures table reach the overflow
  // boundary with an exact sum.
  large.models[0].input_bytes = "536870912";
  const auto big = RuntimeModelCatalogue::decode(to_json(large));
  ASSERT_TRUE(big);
  // The path rules set no length; the source locator holds at most 4,096 bytes.
  const auto long_path = [](std::size_t bytes) {
    Document doc = schema1_document();
    // "models/" and ".glb" take 11 bytes, so 4096 gives 4,085 letters p. A count below 11 would
    // wrap around.
    doc.models[0].path = "models/" + std::string(bytes - 11, 'p') + ".glb";
    return RuntimeModelCatalogue::decode(to_json(doc));
  };
  Document compiled_first = schema1_document();
  compiled_first.models = {Model{.path = "models/a.qvmt", .sha256 = digest_hex("a"), .format = "compiled-model-v1"},
                           glb("models/b.glb")};
  const auto glb_second = RuntimeModelCatalogue::decode(to_json(compiled_first));
  ASSERT_TRUE(glb_second);
  // Both paths decode, so a refusal in the table comes from residency_specs. The results are kept
  // in named variables because the cases hold pointers to them.
  const auto path_4096 = long_path(4096);
  const auto path_4097 = long_path(4097);
  ASSERT_TRUE(path_4096);
  ASSERT_TRUE(path_4097);

  struct Case {
    const char* what;
    const RuntimeModelCatalogue* catalogue;
    std::uint32_t source_kind;
    std::uint64_t glb_limit;
    const char* expected;
  };
  // A glb limit of 0 matters only when a glb model is present, and the id in the error is the
  // position among all models, hence 2 when a compiled model comes first. Input length plus glb
  // limit must fit 64 bits: 536870912 + (kMax - 536870912) is exactly kMax and passes, one more
  // overflows.
  const Case cases[] = {
      {"glb limit 0", &*catalogue, 18, 0, "Manifest(InvalidLimits(ResourceId(1)))"},
      {"glb limit 0, compiled models only", &*compiled, 18, 0, "ok"},
      {"glb limit 0, the glb model second", &*glb_second, 18, 0, "Manifest(InvalidLimits(ResourceId(2)))"},
      {"sum overflows", &*big, 18, kMax - 536870912 + 1, "Manifest(InvalidLimits(ResourceId(1)))"},
      {"sum is the largest value", &*big, 18, kMax - 536870912, "ok"},
      {"source kind 0", &*catalogue, 0, 33554432, "Manifest(InvalidSource)"},
      {"path of 4,096 bytes", &*path_4096, 18, 33554432, "ok"},
      {"path of 4,097 bytes", &*path_4097, 18, 33554432, "Manifest(InvalidSource)"},
  };
  for (const Case& c : cases) {
    const auto resources = c.catalogue->residency_specs(c.source_kind, 1, c.glb_limit, 67108864);
    EXPECT_EQ(resources ? "ok" : debug_string(resources.error()), c.expected) << c.what;
  }
  const auto refused = catalogue->residency_specs(18, 1, 0, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 8u);
  EXPECT_EQ(refused.error().payload, 1u);
}

}  // namespace

}  // namespace catalogue_decode_test
