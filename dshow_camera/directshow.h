// Cameras through DirectShow: the video input devices in enumeration order,
// and one capture graph per open camera (capture filter -> Sample Grabber ->
// Null Renderer) whose frames are converted as they arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dshow_camera/com.h"
#include "dshow_camera/video_format.h"

namespace dshowcam {

// True when ESCAPI_DSHOW_LOG asks for the library's log on standard error.
bool logging();

// Runs `work` in COM's multithreaded apartment (MTA), as CoInitializeEx
// documents it: on the calling thread when it is or can be in the MTA (S_OK
// or S_FALSE, each balanced by CoUninitialize when `work` returns); on a
// thread of the library's own when the caller's thread is in a single-threaded
// apartment (RPC_E_CHANGED_MODE: the host's apartment, never uninitialised by
// the library), since an STA must pump messages and a host that polls
// isCaptureDone pumps none. False, without running `work`, when COM cannot be
// had at all; what `work` throws is passed on.
bool inMultithreadedApartment(const std::function<void()>& work);

// Keeps the MTA up while a graph lives between entry points, when no thread
// of the host's is in it (CoIncrementMTAUsage, Windows 8 and later; without
// it, DirectShow's own threads hold it).
class MtaUsage {
  public:
    MtaUsage();
    ~MtaUsage();
    MtaUsage(const MtaUsage&) = delete;
    MtaUsage& operator=(const MtaUsage&) = delete;

  private:
    CO_MTA_USAGE_COOKIE cookie_ = nullptr;
};

// Writes "PROGRAM: REASON" and a line end to standard error, PROGRAM the program's file name
// without ".exe": why a call failed, always (not only with the log), once per failure.
void tellFailure(const std::string& reason);

struct CameraEntry {
    ComPtr<IMoniker> moniker;
    std::string name;  // FriendlyName in UTF-8
};

// The cameras under CLSID_VideoInputDeviceCategory, in the order the system
// enumerates them; the device numbers index this list. In the MTA only, as
// every other COM call of the library.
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
    // Why start failed: "cannot be opened (0x...; ...)", "has no output pin", "does not run
    // (0x...)" or "offers no format that connects, converts and runs".
    const std::string& failure() const { return failure_; }
    void requestFrame();
    bool frameDone() const;
    // Stops the graph; afterwards no frame reaches the target.
    void stop();

  private:
    // Stops, and records why start failed.
    bool fail(const std::string& why);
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

    MtaUsage apartment_;  // declared first: goes after every COM object below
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
    std::string failure_;
    HRESULT runError_ = S_OK;  // why the last graph did not run
};

}  // namespace dshowcam
