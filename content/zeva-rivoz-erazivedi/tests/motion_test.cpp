// Motion records: reading, the rules of validate_motion and the canonical
// member.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "catalogue_builder.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace motion_test {
namespace {

using namespace catalogue_test;
using zeva_rivoz_erazivedi::RuntimeModelCatalogue;

// The valid document with a valid motion record on its family: carriers of 10
// and 6 steps, stops 4, 10 and 6.
Document motion_document() {
  // add_motion also adds the two carrier models to the model list, since a carrier has to name a
  // glb model listed there.
  Document doc = valid_document();
  add_motion(doc, 0);
  return doc;
}


// Turns a change to the motion record into a change to the document, as a Row needs. The optional
// is dereferenced unchecked, so the base document must have a motion record on family 0;
// motion_document provides it.
std::function<void(Document&)> motion(std::function<void(Motion&)> f) {
  return [f](Document& d) { f(*d.families[0].motion); };
}
std::function<void(Document&)> carrier(std::size_t j, std::function<void(Carrier&)> f) {
  return [j, f](Document& d) { f(d.families[0].motion->carriers[j]); };
}
std::function<void(Document&)> transition(std::size_t i, std::function<void(Transition&)> f) {
  return [i, f](Document& d) { f(d.families[0].motion->transitions[i]); };
}
// Points carrier j at another catalogue model path, keeping the digests in
// step with the list.
std::function<void(Document&)> carrier_at(std::size_t j, std::string path) {
  return [j, path](Document& d) {
    Carrier& c = d.families[0].motion->carriers[j];
    // The list entry is found by the carrier's old path, so this loop has to run before c.path is
    // overwritten. Renaming only the carrier would fail as a path missing from the list, whatever
    // its length.
    for (Model& m : d.models) {
      if (m.path == c.path) {
        m.path = path;
        m.sha256 = digest_hex(path);
      }
    }
    c.path = path;
    c.sha256 = digest_hex(path);
  };
}
std::function<void(Document&)> stops(std::string c0, std::string c1, std::string t0, std::string t1, std::string t2) {
  // Sets all five step counts together because the rules tie them to each other; a row can then
  // break one relation and keep the others. The arguments are copied into the closure, which runs
  // after this call has returned.
  return [=](Document& d) {
    Motion& m = *d.families[0].motion;
    m.carriers[0].collapse_count = c0;
    m.carriers[1].collapse_count = c1;
    m.transitions[0].target_stop = t0;
    m.transitions[1].target_stop = t1;
    m.transitions[2].target_stop = t2;
  };
}

TEST(MotionRecords, Reading) {
  // A wrong shape, a wrong number of entries or a value that does not fit its type gives
  // InvalidModelPath; a record that reads but breaks a rule gives ConflictingModelMetadata. The
  // tier shows the border: 255 fits 8 bits and fails its rule, 256 cannot be read. collapseCount
  // is read as 32 bits, so 4294967296 is refused in the same way.
  run_rows(motion_document, {
      {"valid record", [](Document&) {}, "ok"},
      {"one carrier", motion([](Motion& m) { m.carriers.pop_back(); }), "InvalidModelPath"},
      {"three carriers", motion([](Motion& m) { m.carriers.push_back(m.carriers[1]); }), "InvalidModelPath"},
      {"two transitions", motion([](Motion& m) { m.transitions.pop_back(); }), "InvalidModelPath"},
      {"four transitions", motion([](Motion& m) { m.transitions.push_back(m.transitions[2]); }), "InvalidModelPath"},
      {"carrier with a seventh key", carrier(0, [](Carrier& c) { c.extra = ",\"note\":1"; }), "InvalidModelPath"},
      {"carrier with a repeated key", carrier(0, [](Carrier& c) { c.extra = ",\"sourceTier\":0"; }),
       "InvalidModelPath"},
      {"sourceTier 0.0", carrier(0, [](Carrier& c) { c.source_tier = "0.0"; }), "InvalidModelPath"},
      {"sourceTier 256", carrier(1, [](Carrier& c) { c.source_tier = "256"; }), "InvalidModelPath"},
      {"sourceTier 255 reads and fails its rule", carrier(1, [](Carrier& c) { c.source_tier = "255"; }),
       "ConflictingModelMetadata"},
      {"sourceTier with exponent", transition(0, [](Transition& t) { t.source_tier = "0e0"; }), "InvalidModelPath"},
      {"targetStop -1", transition(0, [](Transition& t) { t.target_stop = "-1"; }), "InvalidModelPath"},
      {"targetStop 1.5", transition(0, [](Transition& t) { t.target_stop = "1.5"; }), "InvalidModelPath"},
      {"collapseCount 4294967296", carrier(0, [](Carrier& c) { c.collapse_count = "4294967296"; }),
       "InvalidModelPath"},
      {"rootMotionBound as an integer", transition(2, [](Transition& t) { t.bound = "7"; }), "ok"},
      {"rootMotionBound as text", transition(2, [](Transition& t) { t.bound = "\"7\""; }), "InvalidModelPath"},
  });
  const std::string json = to_json(motion_document());
  EXPECT_EQ(outcome(replace_once(json, "\"format\":\"zade-rareroz-uravi-zevido-v1\"", "\"format\":1")),
            "InvalidModelPath");
  // The record moves under the key "m", so the braces still balance and the text stays valid JSON
  // while motion itself is a boolean.
  EXPECT_EQ(outcome(replace_once(json, "\"motion\":{", "\"motion\":true,\"m\":{")), "InvalidModelPath");
}

TEST(MotionRecords, FormatAndCarrierRules) {
  // Carrier paths have a length limit of 240 bytes that plain model paths lack. With 7 bytes for
  // "models/" and 4 for ".glb", 229 letters give 240 and pass, while 230 give 241 and fail.
  run_rows(motion_document, {
      {"format in capitals", motion([](Motion& m) { m.format = "Zade-rareroz-uravi-zevido-v1"; }),
       "ConflictingModelMetadata"},
      {"format with another version", motion([](Motion& m) { m.format = "zade-rareroz-uravi-zevido-v2"; }),
       "ConflictingModelMetadata"},
      {"carrier names a compiled model",
       carrier(0,
               [](Carrier& c) {
                 // This path is in the model list, but its format is not glb, and a carrier has to
                 // be a glb model.
                 c.path = "models/props/crate.qvmt";
                 c.sha256 = digest_hex("compiled crate");
               }),
       "ConflictingModelMetadata"},
      {"carrier path not in the list", carrier(1, [](Carrier& c) { c.path = "models/props/crate/x.glb"; }),
       "ConflictingModelMetadata"},
      {"carrier digest differs in letter case",
       carrier(0,
               [](Carrier& c) {
                 // Only the carrier's copy changes and the list keeps the lower-case digest, so
                 // the two must match as text, not as hex values. The digest needs at least one
                 // letter for the index to be valid.
                 const auto at = c.sha256.find_first_of("abcdef");
                 c.sha256[at] = static_cast<char>(c.sha256[at] - 'a' + 'A');
               }),
       "ConflictingModelMetadata"},
      {"carrier reuses a family model path",
       [](Document& d) {
         Carrier& c = d.families[0].motion->carriers[1];
         // Path and digest are copied together, so the carrier agrees with a listed glb model and
         // the sharing itself is what gets refused.
         c.path = d.families[0].levels[2].path;
         c.sha256 = d.families[0].levels[2].sha256;
       },
       "ConflictingModelMetadata"},
      {"carrier reuses the other carrier's path",
       [](Document& d) {
         auto& carriers = d.families[0].motion->carriers;
         carriers[1].path = carriers[0].path;
         carriers[1].sha256 = carriers[0].sha256;
       },
       "ConflictingModelMetadata"},
      {"carrier reuses an earlier family's model",
       [](Document& d) {
         Document doc;
         add_static_family(doc, "props/anvil");
         // The new family goes in front, which moves the one with the motion record to index 1.
         // The carrier reference is taken only after the insertion, because inserting into the
         // vector invalidates references to its elements.
         d.families.insert(d.families.begin(), doc.families[0]);
         for (const Model& m : doc.models) d.models.push_back(m);
         Carrier& c = d.families[1].motion->carriers[0];
         c.path = doc.models[0].path;
         c.sha256 = doc.models[0].sha256;
       },
       "ConflictingModelMetadata"},
      {"a later family reuses a carrier",
       [](Document& d) {
         add_static_family(d, "props/drum");
         // Takes out the last model added with the new family, as level 2 is about to point at the
         // carrier's model instead. This is the reverse of the row before: here the carrier comes
         // first and the level reuses it.
         d.models.pop_back();
         Level& l = d.families[1].levels[2];
         l.path = d.families[0].motion->carriers[0].path;
         l.sha256 = d.families[0].motion->carriers[0].sha256;
         l.vertices = "3";
         l.triangles = "1";
       },
       "ConflictingModelMetadata"},
      {"carrier digest equals a family model digest",
       [](Document& d) {
         Carrier& c = d.families[0].motion->carriers[0];
         // The list entry changes along with the carrier, so path and digest still agree. What
         // remains is one digest under two different paths, which is refused as well.
         for (Model& m : d.models) {
           if (m.path == c.path) m.sha256 = d.families[0].levels[1].sha256;
         }
         c.sha256 = d.families[0].levels[1].sha256;
       },
       "ConflictingModelMetadata"},
      {"carrier digest equals the other carrier's",
       [](Document& d) {
         auto& carriers = d.families[0].motion->carriers;
         // Both copies of the second carrier's digest change, leaving equality with the first
         // carrier as the broken rule.
         for (Model& m : d.models) {
           if (m.path == carriers[1].path) m.sha256 = carriers[0].sha256;
         }
         carriers[1].sha256 = carriers[0].sha256;
       },
       "ConflictingModelMetadata"},
      {"carrier path of 240 bytes", carrier_at(0, "models/" + std::string(229, 'c') + ".glb"), "ok"},
      {"carrier path of 241 bytes", carrier_at(0, "models/" + std::string(230, 'c') + ".glb"),
       "ConflictingModelMetadata"},
      {"carriers swapped", [](Document& d) { std::swap(d.families[0].motion->carriers[0].source_tier,
                                                       d.families[0].motion->carriers[1].source_tier); },
       "ConflictingModelMetadata"},
      {"collapseCount 0", carrier(1, [](Carrier& c) { c.collapse_count = "0"; }), "ConflictingModelMetadata"},
      {"schedule digest in capitals", carrier(0, [](Carrier& c) { c.schedule = std::string(64, 'A'); }),
       "ConflictingModelMetadata"},
      {"schedule digest of 63 characters", carrier(0, [](Carrier& c) { c.schedule.pop_back(); }),
       "ConflictingModelMetadata"},
      {"companion digest of 65 characters", carrier(1, [](Carrier& c) { c.companion += "a"; }),
       "ConflictingModelMetadata"},
  });
}

TEST(MotionRecords, TransitionRules) {
  // The second stop equals carrier 0's count, the third equals carrier 1's count, and the first
  // plus the third make the second: 4 + 6 = 10. In the row with a first stop of 0 the sum still
  // holds (0 + 6 = 6), so the zero alone is refused. Likewise 1 + 65536 = 65537 adds up and fails
  // only because a count may not exceed 65,536.
  run_rows(motion_document, {
      {"stops 4, 10, 6 on 10 and 6 steps", stops("10", "6", "4", "10", "6"), "ok"},
      {"third stop differs from carrier 1's count", stops("10", "6", "4", "10", "5"), "ConflictingModelMetadata"},
      {"first and third stops do not add up", stops("10", "6", "3", "10", "6"), "ConflictingModelMetadata"},
      {"first stop equal to the second", stops("10", "6", "10", "10", "6"), "ConflictingModelMetadata"},
      {"second stop below carrier 0's count", stops("10", "6", "4", "9", "6"), "ConflictingModelMetadata"},
      {"first stop 0", stops("6", "6", "0", "6", "6"), "ConflictingModelMetadata"},
      {"collapseCount 65,536", stops("65536", "65535", "1", "65536", "65535"), "ok"},
      {"collapseCount 65,537", stops("65537", "65536", "1", "65537", "65536"), "ConflictingModelMetadata"},
      {"transition 0 reaching level 2", transition(0, [](Transition& t) { t.target_tier = "2"; }),
       "ConflictingModelMetadata"},
      {"transition 0 on carrier 1", transition(0, [](Transition& t) { t.carrier = "1"; }),
       "ConflictingModelMetadata"},
      {"transition 1 from level 1", transition(1, [](Transition& t) { t.source_tier = "1"; }),
       "ConflictingModelMetadata"},
      {"transition 2 on carrier 0", transition(2, [](Transition& t) { t.carrier = "0"; }),
       "ConflictingModelMetadata"},
      {"transition 2 from level 0", transition(2, [](Transition& t) { t.source_tier = "0"; }),
       "ConflictingModelMetadata"},
      {"transitions out of order",
       [](Document& d) { std::swap(d.families[0].motion->transitions[1], d.families[0].motion->transitions[2]); },
       "ConflictingModelMetadata"},
      {"bound 0", transition(0, [](Transition& t) { t.bound = "0"; }), "ok"},
      {"bound 2,000,000 on every transition",
       [](Document& d) {
         // Raising the first bound alone would put it above the second, which is 1.5 by default,
         // and break the order rule. Bounds run from 0 to 2,000,000 inclusive; the first may equal
         // but not exceed the second, and the third is compared with neither.
         for (Transition& t : d.families[0].motion->transitions) t.bound = "2000000";
       },
       "ok"},
      {"bound 2,000,000.5", transition(1, [](Transition& t) { t.bound = "2000000.5"; }), "ConflictingModelMetadata"},
      {"bound -1", transition(2, [](Transition& t) { t.bound = "-1"; }), "ConflictingModelMetadata"},
      {"equal bounds on transitions 0 and 1", transition(0, [](Transition& t) { t.bound = "1.5"; }), "ok"},
      {"first bound above the second", transition(0, [](Transition& t) { t.bound = "1.6"; }),
       "ConflictingModelMetadata"},
      {"third bound above both", transition(2, [](Transition& t) { t.bound = "1999999"; }), "ok"},
      {"third bound below both", transition(2, [](Transition& t) { t.bound = "0"; }), "ok"},
      {"proof digest in capitals", transition(1, [](Transition& t) { t.proof = std::string(64, 'B'); }),
       "ConflictingModelMetadata"},
      {"proof digest of 63 characters", transition(2, [](Transition& t) { t.proof.pop_back(); }),
       "ConflictingModelMetadata"},
      {"proof digest of 65 characters", transition(0, [](Transition& t) { t.proof += "0"; }),
       "ConflictingModelMetadata"},
  });
}

TEST(MotionRecords, EncodingIsTheLastMember) {
  const auto catalogue = RuntimeModelCatalogue::decode(to_json(motion_document()));
  ASSERT_TRUE(catalogue);
  const std::string encoding = zeva_rivoz_erazivedi::progressive::encode_family(catalogue->families()[0]);
  // A missing authority member also fails the test: find then gives npos, the largest value, which
  // cannot be less than the motion position.
  const std::size_t authority = encoding.find("\"authority\":");
  const std::size_t motion = encoding.find(",\"motion\":{\"format\":\"zade-rareroz-uravi-zevido-v1\",\"carriers\":[{");
  ASSERT_NE(motion, std::string::npos);
  EXPECT_LT(authority, motion);
  // Key order and number form are part of the expected text, so reordering the members or writing
  // 0.5 differently breaks this check.
  EXPECT_NE(encoding.find("\"sourceTier\":0,\"targetTier\":1,\"carrier\":0,\"targetStop\":4,\"rootMotionBound\":0.5,"),
            std::string::npos);
  // The four characters close the last transition, the transition list, the motion record and the
  // family, so nothing can follow motion.
  EXPECT_TRUE(encoding.ends_with("}]}}"));

  Document without = motion_document();
  without.families[0].motion.reset();
  // remove_if moves the kept models forward and erase cuts off the rest. The carrier models are
  // recognised by the word "carrier" in their path, so the paths add_motion chooses must contain
  // it and no other model's may.
  without.models.erase(std::remove_if(without.models.begin(), without.models.end(),
                                      [](const Model& m) { return m.path.find("carrier") != std::string::npos; }),
                       without.models.end());
  const auto plain = RuntimeModelCatalogue::decode(to_json(without));
  ASSERT_TRUE(plain);
  // The family is otherwise the same in both documents, so differing digests show that
  // family_sha256 covers the motion record.
  EXPECT_NE(plain->families()[0].family_sha256, catalogue->families()[0].family_sha256);
}

}  // namespace

}  // namespace motion_test
