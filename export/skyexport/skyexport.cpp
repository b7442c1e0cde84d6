// Converts a portable map (PBM, PGM or PPM) into a FITS file: one primary
// header of 80-character cards, then the samples plane by plane. Samples of
// maxval up to 255 are stored as bytes (BITPIX 8); deeper ones as 16-bit
// integers (BITPIX 16), which FITS holds signed: the stored value is the
// sample minus 32768, and BZERO takes the offset back, so that the physical
// value is datamin + sample * (datamax - datamin) / maxval either way. The
// image is held as planes of the stored bytes; pixmap rows are split into
// their planes as they are read.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "numparse.h"
#include "pnm.h"
#include "simd.h"

namespace {

constexpr const char* kUsage = "[-max f] [-min f] [pnmfile]";
constexpr int kCardSize = 80;
constexpr int kRecordSize = 2880;

// Formats a card template and writes its first 80 bytes. The templates carry
// their trailing spaces, so the text always reaches 80 characters.
void write_card(int* written, const char* format, auto... values) {
    char buf[160];
    int len = std::snprintf(buf, sizeof buf, format, values...);
    std::string card(buf, static_cast<size_t>(len > 0 ? len : 0));
    card.resize(kCardSize, ' ');
    std::fwrite(card.data(), 1, kCardSize, stdout);
    *written += kCardSize;
}

// A range value, as "%lf" reads it. Infinities and NaNs would make cards no
// FITS reader takes.
double number_arg(int argc, char** argv, int at) {
    const std::optional<double> value = at < argc ? pm_scan_finite_double(argv[at]) : std::nullopt;
    if (!value) pm_usage(kUsage);
    return *value;
}

// Memory mapped for a chunk of samples. Its pages are zero until first
// written, so nothing is cleared before it is overwritten, and it is offered
// huge pages, which a large image fills with a few hundred page faults
// instead of one every 4 KB.
struct Unmap {
    size_t size;
    void operator()(unsigned char* p) const { ::munmap(p, size); }
};
using MappedBytes = std::unique_ptr<unsigned char, Unmap>;

MappedBytes map_bytes(size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) pm_error("out of memory");
    ::madvise(p, size, MADV_HUGEPAGE);  // only advice: the chunk works without
    return MappedBytes(static_cast<unsigned char*>(p), Unmap{size});
}

// One plane of samples, held in chunks of at most kChunk bytes that are
// filled in order. Samples are appended as they are read, so a header that
// claims more than the file holds costs at most one chunk beyond the data.
class Plane {
public:
    static constexpr size_t kChunk = size_t{8} << 20;

    explicit Plane(unsigned long long claimed) : unclaimed_(claimed) {}

    // Room for the next n samples, in one piece; n is at least 1, at most
    // kChunk and at most what the header claims is still to come.
    std::span<unsigned char> append(size_t n) {
        if (chunks_.empty() || chunks_.back().size - chunks_.back().used < n) {
            const size_t size = unclaimed_ < kChunk ? static_cast<size_t>(unclaimed_) : kChunk;
            chunks_.push_back({map_bytes(size), size, 0});
        }
        Chunk& c = chunks_.back();
        std::span<unsigned char> room(c.data.get() + c.used, n);
        c.used += n;
        unclaimed_ -= n;
        return room;
    }

    void write(FILE* f) const {
        for (const Chunk& c : chunks_) std::fwrite(c.data.get(), 1, c.used, f);
    }

private:
    struct Chunk {
        MappedBytes data;
        size_t size, used;
    };
    std::vector<Chunk> chunks_;
    unsigned long long unclaimed_;
};

// The offset of unsigned 16-bit samples stored as FITS's signed integers.
constexpr unsigned kWideOffset = 32768;

// Stores samples 0..n of `sample` of a deep image as they go into the FITS
// data: two bytes, most significant first, of sample - 32768 in two's
// complement.
template <class Sample>
void store_wide_samples(size_t n, unsigned char* __restrict out, Sample sample) {
    for (size_t x = 0; x < n; ++x) {
        const auto stored = static_cast<uint16_t>(sample(x) ^ kWideOffset);
        out[2 * x] = static_cast<unsigned char>(stored >> 8);
        out[2 * x + 1] = static_cast<unsigned char>(stored);
    }
}

