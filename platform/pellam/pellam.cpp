// Desktop library: initialisation, configuration-file lookup, and the MIME
// magic rules with their compiled 120-byte records.
#include "pellam.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

// Turns MIME rules, written one to a line, into fixed-size binary records and matches the first
// bytes of a file against them. Text goes through parse_rule, which splits, unescapes and checks
// the fields before filling a record; a precompiled table goes through check_record instead. Both
// paths yield the same flat byte vector, which the matcher scans from the front, so rule order
// decides which type wins. Set-up and the search for configuration files stand apart and share
// only the HOME directory convention. The directory flag has to be set before pellamlib_init runs,
// because it is read just once there.
unsigned char pellam_do_not_create_directories = 0;

namespace {

// Owned copies, so the views handed to pellamlib_init need not outlive that call.
std::string g_program;
std::string g_version;

// Record layout; every integer is big-endian.
constexpr std::size_t kOffStart = 0;   // u32: first offset the value may start at
constexpr std::size_t kOffEnd = 4;     // u32: last offset the value may start at
constexpr std::size_t kOffType = 8;    // u8: one of Type
constexpr std::size_t kOffLength = 9;  // u8: bytes compared, 1..kValueSize
// The byte after this one, at 11, has no use in the layout but must be zero: parse_rule leaves it
// so and check_record refuses other values.
constexpr std::size_t kOffFlags = 10;  // u8: kFlagMask or 0
constexpr std::size_t kOffValue = 12;  // kValueSize bytes, as they appear in the file
constexpr std::size_t kOffMask = 36;   // kValueSize bytes, ANDed with the file's bytes first
constexpr std::size_t kOffMime = 60;   // kMimeSize bytes, NUL-terminated and NUL-padded
constexpr std::size_t kValueSize = 24;
constexpr std::size_t kMimeSize = 60;
constexpr unsigned char kFlagMask = 1;
// Also bounds the buffer in pellam_magic_type_of_file: at most 0xfffff + 24 bytes are read for a
// rule.
constexpr unsigned long kMaxOffset = 0xfffff;  // offsets stay within the first MiB
static_assert(kOffMime + kMimeSize == PELLAM_MAGIC_RECORD_SIZE);

// These numbers are stored in compiled tables, so renumbering or reordering them would change the
// meaning of existing files. check_record relies on kByte being the lowest and kString the
// highest.
enum Type : unsigned char { kByte = 1, kBeShort, kLeShort, kBeLong, kLeLong, kString };

struct TypeName {
    std::string_view name;
    Type type;
};
// "short" and "long" are other spellings of the big-endian types. Error messages use the spelling
// the rule had, since they take the name from the entry found here.
constexpr TypeName kTypes[] = {
    {"byte", kByte},   {"short", kBeShort}, {"beshort", kBeShort}, {"leshort", kLeShort},
    {"long", kBeLong}, {"belong", kBeLong}, {"lelong", kLeLong},   {"string", kString},
};

// Zero means that the type sets no length; check_record uses it to skip the comparison of length
// with width.
std::size_t width_of(Type t) {
    switch (t) {
        case kByte: return 1;
        case kBeShort:
        case kLeShort: return 2;
        case kBeLong:
        case kLeLong: return 4;
        default: return 0;  // strings: their own length
    }
}

// Writes the highest byte first whatever the host's byte order, so compiled tables can move
// between machines: 0x12345678 becomes 12 34 56 78.
void put_u32(unsigned char* p, unsigned long v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
unsigned long get_u32(const unsigned char* p) {
    // Each byte is widened before its shift; otherwise it would be promoted to int, and a top byte
    // of 0x80 or more would be shifted into the sign bit.
    return (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16) |
           (static_cast<unsigned long>(p[2]) << 8) | p[3];
}

// An unsigned number in decimal or 0x hexadecimal, at most `max`.
std::optional<unsigned long> parse_number(std::string_view s, unsigned long max) {
    int base = 10;
    // A bare "0x" does not count as a prefix; it is then read as decimal and refused at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    unsigned long v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * base + static_cast<unsigned long>(d);
        // Testing after each digit stops long input early. The callers' limits go no higher than
        // 0xffffffff, so with a 64-bit unsigned long the next multiplication by 10 or 16 cannot
        // wrap.
        if (v > max) return std::nullopt;
    }
    return v;
}

// The bytes a string field stands for, with its escapes resolved.
std::optional<std::string> unescape(std::string_view s, std::string& why) {
    // Works on one field as cut by fields_of. On failure `why` gets the reason and no partial
    // string is returned.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) {
            why = "backslash at end of field";
            return std::nullopt;
        }
        char c = s[i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'r')
            out += '\r';
        else if (c == 'x') {
            // Here i is at the 'x', so both digits exist only if i + 2 is still inside the field.
            // Adding "0x" lets parse_number check the digits: "\x89" gives 0x89, while "\xg1" is
            // refused.
            auto v = i + 2 < s.size() ? parse_number(std::string("0x") + std::string(s.substr(i + 1, 2)), 255)
                                      : std::nullopt;
            if (!v) {
                why = "\\x needs two hex digits";
                return std::nullopt;
            }
            out += static_cast<char>(*v);
            i += 2;
        } else if (c >= '0' && c <= '7') {
            unsigned v = 0;
            std::size_t n = 0;
            // Takes at most three octal digits, so "\1234" is the byte 0123 followed by the
            // character '4'.
            while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
                v = v * 8 + static_cast<unsigned>(s[i] - '0');
                ++i;
                ++n;
            }
            // The digit loop has already gone past the last digit, and the outer loop adds one
            // more; without this step the next character would be lost.
            --i;
            // Three digits can reach 0777, which is 511 and does not fit in a byte.
            if (v > 255) {
                why = "octal escape above \\377";
                return std::nullopt;
            }
            out += static_cast<char>(v);
        } else {
            out += c;  // "\\", "\ ", "\#" and the like
        }
    }
    return out;
}

