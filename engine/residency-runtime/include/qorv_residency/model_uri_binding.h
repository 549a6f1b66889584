#pragma once
// The URI under which a glTF model names one of its dependencies: the
// residency hands the model decoder each external URI together with the bytes
// of the dependency it names.
#include <string>

#include "qorv_residency/resource_id.h"

namespace qorv_residency {

struct ModelUriBinding {
  std::string uri;        // as the model file writes it: 1 to 4,096 bytes, no control characters
  ResourceId model;       // a glTF model (kind 2) of the manifest
  ResourceId dependency;  // one of that model's dependencies
};

}  // namespace qorv_residency