// Scatters n interleaved pixels into their three components.
void split_components_scalar(const unsigned char* in, size_t n, unsigned char* __restrict r,
                             unsigned char* __restrict g, unsigned char* __restrict b) {
    for (size_t x = 0; x < n; ++x) {
        r[x] = in[3 * x];
        g[x] = in[3 * x + 1];
        b[x] = in[3 * x + 2];
    }
}

#if defined(PM_SIMD_X86)
// One component of 16 pixels from their 48 bytes in v0, v1 and v2, each
// shuffle placing the bytes its vector supplies (byte shuffles, which every
// processor of the AVX2 level has).
PM_TARGET_AVX2 inline __m128i gather(__m128i v0, __m128i v1, __m128i v2, __m128i s0, __m128i s1, __m128i s2) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, s0), _mm_shuffle_epi8(v1, s1)),
                        _mm_shuffle_epi8(v2, s2));
}

// The same, 16 pixels (48 bytes, three vectors) at a time: each component
// of the 16 is gathered from the three vectors by byte shuffles.
PM_TARGET_AVX2 void split_components_avx2(const unsigned char* in, size_t n, unsigned char* __restrict r,
                                          unsigned char* __restrict g, unsigned char* __restrict b) {
    // For component c and input vector v, the source byte of each output
    // lane, or -1 (a zero) where another vector supplies it.
    constexpr auto masks = [] {
        std::array<std::array<std::array<signed char, 16>, 3>, 3> m{};
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 3; ++v)
                for (int lane = 0; lane < 16; ++lane) {
                    const int at = 3 * lane + c - 16 * v;
                    m[c][v][lane] = static_cast<signed char>(at >= 0 && at < 16 ? at : -1);
                }
        return m;
    }();
    auto mask = [&](int c, int v) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[c][v].data()));
    };
    const __m128i r0 = mask(0, 0), r1 = mask(0, 1), r2 = mask(0, 2);
    const __m128i g0 = mask(1, 0), g1 = mask(1, 1), g2 = mask(1, 2);
    const __m128i b0 = mask(2, 0), b1 = mask(2, 1), b2 = mask(2, 2);
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const unsigned char* p = in + 3 * x;
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), gather(v0, v1, v2, r0, r1, r2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), gather(v0, v1, v2, g0, g1, g2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), gather(v0, v1, v2, b0, b1, b2));
    }
    split_components_scalar(in + 3 * x, n - x, r + x, g + x, b + x);
}
#endif

// Scatters a segment of a pixmap row of 8-bit samples, as bytes (three a
// pixel), into its three planes.
void split_components(std::span<const unsigned char> row, unsigned char* r, unsigned char* g,
                      unsigned char* b) {
    const size_t n = row.size() / 3;
#if defined(PM_SIMD_X86)
    if (pm_simd::current() >= pm_simd::level::avx2) return split_components_avx2(row.data(), n, r, g, b);
#endif
    split_components_scalar(row.data(), n, r, g, b);
}

}  // namespace