// Splits a line at unescaped blanks; escapes are kept for unescape().
std::vector<std::string_view> fields_of(std::string_view line) {
    // The returned views point into `line`, so the caller's text must stay alive while they are in
    // use. A field is never empty, as each starts at a non-blank character.
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            i += (line[i] == '\\' && i + 1 < line.size()) ? 2 : 1;
        fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool valid_mime(std::string_view m) {
    // Demands one slash with text on both sides, and fewer than kMimeSize characters so that a
    // terminating NUL still fits in the record.
    std::size_t slash = m.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == m.size() || m.size() >= kMimeSize)
        return false;
    if (m.find('/', slash + 1) != std::string_view::npos) return false;
    // (strchr would also find a NUL byte: the terminator of the set.)
    constexpr std::string_view kPunctuation = "/!#$&^_.+-";
    return std::all_of(m.begin(), m.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kPunctuation.find(c) != std::string_view::npos;
    });
}

// Builds one record from a rule line, or gives the reason it is malformed.
std::optional<std::array<unsigned char, PELLAM_MAGIC_RECORD_SIZE>> parse_rule(std::string_view line,
                                                                              std::string& why) {
    // Four fields mean offset, type, value and MIME type; five mean that a mask stands before the
    // MIME type. Nothing is added to the table unless the whole line is accepted.
    std::vector<std::string_view> f = fields_of(line);
    if (f.size() < 4 || f.size() > 5) {
        why = "expected: offset type value [&mask] mime-type";
        return std::nullopt;
    }
    // Zero-filled, which supplies the NUL padding of the MIME type, the unused tail of value and
    // mask, and the reserved byte.
    std::array<unsigned char, PELLAM_MAGIC_RECORD_SIZE> rec{};

    std::string_view offset = f[0];
    std::size_t colon = offset.find(':');
    // Without a colon, substr takes the whole field and the range is a single offset: "4" gives 4
    // to 4 and "4:8" gives 4 to 8. "9:3" is refused because it runs backwards.
    auto start = parse_number(offset.substr(0, colon), kMaxOffset);
    auto end = colon == std::string_view::npos ? start : parse_number(offset.substr(colon + 1), kMaxOffset);
    if (!start || !end || *end < *start) {
        why = "bad offset '" + std::string(offset) + "'";
        return std::nullopt;
    }
    put_u32(&rec[kOffStart], *start);
    put_u32(&rec[kOffEnd], *end);

    auto type =
        std::find_if(std::begin(kTypes), std::end(kTypes), [&](const TypeName& t) { return t.name == f[1]; });
    if (type == std::end(kTypes)) {
        why = "unknown type '" + std::string(f[1]) + "'";
        return std::nullopt;
    }
    rec[kOffType] = type->type;

    std::string value, mask;
    bool has_mask = f.size() == 5;
    if (has_mask && (f[3].empty() || f[3][0] != '&')) {
        why = "the field before the mime type must be a mask beginning with '&'";
        return std::nullopt;
    }
    if (type->type == kString) {
        auto v = unescape(f[2], why);
        if (!v) return std::nullopt;
        value = *v;
        if (value.empty() || value.size() > kValueSize) {
            why = "string value must be 1 to " + std::to_string(kValueSize) + " bytes";
            return std::nullopt;
        }
        if (has_mask) {
            auto m = unescape(f[3].substr(1), why);
            if (!m) return std::nullopt;
            if (m->size() != value.size()) {
                why = "string mask must be as long as the value";
                return std::nullopt;
            }
            mask = *m;
        }
    } else {
        std::size_t width = width_of(type->type);
        // The four-byte limit is spelled out because shifting by 32 would be undefined where
        // unsigned long has 32 bits. For widths 1 and 2 the formula gives 255 and 65535.
        unsigned long max = width == 4 ? 0xffffffffUL : (1UL << (8 * width)) - 1;
        // Lays the number out as it appears in the file, so the matcher compares plain bytes and
        // needs no knowledge of types: leshort 0x1234 becomes 34 12, beshort 0x1234 becomes 12 34.
        auto to_bytes = [&](unsigned long n) {
            std::string b(width, '\0');
            bool little = type->type == kLeShort || type->type == kLeLong;
            for (std::size_t i = 0; i < width; ++i) {
                std::size_t shift = 8 * (little ? i : width - 1 - i);
                b[i] = static_cast<char>((n >> shift) & 0xff);
            }
            return b;
        };
        auto v = parse_number(f[2], max);
        if (!v) {
            why = "bad " + std::string(type->name) + " value '" + std::string(f[2]) + "'";
            return std::nullopt;
        }
        value = to_bytes(*v);
        if (has_mask) {
            auto m = parse_number(f[3].substr(1), max);
            if (!m) {
                why = "bad mask '" + std::string(f[3]) + "'";
                return std::nullopt;
            }
            mask = to_bytes(*m);
        }
    }
    // An all-ones mask lets the matcher treat rules with and without a mask alike; it never looks
    // at the flag.
    if (!has_mask) mask.assign(value.size(), '\xff');
    rec[kOffLength] = static_cast<unsigned char>(value.size());
    rec[kOffFlags] = has_mask ? kFlagMask : 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        rec[kOffMask + i] = static_cast<unsigned char>(mask[i]);
        // The value is masked too, since the matcher compares it with masked file bytes. Value
        // 0x34 under mask 0x0f is stored as 0x04; kept as 0x34 it could never match.
        rec[kOffValue + i] = static_cast<unsigned char>(value[i]) & static_cast<unsigned char>(mask[i]);
    }

    std::string_view mime = f.back();
    if (!valid_mime(mime)) {
        why = "bad mime type '" + std::string(mime) + "'";
        return std::nullopt;
    }
    // valid_mime allows at most 59 characters, so at least one zero byte remains as terminator.
    std::copy(mime.begin(), mime.end(), rec.begin() + kOffMime);
    return rec;
}

