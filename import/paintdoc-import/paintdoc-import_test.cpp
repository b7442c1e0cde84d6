// Tests of paintdoc-import: packet decoding across rows and past the page's
// end, the skipped prefix and header, the command line, truncated input, and
// round trips through paintdoc-export and ImageMagick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using pmtest::bytes;
using pmtest::Image;
using pmtest::run;

namespace {

constexpr int kCols = 576;
constexpr int kRows = 720;
constexpr size_t kRowBytes = 72;
constexpr size_t kPageBytes = kRowBytes * kRows;
const std::string kUsage = "usage: paintdoc-import [-extraskip N] [macpfile]\n";
const std::string kPbmHeader = "P4\n576 720\n";

// A document: the prefix, a 512-byte header (not zero, to show it is not
// read as page data) and the page data.
std::string doc(const std::string& data, const std::string& prefix = "") {
    return prefix + std::string(512, '\x5A') + data;
}

// Page data of `rows` white rows, one repeat packet each.
std::string white_rows(int rows) {
    std::string s;
    for (int i = 0; i < rows; ++i) s += bytes({0xB9, 0x00});
    return s;
}

std::string pbm_of(const std::string& page) {
    return kPbmHeader + page;
}

TEST(PaintdocImport, AllWhitePage) {
    auto r = run("paintdoc-import", {}, doc(white_rows(kRows)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pbm_of(std::string(kPageBytes, '\0')));
    EXPECT_EQ(r.err, "");
}

struct DecodeCase {
    const char* name;
    std::string data;  // page data
    std::string page;  // the page expected
};

std::vector<DecodeCase> decode_cases() {
    std::vector<DecodeCase> cases;
    {
        // A literal packet at column 8 fills the rest of row 0 and 64 bytes of
        // row 1.
        std::string literal;
        for (int i = 0; i < 128; ++i) literal.push_back(static_cast<char>(i + 1));
        std::string data = bytes({0xF9, 0xAA}) + bytes({0x7F}) + literal + bytes({0xF9, 0x55});
        std::string page = std::string(8, '\xAA') + literal + std::string(8, '\x55');
        data += white_rows(kRows - 2);
        page.resize(kPageBytes, '\0');
        cases.push_back({"literal packet runs into the next row", data, page});
    }
    {
        // 0x80 repeats 129 times, 0x81 128 times, 0xFF twice.
        std::string data = bytes({0x80, 0x11, 0x81, 0x22, 0xFF, 0x33});
        std::string page = std::string(129, '\x11') + std::string(128, '\x22') + std::string(2, '\x33');
        // fill the rest: 51840 - 259 bytes of 0x44
        size_t left = kPageBytes - page.size();
        while (left > 0) {
            size_t n = left < 129 ? left : 129;
            data += bytes({257 - static_cast<int>(n), 0x44});
            page.append(n, '\x44');
            left -= n;
        }
        cases.push_back({"repeat counts 0x80, 0x81 and 0xFF", data, page});
    }
    {
        // The last repeat packet reaches past the page: decoding stops with
        // the page full and the rest of the file is ignored.
        std::string data = white_rows(kRows - 1) + bytes({0x00, 0x0F, 0x80, 0xF0}) + "trailing junk";
        std::string page(kPageBytes - 72, '\0');
        page.push_back('\x0F');
        page.append(71, '\xF0');
        cases.push_back({"repeat past the end is cut", data, page});
    }
    {
        // A literal packet that would reach past the page: its excess bytes
        // are not read, so the file may end right after the page's last byte.
        std::string data = white_rows(kRows - 1) + bytes({0x7F}) + std::string(72, '\x81');
        std::string page(kPageBytes - 72, '\0');
        page += std::string(72, '\x81');
        cases.push_back({"literal past the end is not read", data, page});
    }
    return cases;
}

TEST(PaintdocImport, PacketsFillThePageAsOneStream) {
    for (const auto& c : decode_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.page.size(), kPageBytes);
        auto r = run("paintdoc-import", {}, doc(c.data));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, pbm_of(c.page));
    }
}

TEST(PaintdocImport, ExtraskipAndFileArguments) {
    std::string data = bytes({0x00, 0x80}) + bytes({0xBA, 0x00}) + white_rows(kRows - 1);
    std::string page(kPageBytes, '\0');
    page[0] = '\x80';
    std::string prefix(128, '\xFF');
    pmtest::TempDir dir;
    std::string plain = dir.write("plain.mac", doc(data));
    std::string wrapped = dir.write("wrapped.mac", doc(data, prefix));
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    const std::vector<Case> cases = {
        {{"-extraskip", "128"}, doc(data, prefix)},
        {{"-e", "128"}, doc(data, prefix)},
        {{"-EXTRA", "128", wrapped}, ""},
        {{"-extraskip", "0"}, doc(data)},
        {{plain}, ""},
        {{"-"}, doc(data)},
        {{"-e", "128", "-"}, doc(data, prefix)},
        {{"-e", " +128"}, doc(data, prefix)},  // white space and a sign before the count, as strtol
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        auto r = run("paintdoc-import", c.args, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, pbm_of(page));
    }
}

