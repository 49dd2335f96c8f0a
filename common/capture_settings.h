// Process-wide frame size: set by the command line, read by the snapshot routine.
#pragma once

#include <cstdint>

constexpr std::uint32_t kDefaultCaptureWidth = 320;
constexpr std::uint32_t kDefaultCaptureHeight = 240;

extern std::uint32_t captureWidth;
extern std::uint32_t captureHeight;
