#include "flienc/fli_encoder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace flienc {
namespace {

void put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void patch32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// Writes a chunk header, lets the caller add the data, then pads and sizes it.
class ChunkWriter {
public:
    explicit ChunkWriter(ChunkType type) {
        put32(bytes, 0);
        put16(bytes, type);
    }
    std::vector<uint8_t> finish() && {
        if (bytes.size() % 2) bytes.push_back(0);
        patch32(bytes, 0, uint32_t(bytes.size()));
        return std::move(bytes);
    }
    std::vector<uint8_t> bytes;
};

// One packet of a row: `skip` pixels passed over (line delta only), then
// `length` pixels from `start`, either copied or as one repeated value.
struct Packet {
    int skip;
    int start;
    int length;  // 0 only for a pure skip
    bool fill;
};

// How a row is coded. Line deltas skip unchanged pixels and spend two header
// bytes per packet; byte runs cover the row completely with one header byte.
struct RowCode {
    int header;
    int max_copy;
    int max_fill;
    bool skips;
};
constexpr RowCode kLineDeltaRow{2, 127, 128, true};
constexpr RowCode kByteRunRow{1, 128, 127, false};

// Indices into a window of row positions, smallest value at the back; new
// positions come in at the front as the row is walked from right to left.
class WindowMin {
public:
    void clear() { lo_ = hi_ = kWidth + 1; }
    void push(int pos, const int* value) {
        while (lo_ < hi_ && value[buf_[lo_]] > value[pos]) ++lo_;
        buf_[--lo_] = pos;
    }
    void drop_beyond(int last) {
        while (buf_[hi_ - 1] > last) --hi_;
    }
    int best() const { return buf_[hi_ - 1]; }

private:
    int buf_[kWidth + 2];
    int lo_ = kWidth + 1, hi_ = kWidth + 1;
};

// Bytes of the zero-size packets needed before a packet whose skip is `gap`.
int extra_skip_bytes(int gap) { return gap > 255 ? 2 * ((gap - 1) / 255) : 0; }

// Packets of one row with the fewest bytes. `before` null means every pixel
// must be written. Shortest path from the right: cost[x] is the cheapest
// coding of the pixels from x to the row's end with the write position at x.
std::vector<Packet> plan_row(const uint8_t* after, const uint8_t* before, const RowCode& code) {
    int cost[kWidth + 1];
    int cost_plus_pos[kWidth + 1];  // cost[e] + e: a copy to e costs that minus its start
    int packet_cost[kWidth + 1];    // cheapest packet chain starting at x
    int choice_len[kWidth + 1];
    bool choice_fill[kWidth + 1];
    int next_changed[kWidth + 1];
    WindowMin copies, fills;
    copies.clear();
    fills.clear();

    cost[kWidth] = 0;
    cost_plus_pos[kWidth] = kWidth;
    next_changed[kWidth] = kWidth;
    int run_end = kWidth;
    for (int x = kWidth - 1; x >= 0; --x) {
        copies.push(x + 1, cost_plus_pos);
        copies.drop_beyond(x + code.max_copy);
        if (x + 1 == kWidth || after[x] != after[x + 1]) {
            fills.clear();
            run_end = x + 1;
        }
        fills.push(x + 1, cost);
        fills.drop_beyond(std::min(run_end, x + code.max_fill));

        int copy_end = copies.best();
        int fill_end = fills.best();
        int copy_cost = code.header + cost_plus_pos[copy_end] - x;
        int fill_cost = code.header + 1 + cost[fill_end];
        bool fill = fill_cost < copy_cost;
        packet_cost[x] = fill ? fill_cost : copy_cost;
        choice_fill[x] = fill;
        choice_len[x] = (fill ? fill_end : copy_end) - x;

        bool unchanged = code.skips && after[x] == before[x];
        next_changed[x] = unchanged ? next_changed[x + 1] : x;
        int s = next_changed[x];
        cost[x] = s == kWidth ? 0 : extra_skip_bytes(s - x) + packet_cost[s];
        cost_plus_pos[x] = cost[x] + x;
    }

    std::vector<Packet> packets;
    int x = 0;
    while (next_changed[x] < kWidth) {
        int s = next_changed[x];
        int gap = s - x;
        for (; gap > 255; gap -= 255) packets.push_back({255, s, 0, false});
        packets.push_back({gap, s, choice_len[s], choice_fill[s]});
        x = s + choice_len[s];
    }
    // A row never needs more: copying it whole takes three packets.
    if (packets.size() > 255) throw std::logic_error("FLI row needs more than 255 packets");
    return packets;
}

void put_line_delta_row(std::vector<uint8_t>& out, const uint8_t* after, const uint8_t* before) {
    std::vector<Packet> packets = plan_row(after, before, kLineDeltaRow);
    out.push_back(uint8_t(packets.size()));
    for (const Packet& p : packets) {
        out.push_back(uint8_t(p.skip));
        if (p.length == 0) {
            out.push_back(0);
        } else if (p.fill) {
            out.push_back(uint8_t(-p.length));
            out.push_back(after[p.start]);
        } else {
            out.push_back(uint8_t(p.length));
            out.insert(out.end(), after + p.start, after + p.start + p.length);
        }
    }
}

void put_byte_run_row(std::vector<uint8_t>& out, const uint8_t* row) {
    std::vector<Packet> packets = plan_row(row, nullptr, kByteRunRow);
    out.push_back(uint8_t(packets.size()));
    for (const Packet& p : packets) {
        if (p.fill) {
            out.push_back(uint8_t(p.length));
            out.push_back(row[p.start]);
        } else {
            out.push_back(uint8_t(-p.length));
            out.insert(out.end(), row + p.start, row + p.start + p.length);
        }
    }
}

bool rows_equal(const uint8_t* a, const uint8_t* b, int row) {
    return std::memcmp(a + row * kWidth, b + row * kWidth, kWidth) == 0;
}

void check_frame(const Frame& frame, const char* what) {
    if (frame.pixels.size() != size_t(kFramePixels))
        throw std::invalid_argument(std::string(what) + " has " + std::to_string(frame.pixels.size()) +
                                    " pixels, an FLI frame has 64000");
    for (size_t i = 0; i < frame.palette.size(); ++i)
        if (frame.palette[i] > 63)
            throw std::invalid_argument(std::string(what) + ": palette entry " + std::to_string(i / 3) +
                                        " has the value " + std::to_string(frame.palette[i]) +
                                        ", palette values go up to 63");
}

}  // namespace

