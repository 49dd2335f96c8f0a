// Owners for the COM objects and COM-allocated memory that DirectShow hands
// out, and the few declarations that mingw-w64's headers lack.
#pragma once

#include <windows.h>
// Windows' headers first: the DirectShow ones build on them.
#include <dshow.h>
#include <dvdmedia.h>
#include <qedit.h>

#include <memory>
#include <utility>

namespace dshowcam {

// The Sample Grabber and Null Renderer filters (qedit.dll); their class IDs
// are public, mingw-w64's qedit.h declares only the interfaces.
inline constexpr CLSID kClsidSampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
inline constexpr CLSID kClsidNullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// One reference to a COM object, released when the owner goes.
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& other) : object_(other.object_) {
        if (object_ != nullptr) object_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Where a call that hands out a new reference puts it; drops the old one.
    T** put() {
        reset();
        return &object_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (T* object = std::exchange(object_, nullptr)) object->Release();
    }

    // The same object under another interface, or an empty owner.
    template <typename U>
    ComPtr<U> query(REFIID iid) const {
        ComPtr<U> other;
        if (object_ != nullptr && FAILED(object_->QueryInterface(iid, other.putVoid())))
            other.reset();
        return other;
    }

  private:
    T* object_ = nullptr;
};

// Frees the format block and the object that a media type points to.
inline void freeMediaTypeFields(AM_MEDIA_TYPE& type) {
    if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk != nullptr) type.pUnk->Release();
    type.pUnk = nullptr;
}

// A media type that DirectShow allocated whole (GetStreamCaps, EnumMediaTypes).
struct MediaTypeDeleter {
    void operator()(AM_MEDIA_TYPE* type) const {
        freeMediaTypeFields(*type);
        CoTaskMemFree(type);
    }
};
using MediaTypePtr = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter>;

// A media type that DirectShow fills in (GetConnectedMediaType).
class MediaTypeFields {
  public:
    MediaTypeFields() = default;
    ~MediaTypeFields() { freeMediaTypeFields(type_); }
    MediaTypeFields(const MediaTypeFields&) = delete;
    MediaTypeFields& operator=(const MediaTypeFields&) = delete;
    AM_MEDIA_TYPE* get() { return &type_; }
    const AM_MEDIA_TYPE& operator*() const { return type_; }

  private:
    AM_MEDIA_TYPE type_{};
};

// A VARIANT, cleared when it goes.
class Variant {
  public:
    Variant() { VariantInit(&value_); }
    ~Variant() { VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* get() { return &value_; }
    const VARIANT& operator*() const { return value_; }

  private:
    VARIANT value_;
};

}  // namespace dshowcam
