// Output fingerprints of the image programs: each case runs a built program
// on generated inputs and compares a 64-bit FNV-1a hash of its standard
// output, standard error and exit status with the one recorded when the
// output was known to be right. Work on speed must leave every one of them
// as it is; a deliberate change of output records the new value
// (GOLDEN_PRINT=1 test-bin/golden_test prints the table as it now is).
//
// Each case is a test of its own (Golden/Output.<id>). A changed one says
// what it now writes: status, sizes, the image header it parses to, the
// first bytes, standard error. With GOLDEN_REFERENCE set to the bin
// directory of a build known to be right (make bench-before makes one), it
// runs that build's program too and shows the first byte that differs, with
// the bytes around it from both.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

namespace {

uint64_t fnv1a(std::string_view bytes, uint64_t h = 0xcbf29ce484222325ULL) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

uint64_t fingerprint(const pmtest::Result& r) {
    char status[32];
    std::snprintf(status, sizeof status, "\n%d/%d", r.status, r.signal);
    return fnv1a(status, fnv1a(r.err, fnv1a(r.out)));
}

struct Case {
    const char* id;
    std::vector<std::string> argv;  // program and arguments; files are in the fixture directory
    uint64_t hash;
};

// The fixture directory, made once: generated images of odd sizes and the
// files the importers read, written by the programs that write them.
class Fixtures {
public:
    Fixtures() {
        const std::string gen = pmtest::tool_path("gen-image");
        image("photo.ppm", {"photo-ppm", "301", "203"});
        image("photo.pgm", {"photo-pgm", "301", "203"});
        image("bits.pbm", {"bitmap", "301", "203"});
        image("wide.pbm", {"bitmap", "1000", "40"});
        image("b16.pbm", {"bitmap", "16", "9"});
        image("b17.pbm", {"bitmap", "17", "9"});
        image("palette.ppm", {"palette-ppm", "301", "203"});
        image("tiny.ppm", {"photo-ppm", "1", "1"});
        image("tiny.pgm", {"photo-pgm", "1", "1"});
        image("tiny.pbm", {"bitmap", "1", "1"});
        image("small.pgm", {"photo-pgm", "5", "3"});
        std::vector<int> samples;
        for (int i = 0; i < 37 * 11; ++i) samples.push_back((i * 7 + i / 37) % 16);
        dir_.write("gray15.pgm", pmtest::pgm(37, 11, 15, samples));
        dir_.write("plain.ppm", pmtest::ppm(2, 2, 255, {0, 1, 2, 3, 4, 5, 250, 251, 252, 9, 8, 7}, true));
        save("blur.pgm", {"convmatrix-gen", "7"});
        save("blur46.pgm", {"convmatrix-gen", "4", "6"});
        save("glyph.txt", {"sunglyph-export", "bits.pbm"});
        save("photo.lm", {"lmbitmap-export", "photo.pgm"});
        save("gray15.lm", {"lmbitmap-export", "gray15.pgm"});
        save("art.txt", {"textart-export", "bits.pbm"});
        save("art24.txt", {"textart-export", "-2x4", "bits.pbm"});
        pmtest::RunOptions in_dir;
        in_dir.cwd = dir_.path().string();
        in_dir.env["PATH"] = std::string(PM_BIN_DIR) + ":/usr/bin:/bin";
        run_ok({"mean-filter", "-size", "7", "7", "-dump", "box.pgm", "tiny.pgm"}, in_dir);
        run_ok({"channel-split", "photo.ppm"}, in_dir);
        // PostScript image data: the samples as hexadecimal, 72 digits a line,
        // at 8 bits a sample, and the same bytes read as 4- and 1-bit samples.
        const std::string pgm = pmtest::read_file(dir_.file("photo.pgm"));
        const std::string raster = pgm.substr(pgm.size() - 301 * 203);
        std::string hex;
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < raster.size(); ++i) {
            hex += digits[static_cast<unsigned char>(raster[i]) >> 4];
            hex += digits[static_cast<unsigned char>(raster[i]) & 15];
            if (i % 36 == 35) hex += '\n';
        }
        dir_.write("photo.hex", hex);
    }
    std::string dir() const { return dir_.path().string(); }

private:
    pmtest::Result run_ok(const std::vector<std::string>& argv, const pmtest::RunOptions& opts) {
        auto r = pmtest::run_argv(pmtest::tool_path(argv[0]), argv, opts);
        if (r.status != 0) ADD_FAILURE() << argv[0] << " failed making a fixture: " << r.err;
        return r;
    }
    void image(const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), "gen-image");
        dir_.write(name, run_ok(args, {}).out);
    }
    void save(const std::string& name, const std::vector<std::string>& argv) {
        pmtest::RunOptions opts;
        opts.cwd = dir_.path().string();
        dir_.write(name, run_ok(argv, opts).out);
    }
    pmtest::TempDir dir_;
};

