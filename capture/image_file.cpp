// Save through a private temporary file, a completeness check and an atomic rename.
#include "capture/image_file.h"

#include <SFML/System/Err.hpp>

#include "capture/picture_check.h"
#include "platform/platform.h"

namespace {

// Keeps the image library's own complaints off the console while it saves:
// they would name the temporary file, and the caller reports the failure in
// its own words.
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

bool saveImageReplacing(const sf::Image& image, const std::string& fileName) {
    const PictureFormat format = pictureFormatOf(fileName);
    if (format == PictureFormat::Unknown) return false;
    platform::PendingFile file;
    if (!file.open(fileName, fileName.substr(fileName.find_last_of('.')))) return false;
    const bool encoded = file.write([&image](const std::string& path) {
        QuietImageLibrary quiet;
        return image.saveToFile(path);
    });
    // The encoder ignores failed writes (a full disk, a quota, a file-size
    // limit), so what reached the file is checked before it replaces anything.
    return encoded &&
           pictureFileComplete(format, image.getSize().x, image.getSize().y, file.written()) &&
           file.commit();
}