std::vector<uint8_t> palette_chunk(const Palette* before, const Palette& after) {
    auto changed = [&](int entry) { return !before || std::memcmp(&(*before)[3 * entry], &after[3 * entry], 3) != 0; };
    ChunkWriter chunk(kPalette64);
    put16(chunk.bytes, 0);
    unsigned packets = 0;
    int pos = 0;
    while (true) {
        int start = pos;
        while (start < 256 && !changed(start)) ++start;
        if (start == 256) break;
        int end = start;
        while (end < 256 && changed(end)) ++end;
        // Merging across a gap costs 3 bytes an entry, a new packet only 2.
        chunk.bytes.push_back(uint8_t(start - pos));
        chunk.bytes.push_back(uint8_t(end - start));  // 256 entries are written as 0
        chunk.bytes.insert(chunk.bytes.end(), after.begin() + 3 * start, after.begin() + 3 * end);
        ++packets;
        pos = end;
    }
    if (packets == 0) return {};
    chunk.bytes[6] = uint8_t(packets);
    chunk.bytes[7] = uint8_t(packets >> 8);
    return std::move(chunk).finish();
}

std::vector<uint8_t> line_delta_chunk(const uint8_t* before, const uint8_t* after) {
    int first = 0;
    while (first < kHeight && rows_equal(before, after, first)) ++first;
    if (first == kHeight) return {};
    int last = kHeight - 1;
    while (rows_equal(before, after, last)) --last;

    ChunkWriter chunk(kLineDelta);
    put16(chunk.bytes, unsigned(first));
    put16(chunk.bytes, unsigned(last - first + 1));
    for (int row = first; row <= last; ++row) {
        if (rows_equal(before, after, row)) chunk.bytes.push_back(0);
        else put_line_delta_row(chunk.bytes, after + row * kWidth, before + row * kWidth);
    }
    return std::move(chunk).finish();
}

