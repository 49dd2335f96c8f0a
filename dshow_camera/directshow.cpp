// DirectShow device enumeration and the capture graph of one camera.
#include "dshow_camera/directshow.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "dshow_camera/sample_converter.h"

namespace dshowcam {
namespace {

// ESCAPI_DSHOW_LOG=1: what was asked for and what arrived, on standard error.
void note(const char* format, ...) {
    static const bool enabled = [] {
        const char* value = std::getenv("ESCAPI_DSHOW_LOG");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    if (!enabled) return;
    std::va_list arguments;
    va_start(arguments, format);
    std::fputs("escapi-dshow: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(arguments);
}

unsigned long code(HRESULT result) { return static_cast<unsigned long>(result); }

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
};

std::optional<VideoHeader> videoHeader(AM_MEDIA_TYPE& type) {
    const BITMAPINFOHEADER* bitmap = nullptr;
    const RECT* target = nullptr;
    VideoHeader header;
    if (type.pbFormat == nullptr) return std::nullopt;
    if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
        bitmap = &info->bmiHeader;
        target = &info->rcTarget;
        header.averageInterval = &info->AvgTimePerFrame;
    } else if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat);
        bitmap = &info->bmiHeader;
        target = &info->rcTarget;
        header.averageInterval = &info->AvgTimePerFrame;
    } else {
        return std::nullopt;
    }
    header.format.subtype = plainGuid(type.subtype);
    header.format.biWidth = bitmap->biWidth;
    header.format.biHeight = bitmap->biHeight;
    header.format.biBitCount = bitmap->biBitCount;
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

// Receives every sample on the graph's streaming thread and converts the one
// that a request waits for straight into the caller's buffer.
class GrabberCallback final : public ISampleGrabberCB {
  public:
    explicit GrabberCallback(std::uint32_t* target) : target_(target) {}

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
        if (sample == nullptr || FAILED(sample->GetPointer(&data))) return S_OK;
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
    std::atomic<long long> requestedAt_{0};
    long frames_ = 0;  // the streaming thread's own
    LONG references_ = 1;
};

void ensureCom() {
    thread_local bool initialised = false;
    if (initialised) return;
    // S_FALSE or RPC_E_CHANGED_MODE: COM is already up on this thread.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    initialised = true;
}

std::vector<CameraEntry> listCameras() {
    ensureCom();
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

bool CaptureGraph::start(IMoniker* camera) {
    ensureCom();
    // A camera that another program streams from fails here (or at Run).
    const HRESULT bound =
        camera->BindToObject(nullptr, nullptr, IID_IBaseFilter, camera_.putVoid());
    if (FAILED(bound)) {
        note("the camera does not bind: 0x%08lx", code(bound));
        camera_.reset();
        return false;
    }
    output_ = capturePin(camera_.get());
    if (!output_) {
        note("the camera has no output pin");
        return false;
    }

    std::vector<GUID> subtypes;
    chooseFormat(subtypes);
    // Failing the camera's own format, RGB lets the system put its decoders
    // and colour converters in between.
    subtypes.push_back(MEDIASUBTYPE_RGB32);
    subtypes.push_back(MEDIASUBTYPE_RGB24);
    if (!connect(subtypes)) {
        note("no graph from the camera to the Sample Grabber");
        stop();
        return false;
    }

    control_ = graph_.query<IMediaControl>(IID_IMediaControl);
    if (!control_) {
        stop();
        return false;
    }
    // No reference clock: every sample goes through as soon as it is taken.
    if (ComPtr<IMediaFilter> timing = graph_.query<IMediaFilter>(IID_IMediaFilter)) {
        timing->SetSyncSource(nullptr);
    }
    OAFilterState state = State_Stopped;
    HRESULT result = control_->Run();
    if (SUCCEEDED(result)) result = control_->GetState(kStartTimeoutMs, &state);
    if (FAILED(result)) {
        note("the graph does not run: 0x%08lx", code(result));
        stop();
        return false;
    }
    return true;
}

bool CaptureGraph::chooseFormat(std::vector<GUID>& subtypes) {
    ComPtr<IAMStreamConfig> config = output_.query<IAMStreamConfig>(IID_IAMStreamConfig);
    if (!config) return false;
    int count = 0, capsSize = 0;
    if (FAILED(config->GetNumberOfCapabilities(&count, &capsSize)) || count <= 0) return false;
    std::vector<BYTE> capsBuffer(std::max<std::size_t>(sizeof(VIDEO_STREAM_CONFIG_CAPS),
                                                       static_cast<std::size_t>(capsSize)));
    std::vector<MediaTypePtr> types;
    std::vector<StreamCap> caps;
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        if (FAILED(config->GetStreamCaps(i, &type, capsBuffer.data())) || type == nullptr) continue;
        MediaTypePtr owned(type);
        const std::optional<VideoHeader> header = videoHeader(*owned);
        if (!header) continue;
        StreamCap cap{header->format, *header->averageInterval};
        if (static_cast<std::size_t>(capsSize) >= sizeof(VIDEO_STREAM_CONFIG_CAPS)) {
            const auto* limits =
                reinterpret_cast<const VIDEO_STREAM_CONFIG_CAPS*>(capsBuffer.data());
            if (limits->MinFrameInterval > 0) cap.minInterval = limits->MinFrameInterval;
        }
        caps.push_back(cap);
        types.push_back(std::move(owned));
    }
    const std::optional<std::size_t> chosen = chooseStreamCap(caps, size_);
    if (!chosen) return false;
    AM_MEDIA_TYPE& type = *types[*chosen];
    std::optional<VideoHeader> header = videoHeader(type);
    // The fastest frame rate, where the driver's types speak of frame rates
    // at all (Wine's give 0: the driver's own rate).
    if (*header->averageInterval > 0 && caps[*chosen].minInterval > 0) {
        *header->averageInterval = caps[*chosen].minInterval;
    }
    // A camera that refuses the format keeps its own; the connected type
    // below says what arrives, and the conversion follows it.
    const HRESULT set = config->SetFormat(&type);
    note("asked for %s %ldx%ld, %lld us a frame (entry %u of %u): 0x%08lx",
         subtypeName(header->format.subtype).c_str(), static_cast<long>(header->format.biWidth),
         static_cast<long>(header->format.biHeight),
         static_cast<long long>(*header->averageInterval / 10), static_cast<unsigned>(*chosen + 1),
         static_cast<unsigned>(caps.size()), code(set));
    if (findRawSubtype(header->format.subtype) != nullptr) subtypes.push_back(type.subtype);
    return true;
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

    *callback_.put() = new GrabberCallback(target_);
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

void CaptureGraph::requestFrame() {
    if (callback_) callback_->requestFrame();
}

bool CaptureGraph::frameDone() const { return callback_ && callback_->request.done(); }

void CaptureGraph::stop() {
    // First no more writes into the caller's buffer, then the graph.
    if (callback_) callback_->request.close();
    if (control_) control_->Stop();
    if (grabber_) grabber_->SetCallback(nullptr, 0);
    control_.reset();
    renderer_.reset();
    grabber_.reset();
    grabberFilter_.reset();
    graph_.reset();
    output_.reset();
    camera_.reset();
    callback_.reset();
}

}  // namespace dshowcam
