// Skelvarn's binding of the application's telemetry exports for the host
// (its control exports are bound in main.cpp).
#include "qorv_headless/telemetry.h"
#include "qorv_headless_ffi/telemetry.h"

const qorv_headless::HeadlessTelemetryExports qorv_headless::kTelemetryExports = {
    &qorvHeadlessPublishOperationalTelemetryV1,
    &qorvHeadlessPublishLoopGapV1,
};
