// DirectShow device enumeration and the capture graph of one camera.
#include "dshow_camera/directshow.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "camera_common/crop_notice.h"
#include "camera_common/no_throw.h"
#include "dshow_camera/sample_converter.h"

namespace dshowcam {
namespace {

// ESCAPI_DSHOW_LOG=1: what was asked for and what arrived, on standard error.
void note(const char* format, ...) {
    if (!logging()) return;
    std::va_list arguments;
    va_start(arguments, format);
    std::fputs("escapi-dshow: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(arguments);
}

unsigned long code(HRESULT result) { return static_cast<unsigned long>(result); }

// "800700AA" for an HRESULT.
std::string hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", code(result));
    return text;
}

Guid plainGuid(const GUID& guid) {
    Guid plain{static_cast<std::uint32_t>(guid.Data1), guid.Data2, guid.Data3, {}};
    std::memcpy(plain.data4, guid.Data4, sizeof plain.data4);
    return plain;
}

// The header fields of a VIDEOINFOHEADER or VIDEOINFOHEADER2 media type, and
// where its AvgTimePerFrame lies.
struct VideoHeader {
    VideoFormat format;
    REFERENCE_TIME* averageInterval = nullptr;
    BITMAPINFOHEADER* bitmap = nullptr;
    RECT* source = nullptr;
    RECT* target = nullptr;
};

std::optional<VideoHeader> videoHeader(AM_MEDIA_TYPE& type) {
    BITMAPINFOHEADER* bitmap = nullptr;
    RECT* target = nullptr;
    RECT* source = nullptr;
    VideoHeader header;
    if (type.pbFormat == nullptr) return std::nullopt;
    if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
        bitmap = &info->bmiHeader;
        target = &info->rcTarget;
        source = &info->rcSource;
        header.averageInterval = &info->AvgTimePerFrame;
    } else if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat);
        bitmap = &info->bmiHeader;
        target = &info->rcTarget;
        source = &info->rcSource;
        header.averageInterval = &info->AvgTimePerFrame;
    } else {
        return std::nullopt;
    }
    header.bitmap = bitmap;
    header.source = source;
    header.target = target;
    header.format.subtype = plainGuid(type.subtype);
    header.format.biWidth = bitmap->biWidth;
    header.format.biHeight = bitmap->biHeight;
    header.format.biBitCount = bitmap->biBitCount;
    header.format.biSizeImage = bitmap->biSizeImage;
    header.format.left = target->left;
    header.format.top = target->top;
    header.format.right = target->right;
    header.format.bottom = target->bottom;
    return header;
}

std::string utf8(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), bytes, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(bytes - 1));
    return result;
}

std::string friendlyName(IMoniker* moniker) {
    ComPtr<IPropertyBag> properties;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, properties.putVoid()))) {
        return {};
    }
    Variant name;
    if (FAILED(properties->Read(L"FriendlyName", name.get(), nullptr)) || (*name).vt != VT_BSTR) {
        return {};
    }
    return utf8((*name).bstrVal);
}

ComPtr<IPin> firstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put()))) return {};
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.put(), nullptr) == S_OK) {
        PIN_DIRECTION found;
        if (SUCCEEDED(pin->QueryDirection(&found)) && found == direction) return pin;
    }
    return {};
}

// The pin that delivers the capture stream: the one of the capture
// category (webcams also have still or preview pins), else the first output.
ComPtr<IPin> capturePin(IBaseFilter* filter) {
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IPin> pin;
    if (SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICaptureGraphBuilder2, builder.putVoid())) &&
        SUCCEEDED(builder->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0,
                                   pin.put()))) {
        return pin;
    }
    return firstPin(filter, PINDIR_OUTPUT);
}

ComPtr<IBaseFilter> createFilter(const CLSID& id) {
    ComPtr<IBaseFilter> filter;
    if (FAILED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                filter.putVoid()))) {
        filter.reset();
    }
    return filter;
}

}  // namespace

bool logging() {
    static const bool enabled = [] {
        const char* value = std::getenv("ESCAPI_DSHOW_LOG");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

void tellFailure(const std::string& reason) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    // A path longer than the buffer is cut and the call says so: grow it and ask again.
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
               path.size() &&
           path.size() < 32768) {
        path.resize(path.size() * 2);
    }
    path.resize(length);
    std::string name = utf8(path.c_str());
    name.erase(0, name.find_last_of("\\/") + 1);
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) {
        name.resize(name.size() - 4);
    }
    const std::string line = (name.empty() ? std::string("snapshot") : name) + ": " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Receives every sample on the graph's streaming thread and converts the one
