// Storage of the process-wide frame size.
#include "common/capture_settings.h"

std::uint32_t captureWidth = kDefaultCaptureWidth;
std::uint32_t captureHeight = kDefaultCaptureHeight;
