// Tests of the number readers of lib/numparse.h: tables of texts with the
// value each reader gives, and the C library's own strtol and sscanf as the
// oracle over every text built from a set of pieces.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "numparse.h"

namespace {

// One text with what each int reader makes of it, so a row shows where they differ: "5x" is 5 to
// the first two but no value to pm_parse_int, and 2147483648 is INT_MAX to pm_leading_int but no
// value to the other two.
struct IntCase {
    const char* text;
    int leading;                 // pm_leading_int: as atoi
    std::optional<int> scanned;  // pm_scan_int: as "%d"
    // Leading white space and the sign count, so " 5" takes 2; 0 stands for a failed read, which
    // leaves the caller's variable as it was.
    size_t used;                 // what pm_scan_int reports it took
    std::optional<int> whole;    // pm_parse_int: the whole text
};

// INT_MIN/INT_MAX and one past each; 2^32 and 2^64 and beyond, which a reader
// accumulating in a narrower type would wrap to small numbers.
const IntCase kIntCases[] = {
    {"", 0, std::nullopt, 0, std::nullopt},
    {"   ", 0, std::nullopt, 0, std::nullopt},
    {"\t\n\v\f\r 7", 7, 7, 7, 7},
    {"0", 0, 0, 1, 0},
    {"42", 42, 42, 2, 42},
    {"007", 7, 7, 3, 7},
    {"+5", 5, 5, 2, 5},
    {"-5", -5, -5, 2, -5},
    {"-0", 0, 0, 2, 0},
    {"+", 0, std::nullopt, 0, std::nullopt},
    {"-", 0, std::nullopt, 0, std::nullopt},
    {"- 5", 0, std::nullopt, 0, std::nullopt},
    {"+-5", 0, std::nullopt, 0, std::nullopt},
    {"--5", 0, std::nullopt, 0, std::nullopt},
    {"x5", 0, std::nullopt, 0, std::nullopt},
    {"5x", 5, 5, 1, std::nullopt},
    {"5 ", 5, 5, 1, std::nullopt},
    {" 5", 5, 5, 2, 5},
    {"12 34", 12, 12, 2, std::nullopt},
    {"0x1f", 0, 0, 1, std::nullopt},
    {"1e3", 1, 1, 1, std::nullopt},
    {"3.9", 3, 3, 1, std::nullopt},
    {"\2405", 0, std::nullopt, 0, std::nullopt},  // a no-break space (0xa0) is no white space
    {"2147483647", INT_MAX, INT_MAX, 10, INT_MAX},
    {"+2147483647", INT_MAX, INT_MAX, 11, INT_MAX},
    {"2147483648", INT_MAX, std::nullopt, 0, std::nullopt},
    {"-2147483648", INT_MIN, INT_MIN, 11, INT_MIN},
    {"-2147483649", INT_MIN, std::nullopt, 0, std::nullopt},
    {"4294967296", INT_MAX, std::nullopt, 0, std::nullopt},
    {"4294967301", INT_MAX, std::nullopt, 0, std::nullopt},
    {"-4294967297", INT_MIN, std::nullopt, 0, std::nullopt},
    {"18446744073709551621", INT_MAX, std::nullopt, 0, std::nullopt},
    {"99999999999999999999999999999", INT_MAX, std::nullopt, 0, std::nullopt},
    {"-99999999999999999999999999999", INT_MIN, std::nullopt, 0, std::nullopt},
    {"00000000000000000000000000042", 42, 42, 29, 42},
};

TEST(IntReaders, TableOfTexts) {
    for (const IntCase& c : kIntCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(pm_leading_int(c.text), c.leading);
        // Zeroed for each row because pm_scan_int writes it only on success; a count left from the
        // row before would break the rows that expect 0.
        size_t used = 0;
        EXPECT_EQ(pm_scan_int(c.text, &used), c.scanned);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(pm_parse_int(c.text), c.whole);
    }
}

TEST(IntReaders, ScanDecimalReportsLengthAndFit) {
    // The length is one space, the sign and ten digits. At the last digit the magnitude 214748364
    // exceeds (2147483648 - 9) / 10 = 214748363, so the value is held at INT_MIN and fits turns
    // false.
    const pm_decimal<int> over = pm_scan_decimal(" -2147483649xyz");
    EXPECT_EQ(over.value, INT_MIN);
    EXPECT_EQ(over.length, 12u);  // all the digits are read, as strtol does
    EXPECT_FALSE(over.fits);
    // White space and a sign without a digit behind them count for nothing: the length is 0, not
    // 3.
    const pm_decimal<int> none = pm_scan_decimal("  -x");
    EXPECT_EQ(none.value, 0);
    EXPECT_EQ(none.length, 0u);
    // The ends of the widest type tested show that the limit comes from T: its maximum still fits,
    // and one below its minimum is held there.
    const pm_decimal<long long> big = pm_scan_decimal<long long>("9223372036854775807");
    EXPECT_EQ(big.value, LLONG_MAX);
    EXPECT_TRUE(big.fits);
    const pm_decimal<long long> past = pm_scan_decimal<long long>("-9223372036854775809");
    EXPECT_EQ(past.value, LLONG_MIN);
    EXPECT_FALSE(past.fits);
}

// The views end in the middle of a run of digits with no null after them, so a reader that relied
// on a terminator would run on into the rest of the string.
TEST(IntReaders, ReadOnlyTheViewNotWhatFollowsIt) {
    const std::string line = "123456";
    EXPECT_EQ(pm_leading_int(std::string_view(line).substr(0, 3)), 123);
    EXPECT_EQ(pm_parse_int(std::string_view(line).substr(1, 2)), 23);
    // The explicit length keeps the embedded null and the "34" after it. The null is no digit, so
    // the number ends after 2 of 5 characters: enough for pm_leading_int, but not a whole text for
    // pm_parse_int.
    const std::string with_null("12\00034", 5);
    EXPECT_EQ(pm_leading_int(with_null), 12);
    EXPECT_EQ(pm_parse_int(with_null), std::nullopt);
}

TEST(IntReaders, ScanIntReadsNumbersInTurn) {
    const char* line = "  80 -60\t255 junk";
    std::vector<int> got;
    std::string_view rest = line;
    size_t used = 0;
    // Each round reads one number and drops the characters it took, four each time here: "  80", "
    // -60" and a tab with "255". The read at " junk" gives no value and ends the loop.
    while (const std::optional<int> v = pm_scan_int(rest, &used)) {
        got.push_back(*v);
        rest.remove_prefix(used);
    }
    EXPECT_EQ(got, (std::vector<int>{80, -60, 255}));
    // The failed read removes nothing, so even the space before the junk is still there.
    EXPECT_EQ(rest, " junk");
}

// Both bounds are inclusive: 9 passes for 1 to 9 and 10 does not. They apply to the value and not
// to the text, so "-0" passes a lower bound of 0.
TEST(IntReaders, ParseIntKeepsTheBounds) {
    struct Case {
        const char* text;
        int lo, hi;
        std::optional<int> want;
    } const cases[] = {
        {"0", 0, INT_MAX, 0},
        {"-1", 0, INT_MAX, std::nullopt},
        {"-0", 0, INT_MAX, 0},
        {"2147483647", 0, INT_MAX, INT_MAX},
        {"9", 1, 9, 9},
        {"10", 1, 9, std::nullopt},
        {"1", 2, 9, std::nullopt},
        {" 3", 1, 9, 3},
        {"3\n", 1, 9, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pm_parse_int(c.text, c.lo, c.hi), c.want);
    }
}

// These are checked while compiling, where signed overflow is an error rather than a wrong value.
// That covers the step to a type's minimum: -32768 as a short is built as -32767 - 1.
TEST(IntReaders, ConstantExpressions) {
    static_assert(pm_leading_int("  -12ab") == -12);
    static_assert(pm_scan_int<short>("32768") == std::nullopt);
    static_assert(pm_scan_int<short>("-32768") == -32768);
    static_assert(pm_parse_int<long long>("-9223372036854775808") == LLONG_MIN);
}

// Every text of up to four pieces from a set that covers white space, signs,
// digits, the ends of long and int and junk, against strtol itself.
std::vector<std::string> texts_from_pieces() {
    const std::vector<std::string> pieces = {"",
                                             " ",
                                             "\t",
                                             "+",
                                             "-",
                                             "0",
                                             "7",
                                             "42",
                                             "x",
                                             ".",
                                             "2147483647",
                                             "2147483648",
                                             "9223372036854775807",
                                             "9223372036854775808",
                                             "\n"};
    std::vector<std::string> texts = {""};
    // Each round appends every non-empty piece to all texts so far, the empty one included, so
    // shorter texts stay in the list and some occur more than once. With 14 such pieces the list
    // grows 15-fold a round: 15, 225, 3375, 50625.
    for (int depth = 0; depth < 4; ++depth) {
        // The count is taken before the loop because push_back lengthens the list; testing against
        // the live size would never end.
        const size_t n = texts.size();
        for (size_t i = 0; i < n; ++i)
            for (const std::string& p : pieces)
                if (!p.empty()) texts.push_back(texts[i] + p);
    }
    return texts;
}

TEST(IntReaders, AgreeWithStrtolOnEveryCombination) {
    for (const std::string& t : texts_from_pieces()) {
        SCOPED_TRACE("text \"" + t + "\"");
        // strtol sets errno on a range error but never clears it, so a value left from an earlier
        // text would look like an error in this one.
        errno = 0;
        char* end = nullptr;
        const long want = std::strtol(t.c_str(), &end, 10);
        const bool range_error = errno == ERANGE;
        // Without a number strtol leaves end at the start of the text, which gives 0, the same
        // sign of "no number" that pm_decimal uses.
        const size_t want_length = static_cast<size_t>(end - t.c_str());

        const pm_decimal<long> d = pm_scan_decimal<long>(t);
        // ASSERT rather than EXPECT, so the first text that disagrees ends the test instead of
        // flooding the output with thousands of failures.
        ASSERT_EQ(d.value, want);
        ASSERT_EQ(d.length, want_length);
        ASSERT_EQ(d.fits, !range_error);

        // The int readers are checked against strtol's long narrowed to int: 2147483648 becomes
        // INT_MAX when long is wider.
        const int clamped = want > INT_MAX ? INT_MAX : want < INT_MIN ? INT_MIN : static_cast<int>(want);
        ASSERT_EQ(pm_leading_int(t), clamped);
        // The range error has to be tested too: where long is no wider than int, strtol's held
        // value lies within int's range although the number did not fit.
        const bool is_int = want_length > 0 && !range_error && want >= INT_MIN && want <= INT_MAX;
        ASSERT_EQ(pm_scan_int(t), is_int ? std::optional<int>(clamped) : std::nullopt);
        // A whole text also needs strtol to have stopped at its very end, so "42" followed by a
        // newline (2 of 3 characters) is no value.
        ASSERT_EQ(pm_parse_int(t),
                  is_int && want_length == t.size() ? std::optional<int>(clamped) : std::nullopt);
    }
}

// A NaN is unequal even to itself, so EXPECT_EQ could not match one held in this table.
struct DoubleCase {
    const char* text;
    std::optional<double> scanned;  // pm_scan_double; NaN cases are checked apart
};

TEST(DoubleReaders, TableOfTexts) {
    const double inf = HUGE_VAL;
    const DoubleCase cases[] = {
        {"", std::nullopt},  {"   ", std::nullopt}, {"1.5", 1.5},         {"  -2.25junk", -2.25},
        {"+3", 3.0},         {".5", 0.5},           {"5.", 5.0},          {"1e3", 1000.0},
        {"1e3x", 1000.0},    {"0x10", 16.0},        {"0x1p-1", 0.5},      {"inf", inf},
        {"-Infinity", -inf}, {"1e999", inf},        {"-1e999", -inf},     {"x1", std::nullopt},
        {"-", std::nullopt}, {".", std::nullopt},   {"e5", std::nullopt}, {"2147483648", 2147483648.0},
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(pm_scan_double(c.text), c.scanned);
        // The finite reader's result follows from the other column: the same value, or none where
        // that is an infinity or missing.
        const bool finite = c.scanned && std::isfinite(*c.scanned);
        EXPECT_EQ(pm_scan_finite_double(c.text), finite ? c.scanned : std::nullopt);
    }
    const std::optional<double> nan = pm_scan_double(" nan(123)");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_EQ(pm_scan_finite_double("NaN"), std::nullopt);
    // The view covers two of five digits; reading 12 and not 12345 depends on the copy
    // pm_scan_double makes to get a null at the view's end.
    EXPECT_EQ(pm_scan_double(std::string_view("12345").substr(0, 2)), 12.0);
}

// Where "%lf" and strtod part ways: "%lf" gives up on a text that starts a
// longer number and breaks off ("0x", "infinit"), where strtod takes the
// part before it. The readers give what "%lf" gives.
TEST(DoubleReaders, PrefixesOfLongerNumbersAreReadAsPercentLf) {
    // A prefix that breaks off before the number is complete gives no value, while an exponent
    // without digits is dropped and the number before it kept: "1e+" is 1.0.
    const DoubleCase cases[] = {
        {"0x", std::nullopt}, {"0xg", std::nullopt}, {"-0x", std::nullopt}, {"infinit", std::nullopt},
        {"in", std::nullopt}, {"1e", 1.0},           {"1e+", 1.0},          {"1.e", 1.0},
        {"0x1p", 1.0},        {"infx", HUGE_VAL},
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pm_scan_double(c.text), c.scanned);
    }
}

}  // namespace