// that a request waits for straight into the caller's buffer.
class GrabberCallback final : public ISampleGrabberCB {
  public:
    GrabberCallback(std::uint32_t* target, Size size) : target_(target), size_(size) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
            *object = static_cast<ISampleGrabberCB*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    STDMETHODIMP SampleCB(double /*time*/, IMediaSample* sample) override {
        BYTE* data = nullptr;
        if (sample == nullptr) return S_OK;
        // A format change mid-stream comes with the first sample in the new format: the
        // conversion follows it (a format it cannot convert refuses every sample after).
        AM_MEDIA_TYPE* changed = nullptr;
        if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
            MediaTypePtr owned(changed);
            const std::optional<VideoHeader> header = videoHeader(*owned);
            bool convertible = false;
            // Nothing thrown may leave the callback: DirectShow's thread cannot catch it.
            request.locked([&] {
                convertible = header && camera::noThrow(false, [&] {
                                  return converter.configure(header->format, size_);
                              });
            });
            note("the format changed to %s %ldx%ld%s",
                 header ? subtypeName(header->format.subtype).c_str() : "?",
                 header ? static_cast<long>(header->format.biWidth) : 0L,
                 header ? static_cast<long>(header->format.biHeight) : 0L,
                 convertible ? "" : ", which cannot be converted");
        }
        if (FAILED(sample->GetPointer(&data))) return S_OK;
        const long length = sample->GetActualDataLength();
        if (length <= 0) return S_OK;
        bool written = false;
        request.offer([&] {
            written = converter.convert(data, static_cast<std::size_t>(length), target_);
            return written;
        });
        if (written) {
            note("frame %ld: %.1f ms after its request", ++frames_,
                 millisecondsSince(requestedAt_.load()));
        }
        return S_OK;
    }
    STDMETHODIMP BufferCB(double /*time*/, BYTE* /*data*/, long /*length*/) override {
        return S_OK;
    }

    void requestFrame() {
        requestedAt_ = now();
        request.request();
    }

    // Configured before the graph runs; used on the streaming thread only
    // under the request's lock from then on.
    SampleConverter converter;
    FrameRequest request;

  private:
    ~GrabberCallback() = default;

    static long long now() {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return counter.QuadPart;
    }
    static double millisecondsSince(long long start) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(now() - start) * 1000.0 /
               static_cast<double>(frequency.QuadPart);
    }

    std::uint32_t* target_;
    Size size_;
    std::atomic<long long> requestedAt_{0};
    long frames_ = 0;  // the streaming thread's own
    LONG references_ = 1;
};

bool inMultithreadedApartment(const std::function<void()>& work) {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(joined)) {
        // S_OK, or S_FALSE when the thread was in the MTA already: each
        // needs its CoUninitialize, even when `work` throws.
        struct Leave {
            ~Leave() { CoUninitialize(); }
        } leave;
        work();
        return true;
    }
    if (joined != RPC_E_CHANGED_MODE) {
        note("COM cannot be initialised on this thread: 0x%08lx", code(joined));
        return false;
    }
    // The host's thread is in a single-threaded apartment; nothing of ours
    // may be built there, nor may the library uninitialise it.
    note(
        "the calling thread is in a single-threaded apartment: COM runs on a thread of the "
        "library's own");
    bool ran = false;
    std::exception_ptr thrown;
    std::thread worker([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
        try {
            work();
            ran = true;
        } catch (...) {
            thrown = std::current_exception();
        }
        CoUninitialize();
    });
    worker.join();
    if (thrown) std::rethrow_exception(thrown);
    return ran;
}

namespace {

using MtaUsageCall = HRESULT(WINAPI*)(CO_MTA_USAGE_COOKIE*);
using MtaReleaseCall = HRESULT(WINAPI*)(CO_MTA_USAGE_COOKIE);

// ole32's CoIncrementMTAUsage and CoDecrementMTAUsage where the system has them.
template <typename Call>
Call ole32Call(const char* name) {
    const HMODULE ole32 = GetModuleHandleW(L"ole32.dll");
    return ole32 != nullptr
               ? reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(ole32, name)))
               : nullptr;
}

}  // namespace