std::vector<uint8_t> byte_run_chunk(const uint8_t* pixels) {
    ChunkWriter chunk(kByteRun);
    for (int row = 0; row < kHeight; ++row) put_byte_run_row(chunk.bytes, pixels + row * kWidth);
    return std::move(chunk).finish();
}

std::vector<uint8_t> black_chunk() { return ChunkWriter(kBlack).finish(); }

std::vector<uint8_t> copy_chunk(const uint8_t* pixels) {
    ChunkWriter chunk(kCopy);
    chunk.bytes.insert(chunk.bytes.end(), pixels, pixels + kFramePixels);
    return std::move(chunk).finish();
}

std::vector<uint8_t> encode_frame(const Frame* before, const Frame& after) {
    if (before) check_frame(*before, "previous frame");
    check_frame(after, "frame");

    std::vector<std::vector<uint8_t>> chunks;
    // The palette goes first: the player hands it to the DAC together with
    // the frame's first pixel chunk.
    if (auto palette = palette_chunk(before ? &before->palette : nullptr, after.palette); !palette.empty())
        chunks.push_back(std::move(palette));

    const uint8_t* pixels = after.pixels.data();
    if (before && before->pixels == after.pixels) {
        // nothing to draw
    } else if (std::all_of(after.pixels.begin(), after.pixels.end(), [](uint8_t v) { return v == 0; })) {
        chunks.push_back(black_chunk());
    } else {
        // A raw copy bounds every frame, so its data always fit the player's
        // 16-bit read.
        std::vector<uint8_t> best = copy_chunk(pixels);
        auto keep_smaller = [&best](std::vector<uint8_t> candidate) {
            if (!candidate.empty() && candidate.size() < best.size()) best = std::move(candidate);
        };
        if (before) keep_smaller(line_delta_chunk(before->pixels.data(), pixels));
        // A byte run takes at least three runs a row: it cannot beat anything smaller.
        constexpr size_t kSmallestByteRun = kChunkHeaderSize + kHeight * 7;
        if (best.size() > kSmallestByteRun) keep_smaller(byte_run_chunk(pixels));
        chunks.push_back(std::move(best));
    }

    std::vector<uint8_t> record;
    put32(record, 0);
    put16(record, kFrameMagic);
    put16(record, unsigned(chunks.size()));
    record.resize(kFrameHeaderSize, 0);
    for (const auto& chunk : chunks) record.insert(record.end(), chunk.begin(), chunk.end());
    patch32(record, 0, uint32_t(record.size()));
    return record;
}

std::vector<uint8_t> encode_fli(size_t count, const std::function<void(size_t, Frame&)>& make, uint16_t speed) {
    if (count == 0) throw std::invalid_argument("an FLI file needs at least one frame");
    if (count > 65535)
        throw std::invalid_argument("an FLI file holds at most 65535 frames, not " + std::to_string(count));

    std::vector<uint8_t> file;
    put32(file, 0);
    put16(file, kFileMagic);
    put16(file, unsigned(count));
    put16(file, kWidth);
    put16(file, kHeight);
    put16(file, 8);  // bits per pixel
    put16(file, 3);  // finished and looped: the ring frame is in place
    put16(file, speed);
    file.resize(kFileHeaderSize, 0);

    auto append = [&file](const std::vector<uint8_t>& record) {
        file.insert(file.end(), record.begin(), record.end());
    };
    Frame first, before, frame;
    for (size_t i = 0; i < count; ++i) {
        make(i, frame);
        append(encode_frame(i ? &before : nullptr, frame));
        if (i == 0) first = frame;
        before = frame;
    }
    append(encode_frame(&before, first));
    patch32(file, 0, uint32_t(file.size()));
    return file;
}

std::vector<uint8_t> encode_fli(const std::vector<Frame>& frames, uint16_t speed) {
    if (frames.size() > 65535)
        throw std::invalid_argument("an FLI file holds at most 65535 frames, not " + std::to_string(frames.size()));
    return encode_fli(
        frames.size(), [&frames](size_t i, Frame& f) { f = frames[i]; }, speed);
}

}  // namespace flienc