int main(int argc, char** argv) {
    pnm_init(&argc, argv);

    bool have_min = false, have_max = false;
    double datamin = 0, datamax = 0;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (pm_keymatch(argv[argn], "-max", 3)) {
            datamax = number_arg(argc, argv, ++argn);
            have_max = true;
        } else if (pm_keymatch(argv[argn], "-min", 3)) {
            datamin = number_arg(argc, argv, ++argn);
            have_min = true;
        } else {
            pm_usage(kUsage);
        }
        ++argn;
    }
    if (argc - argn > 1) pm_usage(kUsage);
    // The input is read through a 64 KB buffer: few system calls, and small
    // enough to stay in the cache between the read and the copy out of it.
    // Static, as standard input keeps it until the process ends.
    static std::array<char, size_t{1} << 16> in_buffer;
    pm_file in = pm_openr(argn < argc ? argv[argn] : "-");
    std::setvbuf(in.get(), in_buffer.data(), _IOFBF, in_buffer.size());

    int cols, rows, format;
    xelval maxval;
    pnm_readpnminit(in.get(), &cols, &rows, &maxval, &format);
    const int planes = PNM_FORMAT_TYPE(format) == PPM_TYPE ? 3 : 1;
    // Rows are read in segments of at most kSegment samples (a multiple of
    // 8, so bitmap rows split on byte boundaries) and stored as they arrive:
    // a header that claims more than the file holds fails at the first
    // missing row.
    constexpr int kSegment = 1 << 16;
    const bool wide = maxval > 255;
    const size_t sample_bytes = wide ? 2 : 1;
    const unsigned long long claimed =
        static_cast<unsigned long long>(cols) * static_cast<unsigned>(rows) * sample_bytes;
    std::vector<Plane> plane;
    for (int p = 0; p < planes; ++p) plane.emplace_back(claimed);
    const size_t segment = static_cast<size_t>(std::min(cols, kSegment));
    std::vector<gray> grays(planes == 1 && wide ? segment : 0);
    std::vector<pixel> pixels(planes == 3 && wide ? segment : 0);
    std::vector<unsigned char> row_bytes;  // a segment of an 8-bit row
    for (int y = 0; y < rows; ++y)
        for (int done = 0; done < cols;) {
            const int n = std::min(cols - done, kSegment);
            const auto count = static_cast<size_t>(n);
            const size_t bytes = count * sample_bytes;
            if (planes == 1 && !wide) {
                pgm_readpgmrow_bytes(in.get(), row_bytes, n, maxval, format);
                std::memcpy(plane[0].append(bytes).data(), row_bytes.data(), bytes);
            } else if (planes == 1) {
                const std::span<gray> seg = std::span(grays).first(count);
                pgm_readpgmrow(in.get(), seg, n, maxval, format);
                store_wide_samples(count, plane[0].append(bytes).data(), [&](size_t x) { return grays[x]; });
            } else if (!wide) {
                ppm_readppmrow_bytes(in.get(), row_bytes, n, maxval, format);
                split_components(std::span(row_bytes).first(3 * count), plane[0].append(bytes).data(),
                                 plane[1].append(bytes).data(), plane[2].append(bytes).data());
            } else {
                ppm_readppmrow(in.get(), std::span(pixels).first(count), n, maxval, format);
                store_wide_samples(count, plane[0].append(bytes).data(),
                                   [&](size_t x) { return pixels[x].r; });
                store_wide_samples(count, plane[1].append(bytes).data(),
                                   [&](size_t x) { return pixels[x].g; });
                store_wide_samples(count, plane[2].append(bytes).data(),
                                   [&](size_t x) { return pixels[x].b; });
            }
            done += n;
        }
    pm_close(in);

    if (!have_min) datamin = 0;
    if (!have_max) datamax = maxval;
    const double bscale = (datamax - datamin) / maxval;
    const double bzero = wide ? datamin + kWideOffset * bscale : datamin;

    int header = 0;
    write_card(&header, "SIMPLE  =                    T");
    write_card(&header, "BITPIX  =           %10d", wide ? 16 : 8);
    write_card(&header, "NAXIS   =           %10d", planes == 3 ? 3 : 2);
    write_card(&header, "NAXIS1  =           %10d", cols);
    write_card(&header, "NAXIS2  =           %10d", rows);
    if (planes == 3) write_card(&header, "NAXIS3  =                    3");
    // Deep images get 15 significant digits (the most the card's 20 columns
    // hold): with 65536 levels, 7 digits would put the physical values of
    // an offset range (BZERO carries datamin + 32768 BSCALE) off by more
    // than a millionth of the range. 8-bit files keep their 7 digits.
    if (wide) {
        write_card(&header, "BSCALE  = %20.14E", bscale);
        write_card(&header, "BZERO   = %20.14E", bzero);
        write_card(&header, "DATAMAX = %20.14E", datamax);
        write_card(&header, "DATAMIN = %20.14E", datamin);
    } else {
        write_card(&header, "BSCALE  =         %lE", bscale);
        write_card(&header, "BZERO   =         %lE", bzero);
        write_card(&header, "DATAMAX =         %lE", datamax);
        write_card(&header, "DATAMIN =         %lE", datamin);
    }
    write_card(&header, "HISTORY Created by skyexport.");
    write_card(&header, "END");
    for (; header % kRecordSize != 0; ++header) std::putc(' ', stdout);

    for (const Plane& p : plane) p.write(stdout);
    const long long data =
        static_cast<long long>(cols) * rows * planes * static_cast<long long>(sample_bytes);
    const std::vector<unsigned char> pad(
        static_cast<size_t>((kRecordSize - data % kRecordSize) % kRecordSize));
    if (!pad.empty()) std::fwrite(pad.data(), 1, pad.size(), stdout);
    return 0;
}