MtaUsage::MtaUsage() {
    static const auto increment = ole32Call<MtaUsageCall>("CoIncrementMTAUsage");
    if (increment != nullptr && FAILED(increment(&cookie_))) cookie_ = nullptr;
}

MtaUsage::~MtaUsage() {
    static const auto decrement = ole32Call<MtaReleaseCall>("CoDecrementMTAUsage");
    if (cookie_ != nullptr && decrement != nullptr) decrement(cookie_);
}

std::vector<CameraEntry> listCameras() {
    std::vector<CameraEntry> cameras;
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, devices.putVoid()))) {
        return cameras;
    }
    ComPtr<IEnumMoniker> monikers;
    // S_FALSE and no enumerator when the category is empty.
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0) != S_OK ||
        !monikers) {
        return cameras;
    }
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.put(), nullptr) == S_OK) {
        cameras.push_back({moniker, friendlyName(moniker.get())});
    }
    return cameras;
}

CaptureGraph::CaptureGraph(std::uint32_t* target, Size size) : target_(target), size_(size) {}

CaptureGraph::~CaptureGraph() { stop(); }

bool CaptureGraph::fail(const std::string& why) {
    stop();
    failure_ = why;
    return false;
}

bool CaptureGraph::start(IMoniker* camera) {
    failure_.clear();
    runError_ = S_OK;
    // A camera that another program streams from fails here (or at Run).
    const HRESULT bound =
        camera->BindToObject(nullptr, nullptr, IID_IBaseFilter, camera_.putVoid());
    if (FAILED(bound)) {
        note("the camera does not bind: 0x%08lx", code(bound));
        camera_.reset();
        // Windows does not say who holds a camera; most often that is why it does not bind.
        return fail("cannot be opened (0x" + hex(bound) + "; is another program using it?)");
    }
    output_ = capturePin(camera_.get());
    if (!output_) {
        note("the camera has no output pin");
        return fail("has no output pin");
    }

    // Every format worth trying, best first; each attempt builds a graph of its own, and one
    // that does not connect, convert or run is taken apart for the next.
    std::vector<OfferedFormat> offered;
    const std::vector<StreamChoice> ranked = rankedFormats(offered);
    ComPtr<IAMStreamConfig> config = output_.query<IAMStreamConfig>(IID_IAMStreamConfig);
    const std::vector<GUID> rgb = {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24};
    for (const StreamChoice& choice : ranked) {
        AM_MEDIA_TYPE& type = *offered[choice.index].type;
        askFor(config.get(), offered[choice.index], choice, offered.size());
        // A raw format goes to the grabber as it is; anything else through the system's
        // decoders and colour converters, which the grabber's RGB request puts in between.
        const bool raw = findRawSubtype(plainGuid(type.subtype)) != nullptr;
        if (attempt(raw ? std::vector<GUID>{type.subtype} : rgb)) return true;
    }
    // Last, the best format (or the camera's own) through DirectShow's converters into RGB.
    if (!ranked.empty()) {
        askFor(config.get(), offered[ranked.front().index], ranked.front(), offered.size());
    }
    if (attempt(rgb)) return true;
    note("no format of the camera connects, converts and runs");
    // A camera that another program holds connects, but its graph does not run.
    if (FAILED(runError_)) return fail("does not run (0x" + hex(runError_) + ")");
    return fail("offers no format that connects, converts and runs");
}

