// Cameras through DirectShow: the video input devices in enumeration order,
// and one capture graph per open camera (capture filter -> Sample Grabber ->
// Null Renderer) whose frames are converted as they arrive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dshow_camera/com.h"
#include "dshow_camera/video_format.h"

namespace dshowcam {

// True when ESCAPI_DSHOW_LOG asks for the library's log on standard error.
bool logging();

// Initialises COM on the calling thread once (multithreaded apartment, or the
// one the thread is already in). The library is never unloaded, so neither is COM.
void ensureCom();

struct CameraEntry {
    ComPtr<IMoniker> moniker;
    std::string name;  // FriendlyName in UTF-8
};

// The cameras under CLSID_VideoInputDeviceCategory, in the order the system
// enumerates them; the device numbers index this list.
std::vector<CameraEntry> listCameras();

class GrabberCallback;

class CaptureGraph {
  public:
    // How long initCapture waits for the graph to run at most.
    static constexpr DWORD kStartTimeoutMs = 3000;

    CaptureGraph(std::uint32_t* target, Size size);
    ~CaptureGraph();
    CaptureGraph(const CaptureGraph&) = delete;
    CaptureGraph& operator=(const CaptureGraph&) = delete;

    // Binds the camera, picks its format, builds the graph and runs it.
    // False, with nothing left running, when any step fails (a camera in
    // use by another program fails to bind or to run).
    bool start(IMoniker* camera);
    void requestFrame();
    bool frameDone() const;
    // Stops the graph; afterwards no frame reaches the target.
    void stop();

  private:
    // A format of the capture pin's list and the shortest frame interval it allows.
    struct OfferedFormat {
        MediaTypePtr type;
        std::int64_t minInterval = 0;
    };
    // The pin's formats (into `offered`), in the order to try them.
    std::vector<StreamChoice> rankedFormats(std::vector<OfferedFormat>& offered);
    // Sets the pin to `offered` at the chosen size and its fastest frame rate.
    void askFor(IAMStreamConfig* config, OfferedFormat& offered, const StreamChoice& choice,
                std::size_t entries);
    // One graph, its grabber asking for the first of `subtypes` that connects: built,
    // configured and run, or taken apart again.
    bool attempt(const std::vector<GUID>& subtypes);
    bool connect(const std::vector<GUID>& subtypes);
    bool run();
    // Stops and takes the graph apart; the camera filter and its pin stay.
    void teardown();

    std::uint32_t* target_;
    Size size_;
    ComPtr<GrabberCallback> callback_;
    ComPtr<IBaseFilter> camera_;
    ComPtr<IPin> output_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IBaseFilter> grabberFilter_;
    ComPtr<ISampleGrabber> grabber_;
    ComPtr<IBaseFilter> renderer_;
    ComPtr<IMediaControl> control_;
};

}  // namespace dshowcam
