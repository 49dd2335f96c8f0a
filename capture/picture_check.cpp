// Structural checks of the files the image library's encoders write.
#include "capture/picture_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

// Reads a file front to back in large blocks, for walks that visit every
// packet of a file.
class Cursor {
  public:
    Cursor(const platform::FileReader& file, std::uint64_t offset)
        : file_(file), size_(file.size()), offset_(offset) {}

    std::uint64_t offset() const { return offset_ + position_; }
    bool atEnd() const { return !failed_ && offset() == size_; }

    bool byte(std::uint8_t& out) {
        if (position_ == block_.size() && !fill()) return false;
        out = block_[position_++];
        return true;
    }

    bool skip(std::uint64_t count) {
        const std::uint64_t inBlock = block_.size() - position_;
        if (count <= inBlock) {
            position_ += static_cast<std::size_t>(count);
            return true;
        }
        offset_ += block_.size() + (count - inBlock);
        block_.clear();
        position_ = 0;
        return offset_ <= size_;
    }

    bool read(std::uint8_t* out, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!byte(out[i])) return false;
        }
        return true;
    }

    // The bytes read in and not yet taken, reading the next block when none
    // are left: `count` of them from the pointer returned; none at the end of
    // the file or after a failed read.
    const std::uint8_t* span(std::size_t& count) {
        if (position_ == block_.size()) fill();
        count = block_.size() - position_;
        return block_.data() + position_;
    }
    // Takes `count` bytes of the span, at most its size.
    void take(std::size_t count) { position_ += count; }

  private:
    bool fill() {
        offset_ += block_.size();
        position_ = 0;
        block_.clear();
        if (failed_ || offset_ >= size_) return false;
        const std::uint64_t left = size_ - offset_;
        block_.resize(static_cast<std::size_t>(left < kBlock ? left : kBlock));
        if (file_.read(offset_, block_.data(), block_.size())) return true;
        block_.clear();
        failed_ = true;  // nothing further is read
        return false;
    }

    static constexpr std::uint64_t kBlock = 1 << 16;
    const platform::FileReader& file_;
    const std::uint64_t size_;
    std::uint64_t offset_;  // of block_[0]
    std::vector<std::uint8_t> block_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

template <std::size_t N>
bool readAt(const platform::FileReader& file, std::uint64_t offset,
            std::array<std::uint8_t, N>& out) {
    return offset + N <= file.size() && file.read(offset, out.data(), N);
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t bigEndian16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint64_t bigEndian64(const std::uint8_t* p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t word = 0;  // one load where the compiler does not merge the bytes' loads
    std::memcpy(&word, p, sizeof word);
    return __builtin_bswap64(word);
#else
    std::uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) word = word << 8 | p[i];
    return word;
#endif
}
std::uint32_t littleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
std::uint32_t littleEndian16(const std::uint8_t* p) { return std::uint32_t{p[1]} << 8 | p[0]; }

bool pngComplete(std::uint32_t width, std::uint32_t height, const platform::FileReader& file) {
    static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::array<std::uint8_t, 8 + 8 + 8> head{};  // signature, IHDR length and type, size
    if (!readAt(file, 0, head)) return false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (head[i] != kSignature[i]) return false;
    }
    if (bigEndian32(&head[8]) != 13 || std::string(&head[12], &head[16]) != "IHDR") return false;
    if (bigEndian32(&head[16]) != width || bigEndian32(&head[20]) != height) return false;
    // Each chunk: length, type, data, CRC; the walk must land on the end of
    // the file just after IEND.
    std::uint64_t offset = 8;
    while (true) {
        std::array<std::uint8_t, 8> chunk{};
        if (!readAt(file, offset, chunk)) return false;
        const std::uint32_t length = bigEndian32(&chunk[0]);
        offset += 12 + std::uint64_t{length};
        if (std::string(&chunk[4], &chunk[8]) == "IEND") {
            return length == 0 && offset == file.size();
        }
        if (offset > file.size()) return false;
    }
}

// The baseline JPEG layout that the image library's encoder writes: one frame,
// then one scan that interleaves every component, its Huffman-coded blocks
// walked as a decoder would walk them but without their values.

