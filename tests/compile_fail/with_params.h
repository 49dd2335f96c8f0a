// Holds the record `Params` that the including file declares against the interface's
// layout checks for CaptureParams, as the interface holds its own record.
#pragma once

#include "capture_interface/capture_interface.h"

static_assert(captureParamsLayoutHolds<Params>());
