// Saving a picture without ever leaving a half-written file under its name.
#pragma once

#include <SFML/Graphics/Image.hpp>
#include <string>

// Encodes `image` in the format that `fileName`'s extension names, checks that
// the whole file was written and puts it in place of `fileName` (see
// platform::PendingFile for how). On failure any earlier file under that name
// is left as it was, except where the target had to be written in place.
bool saveImageReplacing(const sf::Image& image, const std::string& fileName);