// A Huffman table of a baseline scan as its symbols are used here: each
// symbol's code stands for a "step", so that a block walks with one table
// look-up per coefficient.
//
// An entry holds, in its low 5 bits, the bits that the code and the magnitude
// bits after it take together, and above them how far the symbol moves
// through the block's 64 coefficients: the zeros it skips plus one, 16 for a
// run of 16 zeros, 0 for the end of the block. DC symbols move nowhere. An
// entry of 0 is no symbol.
class HuffmanTable {
  public:
    static constexpr unsigned kFastBits = 10;  // codes up to this length in one look-up

    // Builds the table of class `dc` (else AC) from the counts of codes of
    // each length 1 to 16 and the symbols in code order. False for a table
    // no baseline decoder accepts: more codes of a length than fit, a code of
    // all one-bits (those pad the data before a marker), or a symbol that no
    // 8-bit baseline scan holds (a DC category above 11, an AC size above 10,
    // an AC size of 0 other than the end of block and the run of 16 zeros).
    bool build(bool dc, const std::uint8_t* counts, const std::uint8_t* symbols) {
        fast_.fill(0);
        std::uint32_t code = 0;
        std::int32_t index = 0;
        for (unsigned length = 1; length <= 16; ++length) {
            const unsigned count = counts[length - 1];
            valueOffset_[length] = index - static_cast<std::int32_t>(code);
            for (unsigned i = 0; i < count; ++i, ++code, ++index) {
                const std::uint16_t entry = entryOf(dc, length, symbols[index]);
                if (entry == 0 || code + 1 >= (std::uint32_t{1} << length)) return false;
                entries_[static_cast<std::size_t>(index)] = entry;
                if (length <= kFastBits) {
                    const unsigned spread = kFastBits - length;
                    for (std::uint32_t low = 0; low < (std::uint32_t{1} << spread); ++low) {
                        fast_[(code << spread) | low] = entry;
                    }
                }
            }
            maxCode_[length] = count != 0 ? static_cast<std::int32_t>(code) - 1 : -1;
            code <<= 1;
        }
        return true;
    }

    // The entry of the code at the top of `bits` (left-aligned), 0 if none.
    std::uint16_t entry(std::uint64_t bits) const {
        const std::uint16_t fast = fast_[static_cast<std::size_t>(bits >> (64 - kFastBits))];
        if (fast != 0) return fast;
        for (unsigned length = kFastBits + 1; length <= 16; ++length) {
            const auto code = static_cast<std::int32_t>(bits >> (64 - length));
            if (code <= maxCode_[length]) {
                return entries_[static_cast<std::size_t>(code + valueOffset_[length])];
            }
        }
        return 0;
    }

  private:
    static std::uint16_t entryOf(bool dc, unsigned length, std::uint8_t symbol) {
        if (dc) {  // the category: that many magnitude bits, at most 11
            return symbol <= 11 ? static_cast<std::uint16_t>(length + symbol) : 0;
        }
        const unsigned run = symbol >> 4, size = symbol & 15u;
        unsigned step = run + 1;
        if (size == 0) {
            if (run == 0) {
                step = 0;  // end of block
            } else if (run == 15) {
                step = 16;  // sixteen zeros
            } else {
                return 0;
            }
        }
        if (size > 10) return 0;
        return static_cast<std::uint16_t>((length + size) | step << 5);
    }

    std::array<std::uint16_t, 1u << kFastBits> fast_{};  // by the next kFastBits bits
    std::array<std::int32_t, 17> maxCode_{};             // largest code of each length, -1 for none
    std::array<std::int32_t, 17> valueOffset_{};         // code of a length + this = its index
    std::array<std::uint16_t, 256> entries_{};           // by index in code order
};

// The Huffman tables of one block of an MCU.
struct BlockTables {
    const HuffmanTable* dc;
    const HuffmanTable* ac;
};

// The bits of an entropy-coded segment, first bit first, without the zero
// byte stuffed after each 0xFF data byte. The segment ends at the first
// marker (which it keeps) or at the end of the file; bits looked at past the
// end read as zeros, but cannot be taken.
class ScanBits {
  public:
    explicit ScanBits(Cursor& cursor) : cursor_(cursor) {}

