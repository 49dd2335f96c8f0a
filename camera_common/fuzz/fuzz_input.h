// A fuzzer's input read as a stream of small numbers, then the bytes left over; reading past
// its end gives zeros, so every input, however short, describes a case.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camera {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    const std::uint8_t* rest() const { return data_ + at_; }
    std::size_t restSize() const { return at_ < size_ ? size_ - at_ : 0; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace camera