// Why a compiled record is not well formed, or empty when it is.
std::string check_record(std::span<const unsigned char> r) {
    // Expects a full record, as the offsets below are read without a length check. The type is
    // tested first so that the cast for width_of gets a known code.
    unsigned type = r[kOffType];
    if (type < kByte || type > kString) return "unknown type code";
    std::size_t len = r[kOffLength];
    std::size_t width = width_of(static_cast<Type>(type));
    // Numeric types must have exactly their own width; strings may have any length from 1 to 24.
    if (len == 0 || len > kValueSize || (width != 0 && len != width)) return "bad value length";
    if (r[kOffFlags] > kFlagMask || r[11] != 0) return "bad flags";
    if (get_u32(&r[kOffStart]) > get_u32(&r[kOffEnd]) || get_u32(&r[kOffEnd]) > kMaxOffset)
        return "bad offsets";
    auto mime = r.subspan(kOffMime, kMimeSize);
    auto nul = std::find(mime.begin(), mime.end(), 0);
    // The test for a missing NUL comes first, so a name that fills the whole field is refused
    // before it is examined as text.
    if (nul == mime.end() || !valid_mime(std::string_view(reinterpret_cast<const char*>(mime.data()),
                                                          static_cast<std::size_t>(nul - mime.begin()))))
        return "bad mime type";
    return {};
}

}  // namespace

void pellamlib_init(std::string_view program, std::string_view version) {
    g_program = program;
    g_version = version;
    if (pellam_do_not_create_directories) return;
    const char* home = std::getenv("HOME");
    // The result is not looked at, so a directory that already exists, or one that cannot be made,
    // does not stop initialisation. Mode 0700 keeps other users out.
    if (home && *home) ::mkdir((std::string(home) + "/.pellam").c_str(), 0700);
}

std::string pellam_system_config_dir() {
    const char* dir = std::getenv("PELLAM_SYSCONFDIR");
    return dir && *dir ? dir : "/etc/pellam";
}