std::vector<StreamChoice> CaptureGraph::rankedFormats(std::vector<OfferedFormat>& offered) {
    ComPtr<IAMStreamConfig> config = output_.query<IAMStreamConfig>(IID_IAMStreamConfig);
    if (!config) return {};
    int count = 0, capsSize = 0;
    if (FAILED(config->GetNumberOfCapabilities(&count, &capsSize)) || count <= 0) return {};
    std::vector<BYTE> capsBuffer(std::max<std::size_t>(sizeof(VIDEO_STREAM_CONFIG_CAPS),
                                                       static_cast<std::size_t>(capsSize)));
    std::vector<StreamCap> caps;
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        if (FAILED(config->GetStreamCaps(i, &type, capsBuffer.data())) || type == nullptr) continue;
        MediaTypePtr owned(type);
        const std::optional<VideoHeader> header = videoHeader(*owned);
        if (!header) continue;
        StreamCap cap{header->format, *header->averageInterval, {}};
        if (static_cast<std::size_t>(capsSize) >= sizeof(VIDEO_STREAM_CONFIG_CAPS)) {
            const auto* limits =
                reinterpret_cast<const VIDEO_STREAM_CONFIG_CAPS*>(capsBuffer.data());
            if (limits->MinFrameInterval > 0) cap.minInterval = limits->MinFrameInterval;
            // A range of sizes where the driver gives one (most give their one size).
            if (limits->MinOutputSize.cx > 0 && limits->MinOutputSize.cy > 0 &&
                (limits->MaxOutputSize.cx > limits->MinOutputSize.cx ||
                 limits->MaxOutputSize.cy > limits->MinOutputSize.cy)) {
                cap.sizes.min = {static_cast<std::uint32_t>(limits->MinOutputSize.cx),
                                 static_cast<std::uint32_t>(limits->MinOutputSize.cy)};
                cap.sizes.max = {static_cast<std::uint32_t>(limits->MaxOutputSize.cx),
                                 static_cast<std::uint32_t>(limits->MaxOutputSize.cy)};
                cap.sizes.step = {
                    static_cast<std::uint32_t>(std::max(1, limits->OutputGranularityX)),
                    static_cast<std::uint32_t>(std::max(1, limits->OutputGranularityY))};
            }
        }
        caps.push_back(cap);
        offered.push_back({std::move(owned), cap.minInterval});
    }
    return rankStreamCaps(caps, size_);
}

void CaptureGraph::askFor(IAMStreamConfig* config, OfferedFormat& offered,
                          const StreamChoice& choice, std::size_t entries) {
    AM_MEDIA_TYPE& type = *offered.type;
    std::optional<VideoHeader> header = videoHeader(type);
    if (!header || config == nullptr) return;
    // The size chosen from a range: the header's own fields say it to the driver.
    VideoFormat& format = header->format;
    if (static_cast<std::uint32_t>(format.biWidth) != choice.size.width ||
        static_cast<std::uint32_t>(format.biHeight < 0 ? -std::int64_t{format.biHeight}
                                                       : format.biHeight) != choice.size.height) {
        BITMAPINFOHEADER* bitmap = header->bitmap;
        bitmap->biWidth = static_cast<LONG>(choice.size.width);
        bitmap->biHeight =
            static_cast<LONG>(format.biHeight < 0 ? -std::int64_t{choice.size.height}
                                                  : std::int64_t{choice.size.height});
        format.biWidth = bitmap->biWidth;
        format.biHeight = bitmap->biHeight;
        format.biSizeImage = 0;  // the old size's: the new one's follows from the new size
        *header->target = RECT{0, 0, 0, 0};
        *header->source = RECT{0, 0, 0, 0};
        if (const std::optional<FrameLayout> layout = frameLayout(format)) {
            bitmap->biSizeImage = static_cast<DWORD>(layout->requiredBytes);
        }
    }
    // The fastest frame rate, where the driver's types speak of frame rates at all (Wine's
    // give 0: the driver's own rate).
    if (*header->averageInterval > 0 && offered.minInterval > 0) {
        *header->averageInterval = offered.minInterval;
    }
    // A camera that refuses the format keeps its own; the connected type says what arrives,
    // and the conversion follows it.
    const HRESULT set = config->SetFormat(&type);
    note("asking for %s %ldx%ld, %lld us a frame (entry %u of %u): 0x%08lx",
         subtypeName(format.subtype).c_str(), static_cast<long>(format.biWidth),
         static_cast<long>(format.biHeight), static_cast<long long>(*header->averageInterval / 10),
         static_cast<unsigned>(choice.index + 1), static_cast<unsigned>(entries), code(set));
}

bool CaptureGraph::attempt(const std::vector<GUID>& subtypes) {
    if (connect(subtypes) && run()) {
        camera::reportCrop("escapi-dshow: ", callback_->converter.layout().picture, size_);
        return true;
    }
    // Taken apart, so that the camera can join the next attempt's graph.
    teardown();
    return false;
}

