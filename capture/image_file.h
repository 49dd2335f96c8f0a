// Saving a picture without ever leaving a half-written file under its name.
#pragma once

#include <SFML/Graphics/Image.hpp>
#include <string>

#include "platform/save_file.h"

// Encodes `image` in the format that `fileName`'s extension names into a
// scratch file that only this process can reach, checks that the encoder
// wrote all of it (it ignores failed writes), and puts it in place of
// `fileName` with every write checked (see platform::replaceFile). False, with
// the reason, when the picture was not saved; an earlier file under that name
// is then as it was, except where the target had to be overwritten in place
// and a write failed after its size was reserved.
bool saveImageReplacing(const sf::Image& image, const std::string& fileName, std::string& reason,
                        platform::DiskCalls& calls = platform::systemDiskCalls());
