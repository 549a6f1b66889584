#pragma once
// Configuration documents for the property tests: random valid documents and
// a second, deliberately plain writer of the canonical form to hold the
// product's writer against.
#include <random>
#include <string>

#include "test_json.h"

namespace community_test {

// A random configuration that passes every rule: 1 to 6 maps, a rotation of
// some of them, texts with quotes, backslashes, solidi, non-ASCII and
// characters beyond the Basic Multilingual Plane, a build id with control
// characters, random non-zero limits, random secret references, either
// environment. Members in document order, records as objects.
Json generate_config(std::mt19937_64& rng);

// The canonical bytes of a configuration tree in object form, written the
// plain way: members through a sorted std::map, maps sorted by id, numbers
// as written, strings escaped character by character.
std::string naive_canonical(const Json& config);

}  // namespace community_test