TEST(PaintdocImport, BadCommandLineGivesUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"-x"},
        {"-extraskip"},
        {"-extraskip", "many"},
        {"-extraskip", "12abc"},
        {"-extraskip", "-5"},  // a negative skip is refused
        {"-extraskip", "99999999999"},
        {"-extraskip", "2147483648"},
        {"-extraskip", "128 "},  // nothing may follow the count
        {"-extraskip", ""},
        {"a.mac", "b.mac"},
        {"-e", "1", "a.mac", "b.mac"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
        auto r = run("paintdoc-import", args, doc(white_rows(kRows)));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(PaintdocImport, InputEndingBeforeThePageIsCompleteIsAnError) {
    const std::string header_eof = "paintdoc-import: EOF / read error reading MacPaint header\n";
    const std::string data_eof = "paintdoc-import: EOF / read error reading MacPaint page data\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"empty input", {}, "", header_eof},
        {"inside the header", {}, std::string(300, '\0'), header_eof},
        {"inside the prefix", {"-e", "1000"}, doc(white_rows(kRows)).substr(0, 900), header_eof},
        {"no page data", {}, doc(""), data_eof},
        {"one row short", {}, doc(white_rows(kRows - 1)), data_eof},
        {"repeat packet without its byte", {}, doc(white_rows(kRows - 1) + "\xB9"), data_eof},
        {"literal packet cut short",
         {},
         doc(white_rows(kRows - 1) + "\x47" + std::string(71, 'x')),
         data_eof},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("paintdoc-import", c.args, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    auto missing = run("paintdoc-import", {"/nonexistent/page.mac"}, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/page.mac"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");
}

TEST(PaintdocImport, RandomPageDataNeverCrashes) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        auto r = run("paintdoc-import", {}, doc(pmtest::random_bytes(40000 + seed * 2000, seed)));
        EXPECT_EQ(r.signal, 0);
        if (r.status == 0) {
            EXPECT_EQ(r.out.size(), kPbmHeader.size() + kPageBytes);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
        }
    }
}

// A bitmap with a deterministic pattern of black pixels.
Image pattern(int cols, int rows, uint32_t seed) {
    std::string noise = pmtest::random_bytes(static_cast<size_t>(cols) * rows, seed);
    std::vector<int> bits(noise.size());
    for (size_t i = 0; i < noise.size(); ++i) bits[i] = static_cast<unsigned char>(noise[i]) % 2;
    return pmtest::bitmap(cols, rows, bits);
}

TEST(PaintdocImport, RoundTripThroughTheWriterCentresTheImage) {
    const std::vector<std::pair<int, int>> sizes = {{576, 720}, {100, 50}, {101, 3}, {2, 719}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Image img = pattern(w, h, static_cast<uint32_t>(w + h));
        auto written = run("paintdoc-export", {}, pmtest::encode(img));
        ASSERT_EQ(written.status, 0) << written.err;
        auto read = run("paintdoc-import", {}, written.out);
        ASSERT_EQ(read.status, 0) << read.err;
        Image page = pmtest::parse_or_fail(read.out);
        ASSERT_EQ(page.width, kCols);
        ASSERT_EQ(page.height, kRows);
        int hpad = (kCols - w) / 2, vpad = (kRows - h) / 2;
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kCols; ++x) {
                bool inside = x >= hpad && x < hpad + w && y >= vpad && y < vpad + h;
                int want = inside ? img.at(x - hpad, y - vpad) : 0;
                ASSERT_EQ(page.at(x, y), want) << "at " << x << "," << y;
            }
    }
}

// A document built by hand, with every kind of packet inside its rows and the
// 128-byte file-transfer prefix that ImageMagick's reader expects: both
// readers give the same page.
TEST(PaintdocImport, DecodesLikeImageMagick) {
    std::string data, page;
    for (int y = 0; y < kRows; ++y) {
        std::string row;
        switch (y % 4) {
            case 0:  // literal packet of the whole row
                for (int i = 0; i < 72; ++i) row.push_back(static_cast<char>((y + i * 37) & 0xFF));
                data += bytes({0x47}) + row;
                break;
            case 1:  // repeats of 2, 3 and 67 bytes
                row = std::string(2, '\xC3') + std::string(3, '\x3C') + std::string(67, static_cast<char>(y));
                data += bytes({0xFF, 0xC3, 0xFE, 0x3C, 0xBE, y & 0xFF});
                break;
            case 2:  // literal, repeat, literal
                row = "\x01\x02" + std::string(68, '\x0F') + "\x03\x04";
                data += bytes({0x01, 0x01, 0x02, 0xBD, 0x0F, 0x01, 0x03, 0x04});
                break;
            default: row = std::string(72, '\0'); data += bytes({0xB9, 0x00});
        }
        page += row;
    }
    std::string document = std::string(128, '\0') + std::string(512, '\0') + data;
    auto ours = run("paintdoc-import", {"-extraskip", "128"}, document);
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, pbm_of(page));
    pmtest::RunOptions opts;
    opts.input = document;
    auto im = pmtest::run_argv("/usr/bin/env", {"env", "convert", "mac:-", "pbm:-"}, opts);
    ASSERT_EQ(im.status, 0) << im.err;
    EXPECT_EQ(pmtest::parse_or_fail(im.out), pmtest::parse_or_fail(ours.out));
}

}  // namespace
