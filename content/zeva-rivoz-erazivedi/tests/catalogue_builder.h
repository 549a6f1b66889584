#pragma once
// Builds catalogue documents for tests: a valid document by default, with
// every field reachable so a test changes exactly the one it is about. Texts
// are held without quotation marks; numbers and other JSON values raw.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace catalogue_test {

// 64 lower-case hex digits that depend on `name` only.
std::string digest_hex(const std::string& name);

struct Model {
  std::string path;
  std::string sha256;
  std::string format = "glb";
  std::string input_bytes = "4096";
  std::string extra = {};  // raw members appended after the listed ones
};

struct Level {
  std::string path;
  std::string sha256;
  std::string vertices;
  std::string triangles;
};

struct Tier {
  std::string parent;
  std::string bound = "0.25";
  std::string correspondence;
  std::optional<std::string> companion = {};  // raw value; nothing leaves the key out
};

struct Carrier {
  std::string path;
  std::string sha256;
  std::string source_tier;
  std::string collapse_count;
  std::string schedule;
  std::string companion;
  std::string extra = {};
};

struct Transition {
  std::string source_tier, target_tier, carrier, target_stop, bound = "0.5", proof;
};

struct Motion {
  std::string format = "zade-rareroz-uravi-zevido-v1";
  std::vector<Carrier> carriers;
  std::vector<Transition> transitions;
};

struct Family {
  std::string format = "rira-zizuzovadir-arov-e1";
  std::string coordinate_space = "identity-node-object-v1";
  std::vector<Level> levels;
  std::vector<Tier> tiers;
  std::array<std::string, 3> minimum = {"-1.0", "-2.0", "-3.0"};
  std::array<std::string, 3> maximum = {"1.0", "2.0", "3.0"};
  std::string enter = "2.0", exit = "4.0", seconds = "0.25";
  std::string authority = R"({"kind":"static-render-v1"})";
  std::optional<Motion> motion;
  bool motion_null = false;  // write "motion": null when there is no record
  std::string extra;
};

struct Document {
  std::string schema = "2";
  std::vector<Model> models;
  std::vector<Family> families;
  bool families_key = true;
  bool sort_models = true;  // write the models sorted by path
  std::string extra;
};

// Adds three glb models below `dir` ("models/<dir>/lod0.glb" ...) and a valid
// static family over them; returns the family's index.
std::size_t add_static_family(Document& doc, const std::string& dir);

// Adds a valid ship authority family below "models/<dir>/" with its manifest
// "models/<dir>.runtime.json" and companion digests on both tiers.
std::size_t add_ship_family(Document& doc, const std::string& dir);

// Gives family `index` a valid motion record over two new glb carriers
// (collapse counts 10 and 6, stops 4, 10 and 6).
void add_motion(Document& doc, std::size_t index);

// A schema 2 document with one static family and one compiled model.
Document valid_document();

std::string to_json(const Document& doc);

// "ok" when the document decodes, else the debug form of the error
// ("InvalidModelPath").
std::string outcome(const std::string& json);
std::string outcome(const Document& doc);

// One case of a rule table: a change to a valid document and the outcome
// decode must give.
struct Row {
  const char* what;
  std::function<void(Document&)> change;
  const char* expected;
};

// Applies each row's change to a fresh `base()` and checks the outcome.
void run_rows(const std::function<Document()>& base, const std::vector<Row>& rows);

// Replaces the first occurrence of `from`; fails the test when absent.
std::string replace_once(std::string text, const std::string& from, const std::string& to);

}  // namespace catalogue_test