    // Walks the Huffman codes of `mcus` MCUs, each of the blocks from
    // `first` to `last` with their tables: of each block the DC category, then
    // AC run/size symbols up to the end of block or the 63rd coefficient,
    // skipping every magnitude. False for a code that is in neither table, a
    // run past the block's end, or a block that runs past the segment's end.
    bool walk(std::uint64_t mcus, const BlockTables* first, const BlockTables* last) {
        // The state in locals, so that it stays in registers.
        std::uint64_t bits = bits_;
        unsigned count = count_;
        const std::uint8_t* next = next_;
        bool ended = ended_;
        const auto atLeastOneSymbol = [&] {
            if (count >= kMostBitsOfOneSymbol || (!ended && refillFast(bits, count, next))) {
                return;
            }
            bits_ = bits;
            count_ = count;
            next_ = next;
            refill();
            bits = bits_;
            count = count_;
            next = next_;
            ended = ended_;
        };
        const auto take = [&](std::uint16_t entry) {
            const unsigned used = entry & 31u;
            if (used - 1 >= count) return false;  // also for 0: no symbol
            bits <<= used;
            count -= used;
            return true;
        };
        const auto walkBlock = [&](const BlockTables& tables) {
            atLeastOneSymbol();
            if (!take(tables.dc->entry(bits))) return false;
            const HuffmanTable& ac = *tables.ac;
            unsigned k = 1;
            do {
                atLeastOneSymbol();
                const std::uint16_t entry = ac.entry(bits);
                if (!take(entry)) return false;
                const unsigned step = entry >> 5;
                if (step == 0) return true;  // end of block
                k += step;
            } while (k < 64);
            return k == 64;  // else the last run went past the block's end
        };
        const auto walkAll = [&] {
            for (; mcus != 0; --mcus) {
                for (const BlockTables* block = first; block != last; ++block) {
                    if (!walkBlock(*block)) return false;
                }
            }
            return true;
        };
        const bool walked = walkAll();
        bits_ = bits;
        count_ = count;
        next_ = next;
        return walked;
    }

    // After the last block before a marker: what is left is at most 7
    // one-bits of padding, then the marker, which this returns; 0 if anything
    // else follows.
    unsigned endOfInterval() {
        refill();
        if (!ended_ || count_ > 7) return 0;
        if (count_ != 0 && (bits_ >> (64 - count_)) != (std::uint64_t{1} << count_) - 1) return 0;
        return marker_;
    }

    // Starts the bits again after a restart marker.
    void restart() {
        bits_ = 0;
        count_ = 0;
        ended_ = false;
        marker_ = 0;
    }

    // Whether the marker just read ended the file.
    bool atFileEnd() {
        cursor_.take(static_cast<std::size_t>(next_ - spanStart_));
        spanStart_ = next_;
        return next_ == spanEnd_ && cursor_.atEnd();
    }

  private:
    // A DC code and its 11 magnitude bits, or an AC code and its 10.
    static constexpr unsigned kMostBitsOfOneSymbol = 16 + 11;

    // Eight bytes at once, where the span has them and none is 0xFF: brings
    // the bits to at least 57. False where the bytes must be looked at one by
    // one.
    bool refillFast(std::uint64_t& bits, unsigned& count, const std::uint8_t*& next) const {
        if (spanEnd_ - next < 8) return false;
        const std::uint64_t word = bigEndian64(next);
        const std::uint64_t inverse = ~word;
        if (((inverse - 0x0101010101010101u) & ~inverse & 0x8080808080808080u) != 0) return false;
        const unsigned bytes = (64 - count) / 8;
        bits |= (bytes == 8 ? word : word & ~(~std::uint64_t{0} >> (8 * bytes))) >> count;
        count += 8 * bytes;
        next += bytes;
        return true;
    }

