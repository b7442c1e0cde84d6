// Numbers in text (arguments, header lines): the few ways the programs read
// them, each written once. Header-only, so the utilities that link no image
// library (CMake target `toolbase`) read numbers by the same rules as the
// image tools.
//
// Every integer reader here reads a decimal number the way the C library's
// strtol (base 10), atoi and scanf's "%d" do in the C locale: white space
// first (space, tab, newline, vertical tab, form feed, carriage return), then
// an optional '+' or '-', then digits. No octal, no hexadecimal. They
// differ only in what they make of a text without a number, of text after
// the digits and of a number too large for the type:
//
//   pm_scan_decimal<T>  all of it: the value held at T's ends, the length
//                       read (0: no number) and whether the number fits
//   pm_leading_int<T>   as atoi/strtol: 0 without a number, text after it
//                       ignored, a number too large held at T's ends
//   pm_scan_int<T>      as "%d" (and strtol checked for ERANGE): no number
//                       or one that does not fit T is no value; text after
//                       it ignored (its length is given for a next number)
//   pm_parse_int<T>     a whole text: the number and nothing after it
//                       (white space before it allowed, as strtol), within
//                       [lo, hi]
//   pm_scan_double      a real number exactly as sscanf's "%lf" reads it
//                       (infinities and NaNs included); text after it ignored
//   pm_scan_finite_double  the same without infinities and NaNs
#pragma once

#include <cstddef>
#include <cstdio>
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// The leading decimal number of a text, as strtol reads it.
template <std::signed_integral T>
struct pm_decimal {
    T value = 0;        // the number; T's maximum or minimum when it does not fit; 0 when none
    size_t length = 0;  // characters it takes, white space and sign included; 0 when none
    bool fits = true;   // false when the digits make a number beyond T's range
};

template <std::signed_integral T = int>
constexpr pm_decimal<T> pm_scan_decimal(std::string_view text) noexcept {
    using U = std::make_unsigned_t<T>;
    constexpr U kMax = static_cast<U>(std::numeric_limits<T>::max());
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const U limit = negative ? kMax + 1 : kMax;  // the magnitude of T's minimum or maximum
    const size_t first = i;
    U magnitude = 0;
    bool fits = true;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const U digit = static_cast<U>(text[i] - '0');
        if (fits && magnitude <= (limit - digit) / 10) {
            magnitude = static_cast<U>(magnitude * 10 + digit);
        } else {
            fits = false;
            magnitude = limit;
        }
    }
    if (i == first) return {};
    // -(magnitude - 1) - 1 reaches T's minimum without overflowing.
    const T value = !negative || magnitude == 0 ? static_cast<T>(magnitude)
                                                : static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
    return {value, i, fits};
}

// The leading number as atoi and strtol give it: 0 when the text has none;
// beyond T's range, its maximum or minimum.
template <std::signed_integral T = int>
constexpr T pm_leading_int(std::string_view text) noexcept {
    return pm_scan_decimal<T>(text).value;
}

// The leading number as "%d" reads it; none when the text has no number or
// the number does not fit T. `used`, when given, receives the characters the
// number takes (white space and sign included), so the next number can be
// read from there.
template <std::signed_integral T = int>
constexpr std::optional<T> pm_scan_int(std::string_view text, size_t* used = nullptr) noexcept {
    const pm_decimal<T> d = pm_scan_decimal<T>(text);
    if (d.length == 0 || !d.fits) return std::nullopt;
    if (used != nullptr) *used = d.length;
    return d.value;
}

// The whole text as a number from lo to hi: white space may come before it
// (strtol skips it) but nothing after it, not even white space.
template <std::signed_integral T = int>
constexpr std::optional<T> pm_parse_int(std::string_view text, T lo = std::numeric_limits<T>::min(),
                                        T hi = std::numeric_limits<T>::max()) noexcept {
    const pm_decimal<T> d = pm_scan_decimal<T>(text);
    if (d.length == 0 || d.length != text.size() || !d.fits || d.value < lo || d.value > hi)
        return std::nullopt;
    return d.value;
}

// A real number exactly as sscanf's "%lf" reads it: white space, then a
// decimal or hexadecimal number, "inf", "infinity" or "nan" (any case);
// text after it ignored. Out-of-range numbers give what "%lf" gives (an
// infinity, or a zero or denormal). Reading stops at a null character.
inline std::optional<double> pm_scan_double(std::string_view text) {
    const std::string copy(text);  // sscanf needs the terminating null
    double value = 0;
    if (std::sscanf(copy.c_str(), "%lf", &value) != 1) return std::nullopt;
    return value;
}

// pm_scan_double without infinities and NaNs, which are no value here.
inline std::optional<double> pm_scan_finite_double(std::string_view text) {
    const std::optional<double> value = pm_scan_double(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}
