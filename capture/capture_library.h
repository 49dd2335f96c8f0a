// Binding to the capture library, which is loaded by name at run time: the
// process-wide table of its entry points. Its binary interface (the entry
// points and the CaptureParams record) is capture_interface.h's.
#pragma once

#include "capture_interface/capture_interface.h"

// One entry per entry point, each empty until setupCaptureLibrary has looked it up.
struct CaptureEntryPoints {
#define CAPTURE_ENTRY(name, Fn, ...) Fn name = nullptr;
    CAPTURE_ENTRY_POINTS(CAPTURE_ENTRY)
#undef CAPTURE_ENTRY
};

// Filled by setupCaptureLibrary; lives until the process ends.
extern CaptureEntryPoints captureEntryPoints;

// Loads the capture library, accepts it only when all eight entry points are
// present and it reports kCaptureInterfaceVersion, prepares it and returns its
// device count. Returns 0 when the library is missing or refused. Prints nothing.
int setupCaptureLibrary();
