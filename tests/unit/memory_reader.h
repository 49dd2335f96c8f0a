// A file's bytes in memory, read the way the save reads a written file.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "platform/save_file.h"

class MemoryReader final : public platform::FileReader {
  public:
    explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, void* out, std::size_t count) const override {
        if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
        std::memcpy(out, bytes_.data() + offset, count);
        return true;
    }

  private:
    std::string bytes_;
};
