// A deterministic camera-like test frame: gradients, hard edges and a little noise.
#pragma once

#include <cstdint>
#include <vector>

// width x height frame pixel words 0x00RRGGBB, rows from the top. Frames with
// different numbers differ (a block moves), so a tool that saves the wrong
// frame of a sequence shows it.
std::vector<std::uint32_t> makeCameraFrame(std::uint32_t width, std::uint32_t height,
                                           std::uint32_t frameNumber);
