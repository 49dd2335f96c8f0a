// The snapshot routine: one capture session that saves one picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "capture/picture_check.h"

// How long one frame may take before the capture is given up.
constexpr std::chrono::seconds kFrameDeadline{5};

// Number of frames taken; the last one is saved.
constexpr int kFramesPerSnapshot = 10;

// True when a frame of width x height can be captured and saved: both sides
// positive and at most kMaxPictureSide, and at most kMaxPicturePixels in all,
// the largest picture that every encoder writes correctly; for JPEG, both
// sides at most kMaxJpegSide, the largest that decoders read.
bool captureSizeUsable(std::uint32_t width, std::uint32_t height,
                       PictureFormat format = PictureFormat::Unknown);

// Opens device `deviceIndex` at captureWidth x captureHeight, takes ten
// frames and saves the last one under `fileName` in the format its extension
// names. Prints one line on standard output for each failure (for a failed
// save, with its reason). True when the
// picture was saved.
bool captureToFile(const std::string& fileName, std::int32_t deviceIndex);
