// Saving a picture without ever leaving a half-written file under its name.
#pragma once

#include <SFML/Graphics/Image.hpp>
#include <string>

// Where the picture is written before it replaces the target: a hidden file
// in the target's folder whose name ends in the target's own extension, so
// the image library picks the same format for it.
struct TemporaryName {
    std::string prefix;  // folder + "." + file name + "-"
    std::string suffix;  // the extension with its dot, or ""
};

// The temporary name for `fileName`; an empty prefix when the name has no
// file part (empty, or ending in a folder separator).
TemporaryName temporaryNameFor(const std::string& fileName);

// Encodes `image` into a temporary file beside `fileName` and renames it over
// `fileName`. On failure the temporary file is removed and any earlier file
// under that name is left as it was.
bool saveImageReplacing(const sf::Image& image, const std::string& fileName);
