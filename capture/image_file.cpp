// Save through a private scratch file, a completeness check and the
// platform's replace.
#include "capture/image_file.h"

#include <SFML/System/Err.hpp>

#include "capture/picture_check.h"

namespace {

// Keeps the image library's own complaints off the console while it saves:
// they would name the scratch file, and the caller reports the failure in its
// own words.
class QuietImageLibrary {
  public:
    QuietImageLibrary() : previous_(sf::err().rdbuf(nullptr)) {}
    ~QuietImageLibrary() {
        sf::err().rdbuf(previous_);
        sf::err().clear();
    }
    QuietImageLibrary(const QuietImageLibrary&) = delete;
    QuietImageLibrary& operator=(const QuietImageLibrary&) = delete;

  private:
    std::streambuf* previous_;
};

}  // namespace

bool saveImageReplacing(const sf::Image& image, const std::string& fileName, std::string& reason,
                        platform::DiskCalls& calls) {
    const PictureFormat format = pictureFormatOf(fileName);
    if (format == PictureFormat::Unknown) {
        reason = "the name does not end in .png, .jpg, .jpeg, .bmp or .tga";
        return false;
    }
    platform::ScratchFile scratch;
    if (!scratch.create(fileName.substr(fileName.find_last_of('.')), fileName, reason)) {
        return false;
    }
    bool encoded = false;
    {
        QuietImageLibrary quiet;
        encoded = image.saveToFile(scratch.name());
    }
    if (!scratch.closeName(reason)) return false;
    // The encoder ignores failed writes (a file-size limit, memory running
    // out, a full disk where the scratch file is on one), so what reached the
    // scratch file is checked before anything is written to the target.
    if (!encoded ||
        !pictureFileComplete(format, image.getSize().x, image.getSize().y, scratch.contents())) {
        reason = platform::scratchShortfall(scratch.contents().size());
        return false;
    }
    return platform::replaceFile(fileName, scratch.contents(), reason, calls);
}
