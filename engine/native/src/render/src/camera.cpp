#include "qorv_native/camera.h"

#include <new>

namespace qorv_native {

Camera* createDefaultCamera() { return new (std::nothrow) Camera{}; }

void destroyCamera(Camera* camera) { delete camera; }

}  // namespace qorv_native