const std::vector<Case> cases = {
#include "golden_cases.inc"
};

// The fixtures, made once for each run of this program.
const Fixtures& fixtures() {
    static const Fixtures made;
    return made;
}

pmtest::Result run_case(const Case& c, const std::string& bin_dir) {
    pmtest::RunOptions opts;
    opts.cwd = fixtures().dir();
    opts.env["PATH"] = bin_dir + ":/usr/bin:/bin";
    opts.env["LD_PRELOAD"] = PM_FIXED_TIME;
    opts.env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
    return pmtest::run_argv(bin_dir + "/" + c.argv[0], c.argv, opts);
}

std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Up to `n` bytes from `at` as hexadecimal pairs.
std::string hex_window(std::string_view bytes, size_t at, size_t n) {
    std::string text;
    for (size_t i = at; i < bytes.size() && i < at + n; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%s%02x", text.empty() ? "" : " ",
                      static_cast<unsigned char>(bytes[i]));
        text += pair;
    }
    return text.empty() ? "(none)" : text;
}

// What a run wrote, as far as a reader needs to see what went wrong.
std::string describe(const pmtest::Result& r) {
    std::string text = "status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal) + ", " +
                       std::to_string(r.out.size()) + " bytes out";
    std::string why;
    if (const auto image = pmtest::parse(r.out, &why)) {
        text += std::string(" (") +
                (image->kind == 'b'   ? "bitmap"
                 : image->kind == 'g' ? "graymap"
                                      : "pixmap") +
                " " + std::to_string(image->width) + " x " + std::to_string(image->height) + ", maxval " +
                std::to_string(image->maxval) + ")";
    } else {
        text += " (not one portable map: " + why + ")";
    }
    text += "\n  first bytes: " + hex_window(r.out, 0, 32);
    text += "\n  stderr: \"" + r.err.substr(0, 300) + (r.err.size() > 300 ? "...\"" : "\"");
    return text;
}

// Where `got` first differs from `want`, and the bytes around it in each.
std::string first_difference(const char* what, std::string_view want, std::string_view got) {
    if (want == got) return std::string("\n  ") + what + ": the same";
    size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    const size_t from = at < 8 ? 0 : at - 8;
    return std::string("\n  ") + what + ": first difference at byte " + std::to_string(at) + " (reference " +
           std::to_string(want.size()) + " bytes, this build " + std::to_string(got.size()) + ")" +
           "\n    from byte " + std::to_string(from) + ", reference:  " + hex_window(want, from, 24) +
           "\n    from byte " + std::to_string(from) + ", this build: " + hex_window(got, from, 24);
}

// A case shows as its id in test listings.
void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << c.id << '"';
}

class Output : public testing::TestWithParam<Case> {};

TEST_P(Output, IsAsRecorded) {
    const Case& c = GetParam();
    const pmtest::Result r = run_case(c, PM_BIN_DIR);
    const uint64_t got = fingerprint(r);
    if (std::getenv("GOLDEN_PRINT") != nullptr) {
        std::string args;
        for (const auto& a : c.argv) {
            if (!args.empty()) args += ", ";
            args += '"';
            args += a;
            args += '"';
        }
        std::printf("{\"%s\", {%s}, 0x%016llxULL},\n", c.id, args.c_str(),
                    static_cast<unsigned long long>(got));
        return;
    }
    if (got == c.hash) return;
    std::string report = std::string(c.id) + ": output changed: fingerprint " + hex(got) + ", recorded " +
                         hex(c.hash) + "\n  this build: " + describe(r);
    if (const char* reference = std::getenv("GOLDEN_REFERENCE")) {
        const pmtest::Result want = run_case(c, reference);
        report += "\n  reference " + std::string(reference) + " (fingerprint " + hex(fingerprint(want)) +
                  (fingerprint(want) == c.hash ? ", the recorded one" : ", not the recorded one either") +
                  "): " + describe(want);
        report += first_difference("standard output", want.out, r.out);
        report += first_difference("standard error", want.err, r.err);
    } else {
        report += "\n  (GOLDEN_REFERENCE=<bin directory of a good build> shows the first differing byte)";
    }
    ADD_FAILURE() << report;
}

// A test name from a case's id: letters and digits, "_" for the rest.
std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.id;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Golden, Output, testing::ValuesIn(cases), case_name);

}  // namespace