std::optional<std::string> pellam_config_file(std::string_view name) {
    // Refusing slashes and the dot names keeps the lookup directly inside the two configuration
    // directories.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> candidates;
    const char* home = std::getenv("HOME");
    if (home && *home) candidates.push_back(std::string(home) + "/.pellam/" + std::string(name));
    candidates.push_back(pellam_system_config_dir() + "/" + std::string(name));
    // The user's file comes first and hides the system one. stat follows symbolic links, so a link
    // to a regular file counts, while a directory of that name is passed over.
    for (const auto& path : candidates) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return std::nullopt;
}

std::vector<unsigned char> pellam_magic_parse_text(std::string_view text, std::string_view name,
                                                   std::size_t& count, std::vector<std::string>* errors) {
    std::vector<unsigned char> table;
    count = 0;
    std::size_t line_no = 0;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // `text` shrinks to what follows the newline. A final line without a newline is still
        // handled, and a newline at the very end does not produce an extra empty line.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Counted before blank and comment lines are skipped, so reports carry the line's real
        // position in the file.
        ++line_no;
        // Lines ending in CR LF would otherwise carry the CR into the MIME type, which would then
        // be refused.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        std::string why;
        auto rec = parse_rule(line, why);
        if (!rec) {
            std::string report = std::string(name) + ":" + std::to_string(line_no) + ": " + why;
            if (errors)
                errors->push_back(report);
            else
                std::cerr << report << '\n';
            continue;
        }
        table.insert(table.end(), rec->begin(), rec->end());
        ++count;
    }
    return table;
}

std::vector<unsigned char> pellam_magic_parse(const std::string& path, std::size_t& count) {
    // Cleared before the file is opened, so both early returns leave the caller with zero.
    count = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {};
    return pellam_magic_parse_text(text.str(), path, count, nullptr);
}

std::optional<std::vector<unsigned char>> pellam_magic_load(const std::string& path, std::string* error) {
    // Lets each check below report and leave in one statement; a null `error` simply drops the
    // reason.
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<unsigned char> table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read " + path);
    // An empty file passes this test and loads as a table without rules.
    if (table.size() % PELLAM_MAGIC_RECORD_SIZE != 0) return fail("size is not a multiple of 120 bytes");
    for (std::size_t i = 0; i < table.size(); i += PELLAM_MAGIC_RECORD_SIZE) {
        std::string why = check_record(std::span(table).subspan(i, PELLAM_MAGIC_RECORD_SIZE));
        if (!why.empty())
            return fail("record " + std::to_string(i / PELLAM_MAGIC_RECORD_SIZE + 1) + ": " + why);
    }
    return table;
}

std::optional<std::string> pellam_magic_match(std::span<const unsigned char> table,
                                              std::span<const unsigned char> head) {
    for (std::size_t i = 0; i + PELLAM_MAGIC_RECORD_SIZE <= table.size(); i += PELLAM_MAGIC_RECORD_SIZE) {
        auto r = table.subspan(i, PELLAM_MAGIC_RECORD_SIZE);
        // The length is capped at the field size, so the loop below stays inside the value and
        // mask fields of the record.
        std::size_t len = std::min<std::size_t>(r[kOffLength], kValueSize);
        unsigned long start = get_u32(&r[kOffStart]);
        unsigned long end = get_u32(&r[kOffEnd]);
        // Tries the offsets in rising order and stops when the value would run past the end of
        // `head`. A length of zero is excluded because it would match everything. For "0:16 string
        // <html", 16 is the last start tried.
        for (unsigned long at = start; at <= end && at + len <= head.size() && len > 0; ++at) {
            bool same = true;
            for (std::size_t k = 0; k < len && same; ++k)
                same = (head[at + k] & r[kOffMask + k]) == r[kOffValue + k];
            if (same) {
                auto mime = r.subspan(kOffMime, kMimeSize);
                auto nul = std::find(mime.begin(), mime.end(), 0);
                return std::string(mime.begin(), nul);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> pellam_magic_type_of_file(std::span<const unsigned char> table,
                                                     const std::string& path) {
    // Finds the furthest byte that a rule can touch. "8 string WAVE" needs 8 + 4 = 12 bytes, and
    // the largest need in the table sets the size of a single read.
    std::size_t need = 0;
    for (std::size_t i = 0; i + PELLAM_MAGIC_RECORD_SIZE <= table.size(); i += PELLAM_MAGIC_RECORD_SIZE) {
        std::size_t end = std::min<unsigned long>(get_u32(&table[i + kOffEnd]), kMaxOffset);
        need = std::max(need, end + std::min<std::size_t>(table[i + kOffLength], kValueSize));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<unsigned char> head(need);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(need));
    if (in.bad()) return std::nullopt;
    // A file shorter than `need` sets the stream's fail bit but not its bad bit. Cutting the
    // buffer to the bytes really read stops the zero filler from being matched as content.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return pellam_magic_match(table, head);
}