    // Brings the bits to at least 57, or as many as the segment still has.
    void refill() {
        if (ended_ || refillFast(bits_, count_, next_)) return;
        while (count_ <= 56) {
            int byte = nextByte();
            if (byte == 0xFF) {
                // A stuffed zero makes it data; fill bytes may precede a marker.
                int after = nextByte();
                bool filled = false;
                while (after == 0xFF) {
                    filled = true;
                    after = nextByte();
                }
                if (after != 0 || filled) {
                    ended_ = true;
                    marker_ = after > 0 ? static_cast<unsigned>(after) : 0;
                    return;
                }
            } else if (byte < 0) {
                ended_ = true;
                return;
            }
            bits_ |= std::uint64_t(static_cast<unsigned>(byte)) << (56 - count_);
            count_ += 8;
        }
    }

    // The next byte of the file, -1 at its end.
    int nextByte() {
        if (next_ == spanEnd_) {
            cursor_.take(static_cast<std::size_t>(spanEnd_ - spanStart_));
            std::size_t count = 0;
            spanStart_ = next_ = cursor_.span(count);
            spanEnd_ = next_ + count;
            if (count == 0) return -1;
        }
        return *next_++;
    }

    Cursor& cursor_;
    const std::uint8_t* spanStart_ = nullptr;  // the cursor's bytes, from where it stands
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* spanEnd_ = nullptr;
    std::uint64_t bits_ = 0;  // left-aligned
    unsigned count_ = 0;      // of bits_ that are the segment's
    bool ended_ = false;      // at a marker or the end of the file
    unsigned marker_ = 0;     // that ended the segment, 0 for none
};

struct FrameComponent {
    unsigned id, horizontal, vertical, quantization;
};

struct JpegHeaders {
    bool frameSeen = false;
    std::vector<FrameComponent> components;
    unsigned maxHorizontal = 1, maxVertical = 1;
    std::array<HuffmanTable, 4> dc, ac;
    std::array<bool, 4> dcDefined{}, acDefined{}, quantizationDefined{};
    std::uint32_t restartInterval = 0;  // MCUs between restart markers, 0 for none
};

// A baseline frame: 8-bit samples, the picture's size, 1 to 4 components
// with sampling factors 1 to 4 and quantization tables 0 to 3.
bool readFrame(const std::vector<std::uint8_t>& p, std::uint32_t width, std::uint32_t height,
               JpegHeaders& headers) {
    if (headers.frameSeen || p.size() < 6 || p[0] != 8) return false;
    if (bigEndian16(&p[1]) != height || bigEndian16(&p[3]) != width || width == 0 || height == 0) {
        return false;
    }
    const unsigned count = p[5];
    if (count < 1 || count > 4 || p.size() != 6 + 3 * std::size_t{count}) return false;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t* c = &p[6 + 3 * i];
        const FrameComponent component{c[0], static_cast<unsigned>(c[1] >> 4), c[1] & 15u, c[2]};
        if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 ||
            component.vertical > 4 || c[2] > 3) {
            return false;
        }
        for (const FrameComponent& other : headers.components) {
            if (other.id == component.id) return false;
        }
        headers.components.push_back(component);
        headers.maxHorizontal = std::max(headers.maxHorizontal, component.horizontal);
        headers.maxVertical = std::max(headers.maxVertical, component.vertical);
    }
    headers.frameSeen = true;
    return true;
}

// Quantization tables, each: precision (8 or 16 bits) and id 0 to 3, then 64
// values, none of them 0.
bool readQuantizationTables(const std::vector<std::uint8_t>& p, JpegHeaders& headers) {
    std::size_t at = 0;
    while (at < p.size()) {
        const unsigned precision = p[at] >> 4u, id = p[at] & 15u;
        if (precision > 1 || id > 3) return false;
        const std::size_t valueBytes = precision + 1;
        if (p.size() - at - 1 < 64 * valueBytes) return false;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint8_t* value = &p[at + 1 + i * valueBytes];
            if (value[0] == 0 && (precision == 0 || value[1] == 0)) return false;
        }
        headers.quantizationDefined[id] = true;
        at += 1 + 64 * valueBytes;
    }
    return true;
}

