// The open sessions of a capture library, by device number: at most one a device, replaced
// when the device is opened again, ended when it is closed.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "capture_interface/capture_interface.h"

namespace camera {

template <typename Session>
class SessionTable {
  public:
    // The device's open session, or nullptr.
    Session* find(unsigned int device) const {
        const auto found = open_.find(device);
        return found == open_.end() ? nullptr : found->second.get();
    }
    void put(unsigned int device, std::unique_ptr<Session> session) {
        open_[device] = std::move(session);
    }
    // Ends the device's session; harmless for a device that is not open.
    void close(unsigned int device) { open_.erase(device); }

  private:
    std::map<unsigned int, std::unique_ptr<Session>> open_;
};

// Whether initCapture was given something to capture into: a buffer and a positive size.
inline bool capturable(const CaptureParams* params) {
    return params != nullptr && params->targetBuffer != nullptr && params->width > 0 &&
           params->height > 0;
}

}  // namespace camera