bool CaptureGraph::connect(const std::vector<GUID>& subtypes) {
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph_.putVoid()))) {
        graph_.reset();
        return false;
    }
    grabberFilter_ = createFilter(kClsidSampleGrabber);
    renderer_ = createFilter(kClsidNullRenderer);
    if (!grabberFilter_ || !renderer_) return false;
    grabber_ = grabberFilter_.query<ISampleGrabber>(IID_ISampleGrabber);
    if (!grabber_) return false;
    if (FAILED(graph_->AddFilter(camera_.get(), L"camera")) ||
        FAILED(graph_->AddFilter(grabberFilter_.get(), L"grabber")) ||
        FAILED(graph_->AddFilter(renderer_.get(), L"renderer"))) {
        return false;
    }
    ComPtr<IPin> grabberIn = firstPin(grabberFilter_.get(), PINDIR_INPUT);
    ComPtr<IPin> grabberOut = firstPin(grabberFilter_.get(), PINDIR_OUTPUT);
    ComPtr<IPin> rendererIn = firstPin(renderer_.get(), PINDIR_INPUT);
    if (!grabberIn || !grabberOut || !rendererIn) return false;

    bool connected = false;
    for (const GUID& subtype : subtypes) {
        AM_MEDIA_TYPE wanted{};
        wanted.majortype = MEDIATYPE_Video;
        wanted.subtype = subtype;
        if (SUCCEEDED(grabber_->SetMediaType(&wanted)) &&
            SUCCEEDED(graph_->Connect(output_.get(), grabberIn.get()))) {
            connected = true;
            break;
        }
    }
    if (!connected || FAILED(graph_->Connect(grabberOut.get(), rendererIn.get()))) return false;

    MediaTypeFields type;
    if (FAILED(grabber_->GetConnectedMediaType(type.get()))) return false;
    AM_MEDIA_TYPE& arrived = *type.get();
    const std::optional<VideoHeader> header = videoHeader(arrived);
    if (!header) return false;

    *callback_.put() = new GrabberCallback(target_, size_);
    const bool convertible = callback_->converter.configure(header->format, size_);
    note("connected %s %ldx%ld %s, %u bits; picture %ux%u%s",
         subtypeName(header->format.subtype).c_str(), static_cast<long>(header->format.biWidth),
         static_cast<long>(header->format.biHeight < 0 ? -header->format.biHeight
                                                       : header->format.biHeight),
         header->format.biHeight > 0 && findRawSubtype(header->format.subtype) != nullptr &&
                 findRawSubtype(header->format.subtype)->rgb
             ? "bottom-up"
             : "top-down",
         static_cast<unsigned>(header->format.biBitCount), size_.width, size_.height,
         convertible ? "" : ", which cannot be converted");
    if (!convertible) return false;
    return SUCCEEDED(grabber_->SetBufferSamples(FALSE)) && SUCCEEDED(grabber_->SetOneShot(FALSE)) &&
           SUCCEEDED(grabber_->SetCallback(callback_.get(), 0));
}

bool CaptureGraph::run() {
    control_ = graph_.query<IMediaControl>(IID_IMediaControl);
    if (!control_) return false;
    // No reference clock: every sample goes through as soon as it is taken.
    if (ComPtr<IMediaFilter> timing = graph_.query<IMediaFilter>(IID_IMediaFilter)) {
        timing->SetSyncSource(nullptr);
    }
    OAFilterState state = State_Stopped;
    HRESULT result = control_->Run();
    if (SUCCEEDED(result)) result = control_->GetState(kStartTimeoutMs, &state);
    if (FAILED(result)) {
        note("the graph does not run: 0x%08lx", code(result));
        runError_ = result;
        return false;
    }
    return true;
}

void CaptureGraph::requestFrame() {
    if (callback_) callback_->requestFrame();
}

bool CaptureGraph::frameDone() const { return callback_ && callback_->request.done(); }

void CaptureGraph::teardown() {
    // First no more writes into the caller's buffer, then the graph.
    if (callback_) callback_->request.close();
    if (control_) control_->Stop();
    if (grabber_) grabber_->SetCallback(nullptr, 0);
    // Removing a filter disconnects its pins, so the camera can join another graph.
    if (graph_) {
        if (renderer_) graph_->RemoveFilter(renderer_.get());
        if (grabberFilter_) graph_->RemoveFilter(grabberFilter_.get());
        if (camera_) graph_->RemoveFilter(camera_.get());
    }
    control_.reset();
    renderer_.reset();
    grabber_.reset();
    grabberFilter_.reset();
    graph_.reset();
    callback_.reset();
}

void CaptureGraph::stop() {
    teardown();
    output_.reset();
    camera_.reset();
}

}  // namespace dshowcam
