// Conversion of one DirectShow sample buffer into width x height 0x00RRGGBB
// words: the frame layout of the connected media type, then the shared
// centre crop and bicubic scaling.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "camera_common/frame_scaler.h"
#include "camera_common/guarded_buffer.h"
#include "dshow_camera/video_format.h"

namespace dshowcam {

class SampleConverter {
  public:
    // Prepares for buffers of `format` into a `target` sized picture; false
    // when the subtype is not raw or the fields describe no picture.
    bool configure(const VideoFormat& format, Size target);

    // Converts one sample buffer of `length` bytes. False, with `target`
    // untouched, when the buffer is shorter than the format needs.
    bool convert(const unsigned char* buffer, std::size_t length, std::uint32_t* target);

    const FrameLayout& layout() const { return layout_; }
    const camera::CropRect& crop() const { return scaler_.crop(); }

  private:
    FrameLayout layout_;
    camera::FrameScaler scaler_;
    // The picture's rows copied top-down, with room after each plane:
    // libswscale's readers fetch a few bytes past a row's end, which at the
    // end of a sample buffer would lie outside it. An inaccessible page
    // follows the last plane.
    camera::GuardedBuffer staging_;
    std::size_t planeStart_[3] = {};
    std::size_t rowBytes_[3] = {};
    std::size_t stagingStride_[3] = {};
    std::uint32_t rows_[3] = {};
};

// Hands the frames of a streaming thread to doCapture / isCaptureDone: only
// a frame that arrives after request() is used, and once close() returns no
// frame is written any more. The first sample offered after a request is
// passed over: with no reference clock its times say nothing, and it may
// have begun before the request (the one in flight when it came). done()
// never waits, not even for a conversion in progress.
class FrameRequest {
  public:
    // Asks for the next frame that begins after now.
    void request() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.store(false, std::memory_order_relaxed);
        wanted_ = !closed_;
        skip_ = wanted_ ? 1 : 0;
    }
    // True once a frame that arrived after the last request was written.
    bool done() const { return done_.load(std::memory_order_acquire); }
    // From the streaming thread: runs `write` when a frame is wanted; the
    // frame counts when `write` returns true (a short buffer does not).
    template <typename Write>
    void offer(Write&& write) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!wanted_ || closed_) return;
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if (write()) {
            wanted_ = false;
            // Release: whoever sees done() true sees the whole picture.
            done_.store(true, std::memory_order_release);
        }
    }
    // Runs `body` while no frame is written (the streaming thread's format change).
    template <typename Body>
    void locked(Body&& body) {
        std::lock_guard<std::mutex> lock(mutex_);
        body();
    }
    // Waits for a frame being written, then refuses all later ones.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        wanted_ = false;
    }

  private:
    std::mutex mutex_;
    bool wanted_ = false;
    int skip_ = 0;
    std::atomic<bool> done_{false};
    bool closed_ = false;
};

}  // namespace dshowcam
