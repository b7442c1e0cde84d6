// pm_block_reader: reads an input stream through its descriptor in blocks,
// for the programs that parse text byte by byte. Each refill takes what one
// read returns, so data from a pipe is handled as it arrives and nothing
// beyond it is waited for. The stream must not have been read through stdio
// before (its buffer would be skipped). Also the hexadecimal digit table the
// text parsers share.
#pragma once

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <span>
#include <vector>

// The value of each hexadecimal digit, for the text parsers that read them;
// pm_not_hex for every other byte.
inline constexpr unsigned char pm_not_hex = 0xff;
inline constexpr std::array<unsigned char, 256> pm_hex_value = [] {
    std::array<unsigned char, 256> t{};
    t.fill(pm_not_hex);
    for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[static_cast<size_t>(c)] = static_cast<unsigned char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[static_cast<size_t>(c)] = static_cast<unsigned char>(c - 'A' + 10);
    return t;
}();

class pm_block_reader {
public:
    explicit pm_block_reader(FILE* f, size_t block = size_t{1} << 16) : fd_(fileno(f)), buf_(block) {}

    // The next byte, or EOF at the end of the input or after a read error.
    int get() { return pos_ < end_ ? buf_[pos_++] : refill_and_get(); }
    // Puts back the byte that the last get() returned (only right after a
    // get() that returned one).
    void unget() { --pos_; }

    // The bytes read and not yet taken, reading a block when there are none;
    // empty at the end of the input or after a read error. skip(n) takes n
    // of them.
    std::span<const unsigned char> peek() {
        if (pos_ == end_) fill();
        return std::span<const unsigned char>(buf_).subspan(pos_, end_ - pos_);
    }
    void skip(size_t n) { pos_ += n; }

    // After the end: whether a read failed, and its errno.
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    int refill_and_get() {
        fill();
        return pos_ < end_ ? buf_[pos_++] : EOF;
    }

    void fill() {
        pos_ = end_ = 0;
        if (ended_) return;
        ssize_t n;
        do n = ::read(fd_, buf_.data(), buf_.size());
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            end_ = static_cast<size_t>(n);
            return;
        }
        ended_ = true;
        if (n < 0) error_ = errno;
    }

    int fd_;
    std::vector<unsigned char> buf_;
    size_t pos_ = 0, end_ = 0;
    bool ended_ = false;
    int error_ = 0;
};
