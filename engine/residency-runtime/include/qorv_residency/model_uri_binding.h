#pragma once
// Which manifest resource a model locator names: the residency reads a glTF
// model's external files through these bindings.
#include <string>

#include "qorv_residency/resource_id.h"

namespace qorv_residency {

struct ModelUriBinding {
  std::string locator;
  ResourceId resource;
};

}  // namespace qorv_residency
