// Compiles the capture binding, capture/capture_library.cpp with its
// compile-time checks, with the record `Params` that the including file
// declares in place of the program's CaptureParams, without editing either.
// The program's record, and InitCaptureFn that names it, are set aside under
// other names; InitCaptureFn is declared again with Params, as the program
// declares it, so that only the record differs.
#pragma once

#define CaptureParams ProgramCaptureParams
#define InitCaptureFn ProgramInitCaptureFn
#include "capture/capture_library.h"
#undef CaptureParams
#undef InitCaptureFn

using CaptureParams = Params;
using InitCaptureFn = int(CAPTURE_CALL*)(unsigned int device, CaptureParams* params);

#include "capture/capture_library.cpp"
