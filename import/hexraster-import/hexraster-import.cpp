// hexraster-import: converts the hexadecimal sample data of a PostScript image
// (1, 2, 4 or 8 bits per sample, size given on the command line) into a raw
// PGM on standard output.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blockreader.h"
#include "numparse.h"
#include "pgm.h"

namespace {

constexpr const char* kUsage = "<width> <height> <bits/sample> [imagedata]";

// The most characters skipped in a row between two digits: more is no
// sample data, and an input without digits (a device) would otherwise be
// read for ever.
constexpr size_t kMaxGap = size_t{1} << 24;

// The data bytes: pairs of hexadecimal digits, everything else skipped.
class HexBytes {
public:
    explicit HexBytes(FILE* f) : in_(f) {}

    // Stores the next n bytes at the front of out.
    void read(unsigned char* out, size_t n) {
        size_t done = 0;
        while (done < n) {
            const auto text = in_.peek();
            if (text.empty()) pm_error("EOF / read error");
            const unsigned char* p = text.data();
            const unsigned char* const end = p + text.size();
            while (p != end && done < n) {
                // Runs of pairs of digits, the common case: up to the next
                // other character.
                if (!high_pending_) {
                    const size_t pairs = std::min(static_cast<size_t>(end - p) / 2, n - done);
                    size_t k = 0;
                    for (; k < pairs; ++k) {
                        const unsigned hi = pm_hex_value[p[2 * k]], lo = pm_hex_value[p[2 * k + 1]];
                        if ((hi | lo) >= 16) break;
                        out[done + k] = static_cast<unsigned char>(hi << 4 | lo);
                    }
                    if (k > 0) {
                        p += 2 * k;
                        done += k;
                        gap_ = 0;
                        continue;
                    }
                }
                const unsigned v = pm_hex_value[*p++];
                if (v == pm_not_hex) {
                    if (++gap_ > kMaxGap)
                        pm_error("more than %zu characters without a hexadecimal digit", kMaxGap);
                } else if (high_pending_) {
                    out[done++] = static_cast<unsigned char>(high_ << 4 | v);
                    high_pending_ = false;
                    gap_ = 0;
                } else {
                    high_ = v;
                    high_pending_ = true;
                    gap_ = 0;
                }
            }
            in_.skip(static_cast<size_t>(p - text.data()));
        }
    }

private:
    pm_block_reader in_;
    unsigned high_ = 0;  // the first digit of a byte, when high_pending_
    bool high_pending_ = false;
    size_t gap_ = 0;  // characters skipped since the last digit
};

// The samples of each byte value at `bits` a sample, from the most
// significant bits down, padded to eight so that each is stored in one copy.
using Samples = std::array<unsigned char, 8>;
std::array<Samples, 256> sample_table(int bits) {
    std::array<Samples, 256> t{};
    const int per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (unsigned b = 0; b < 256; ++b)
        for (int k = 0; k < per_byte; ++k)
            t[b][static_cast<size_t>(k)] = static_cast<unsigned char>((b >> (8 - bits * (k + 1))) & mask);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);
    if (argc < 4) pm_usage(kUsage);
    const int width = pm_leading_int(argv[1]);
    const int height = pm_leading_int(argv[2]);
    const int bits = pm_leading_int(argv[3]);
    if (width <= 0 || height <= 0 || bits <= 0) pm_usage(kUsage);
    pm_file input = pm_openr(argc > 4 ? argv[4] : "-");
    if (argc > 5) pm_usage(kUsage);

    const int maxval = pm_bitstomaxval(bits);
    if (maxval > 255) pm_error("bits/sample is too large - try reconfiguring with PGM_BIGGRAYS");
    pgm_writepgminit(stdout, width, height, static_cast<gray>(maxval), false);

    HexBytes data(input.get());
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
        unsigned char first = 0;
        data.read(&first, 1);
        pm_error("bitspersample of %d not supported", bits);
    }

    // Each row starts on a fresh byte; samples come from the high bits down,
    // and those of the last byte beyond the width are dropped. The row grows
    // as its data arrives.
    const size_t row_bytes = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    const size_t per_byte = static_cast<size_t>(8 / bits);
    const auto samples = sample_table(bits);
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> row;
    for (int r = 0; r < height; ++r) {
        for (size_t done = 0; done < row_bytes;) {
            const size_t n = std::min(row_bytes - done, std::max<size_t>(done, 1 << 16));
            if (bytes.size() < done + n) bytes.resize(done + n);
            data.read(bytes.data() + done, n);
            done += n;
        }
        if (bits == 8) {
            pgm_writepgmrow_bytes(stdout, bytes, width, static_cast<gray>(maxval));
            continue;
        }
        // Every byte's samples are stored in one padded copy, so the row has
        // room for a padding past its last byte's samples.
        row.resize(row_bytes * per_byte + sizeof(Samples));
        for (size_t i = 0; i < row_bytes; ++i)
            std::memcpy(&row[i * per_byte], samples[bytes[i]].data(), sizeof(Samples));
        pgm_writepgmrow_bytes(stdout, row, width, static_cast<gray>(maxval));
    }
    pm_close(input);
    pm_close(stdout);
    return 0;
}