// Huffman tables, each: class and id, 16 counts, the symbols.
bool readHuffmanTables(const std::vector<std::uint8_t>& p, JpegHeaders& headers) {
    std::size_t at = 0;
    while (at < p.size()) {
        if (p.size() - at < 17) return false;
        const unsigned tableClass = p[at] >> 4u, id = p[at] & 15u;
        if (tableClass > 1 || id > 3) return false;
        std::size_t symbols = 0;
        for (std::size_t i = 1; i <= 16; ++i) symbols += p[at + i];
        if (symbols > 256 || p.size() - at - 17 < symbols) return false;
        const bool dc = tableClass == 0;
        if (!(dc ? headers.dc : headers.ac)[id].build(dc, &p[at + 1], &p[at + 17])) return false;
        (dc ? headers.dcDefined : headers.acDefined)[id] = true;
        at += 17 + symbols;
    }
    return true;
}

// The scan: every component of the frame in the frame's order, with defined
// Huffman and quantization tables, over all 64 coefficients at full precision; then its blocks.
bool scanComplete(const std::vector<std::uint8_t>& p, std::uint32_t width, std::uint32_t height,
                  const JpegHeaders& headers, Cursor& cursor) {
    if (!headers.frameSeen || p.empty()) return false;
    const unsigned count = p[0];
    if (count != headers.components.size() || p.size() != 4 + 2 * std::size_t{count}) return false;
    if (p[1 + 2 * count] != 0 || p[2 + 2 * count] != 63 || p[3 + 2 * count] != 0) return false;
    // The tables of each block of an MCU, in order.
    std::array<BlockTables, 10> tablesOf{};
    unsigned blocksPerMcu = 0;
    for (unsigned i = 0; i < count; ++i) {
        const FrameComponent& component = headers.components[i];
        const unsigned dc = p[2 + 2 * i] >> 4u, ac = p[2 + 2 * i] & 15u;
        if (p[1 + 2 * i] != component.id || dc > 3 || ac > 3 || !headers.dcDefined[dc] ||
            !headers.acDefined[ac] || !headers.quantizationDefined[component.quantization]) {
            return false;
        }
        // One component alone: an MCU is one block; interleaved: H x V blocks.
        const unsigned blocks = count == 1 ? 1 : component.horizontal * component.vertical;
        if (blocksPerMcu + blocks > tablesOf.size()) return false;
        for (unsigned b = 0; b < blocks; ++b, ++blocksPerMcu) {
            tablesOf[blocksPerMcu] = {&headers.dc[dc], &headers.ac[ac]};
        }
    }
    const std::uint32_t mcuWidth = count == 1 ? 8 : 8 * headers.maxHorizontal;
    const std::uint32_t mcuHeight = count == 1 ? 8 : 8 * headers.maxVertical;
    std::uint64_t left =
        std::uint64_t{(width + mcuWidth - 1) / mcuWidth} * ((height + mcuHeight - 1) / mcuHeight);

    ScanBits bits(cursor);
    unsigned restart = 0;
    while (true) {
        const std::uint64_t interval =
            headers.restartInterval != 0 && headers.restartInterval < left ? headers.restartInterval
                                                                           : left;
        if (!bits.walk(interval, tablesOf.data(), tablesOf.data() + blocksPerMcu)) return false;
        left -= interval;
        const unsigned marker = bits.endOfInterval();
        if (left == 0) return marker == 0xD9 && bits.atFileEnd();
        if (marker != 0xD0 + restart) return false;  // RST0 to RST7 in turn
        restart = (restart + 1) & 7u;
        bits.restart();
    }
}

