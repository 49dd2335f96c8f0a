// Save through a temporary file and an atomic rename.
#include "capture/image_file.h"

#include "platform/platform.h"

TemporaryName temporaryNameFor(const std::string& fileName) {
    const std::size_t slash = fileName.find_last_of(platform::pathSeparators());
    const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string base = fileName.substr(baseStart);
    if (base.empty()) return {};
    const std::size_t dot = base.find_last_of('.');
    TemporaryName name;
    name.prefix = fileName.substr(0, baseStart) + "." + base + "-";
    name.suffix = dot == std::string::npos ? "" : base.substr(dot);
    return name;
}

bool saveImageReplacing(const sf::Image& image, const std::string& fileName) {
    const TemporaryName name = temporaryNameFor(fileName);
    if (name.prefix.empty()) return false;
    // Set up before the file exists: an interrupt while it is being made or
    // written removes it.
    platform::RemoveOnInterrupt cleanUp;
    const std::string temporary = platform::createUniqueFile(name.prefix, name.suffix, fileName);
    cleanUp.arm(temporary);
    if (temporary.empty()) return false;
    if (image.saveToFile(temporary) && platform::replaceFile(temporary, fileName)) return true;
    platform::removeFile(temporary);
    return false;
}