bool jpegComplete(std::uint32_t width, std::uint32_t height, const platform::FileReader& file) {
    Cursor cursor(file, 0);
    std::uint8_t mark = 0, code = 0;
    if (!cursor.byte(mark) || mark != 0xFF || !cursor.byte(code) || code != 0xD8) return false;
    JpegHeaders headers;
    std::vector<std::uint8_t> payload;
    while (true) {
        // A marker (after any fill bytes) and its segment's length.
        if (!cursor.byte(mark) || mark != 0xFF || !cursor.byte(code)) return false;
        while (code == 0xFF) {
            if (!cursor.byte(code)) return false;
        }
        std::uint8_t high = 0, low = 0;
        if (!cursor.byte(high) || !cursor.byte(low)) return false;
        const std::uint32_t length = std::uint32_t{high} << 8 | low;
        if (length < 2) return false;
        const bool parsed =
            code == 0xC0 || code == 0xC4 || code == 0xDB || code == 0xDD || code == 0xDA;
        const bool skipped = code == 0xFE || (code >= 0xE0 && code <= 0xEF);
        if (skipped) {
            if (!cursor.skip(length - 2)) return false;
            continue;
        }
        if (!parsed) return false;  // another kind of frame, or a marker out of place
        payload.resize(length - 2);
        if (!cursor.read(payload.data(), payload.size())) return false;
        switch (code) {
            case 0xC0:  // baseline start-of-frame
                if (!readFrame(payload, width, height, headers)) return false;
                break;
            case 0xC4:  // Huffman tables
                if (!readHuffmanTables(payload, headers)) return false;
                break;
            case 0xDB:  // quantization tables
                if (!readQuantizationTables(payload, headers)) return false;
                break;
            case 0xDD:  // restart interval
                if (payload.size() != 2) return false;
                headers.restartInterval = bigEndian16(payload.data());
                break;
            default:  // start-of-scan: the entropy-coded data follows
                return scanComplete(payload, width, height, headers, cursor);
        }
    }
}

bool bmpComplete(std::uint32_t width, std::uint32_t height, const platform::FileReader& file) {
    std::array<std::uint8_t, 54> head{};
    if (!readAt(file, 0, head) || head[0] != 'B' || head[1] != 'M') return false;
    const std::uint64_t row = (std::uint64_t{width} * 3 + 3) / 4 * 4;
    const std::uint64_t expected = 54 + row * height;
    return littleEndian32(&head[2]) == expected && littleEndian32(&head[18]) == width &&
           littleEndian32(&head[22]) == height && file.size() == expected;
}

bool tgaComplete(std::uint32_t width, std::uint32_t height, const platform::FileReader& file) {
    std::array<std::uint8_t, 18> head{};
    if (!readAt(file, 0, head)) return false;
    if (littleEndian16(&head[12]) != width || littleEndian16(&head[14]) != height) return false;
    const std::uint32_t pixelBytes = head[16] / 8u;
    if (head[0] != 0 || pixelBytes == 0) return false;
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (head[2] == 2) return file.size() == 18 + pixels * pixelBytes;  // uncompressed
    if (head[2] != 10) return false;
    // Run-length packets: a header byte, then one pixel repeated (high bit
    // set) or that many literal pixels; 1 to 128 pixels each.
    Cursor cursor(file, 18);
    std::uint64_t seen = 0;
    while (seen < pixels) {
        std::uint8_t packet = 0;
        if (!cursor.byte(packet)) return false;
        const std::uint32_t count = (packet & 0x7Fu) + 1;
        if (!cursor.skip((packet & 0x80u) != 0 ? pixelBytes : std::uint64_t{count} * pixelBytes)) {
            return false;
        }
        seen += count;
    }
    return seen == pixels && cursor.atEnd();
}

}  // namespace

PictureFormat pictureFormatOf(const std::string& fileName) {
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos) return PictureFormat::Unknown;
    std::string extension = fileName.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "png") return PictureFormat::Png;
    if (extension == "jpg" || extension == "jpeg") return PictureFormat::Jpeg;
    if (extension == "bmp") return PictureFormat::Bmp;
    if (extension == "tga") return PictureFormat::Tga;
    return PictureFormat::Unknown;
}

bool pictureFileComplete(PictureFormat format, std::uint32_t width, std::uint32_t height,
                         const platform::FileReader& file) {
    switch (format) {
        case PictureFormat::Png:
            return pngComplete(width, height, file);
        case PictureFormat::Jpeg:
            return jpegComplete(width, height, file);
        case PictureFormat::Bmp:
            return bmpComplete(width, height, file);
        case PictureFormat::Tga:
            return tgaComplete(width, height, file);
        case PictureFormat::Unknown:
            break;
    }
    return false;
}
