// Property-list objects, their text form (parser and writer) and saving.
#include "proplist.h"

#include <replacefile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

// Objects nested deeper than this are refused by the parser, so hostile input
// cannot exhaust the stack.
constexpr int kMaxDepth = 200;

// Property-list files are read whole; larger ones are refused.
constexpr std::size_t kMaxFileSize = 64u << 20;

// The one place where objects are built. The argument's type picks the kind of value held, so
// callers pass a std::string, PLData, PLArray or PLDictionary and not a bare literal.
proplist_t make(auto value) {
    auto pl = std::make_shared<PLObject>();
    pl->value = std::move(value);
    return pl;
}

// Shared by writer and parser: a string the writer leaves bare must consist of characters the
// parser accepts bare. A character added here changes both sides at once.
bool is_unquoted_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Returns -1 for anything that is not a hex digit, including the 0 that peek gives at the end of
// the text.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---- writer ---------------------------------------------------------------

bool needs_quotes(const std::string& s) {
    // An empty string written bare would leave nothing for the parser to find.
    if (s.empty()) return true;
    if (s.find("//") != std::string::npos || s.find("/*") != std::string::npos) return true;
    for (unsigned char c : s)
        if (!is_unquoted_char(c)) return true;
    return false;
}

void write_string(std::string& out, const std::string& s) {
    if (!needs_quotes(s)) {
        out += s;
        return;
    }
    out += '"';
    // Read as unsigned char so that bytes from 0x80 up compare as large numbers and not as
    // negative ones.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    char buf[8];
                    // Always three digits, the most the parser takes, so a digit that follows is
                    // not drawn into the escape. Byte 1 before the character '7' is written \0017
                    // and reads back as the same two bytes.
                    std::snprintf(buf, sizeof buf, "\\%03o", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void write_data(std::string& out, const PLData& d) {
    static constexpr char digits[] = "0123456789abcdef";
    out += '<';
    for (std::size_t i = 0; i < d.bytes.size(); ++i) {
        // A blank after every fourth byte is for readability, and parse_data skips it: the bytes 1
        // to 5 come out as <01020304 05>.
        if (i > 0 && i % 4 == 0) out += ' ';
        out += digits[d.bytes[i] >> 4];
        out += digits[d.bytes[i] & 15];
    }
    out += '>';
}

// A null object is not a collection, since both tests accept null.
bool is_collection(const proplist_t& pl) {
    return PLIsArray(pl) || PLIsDictionary(pl);
}

// indent < 0: everything on one line.
void write_object(std::string& out, const proplist_t& pl, int indent) {
    auto pad = [&](int level) { out.append(static_cast<std::size_t>(level) * 4, ' '); };
    // A null object is written as an empty string, which keeps the output readable by the parser.
    if (!pl) {
        out += "\"\"";
        return;
    }
    if (auto* s = std::get_if<std::string>(&pl->value)) {
        write_string(out, *s);
    } else if (auto* d = std::get_if<PLData>(&pl->value)) {
        write_data(out, *d);
    } else if (auto* a = std::get_if<PLArray>(&pl->value)) {
        // An array is spread over lines only if it directly holds an array or dictionary: (a, b)
        // stays on one line, while ((a), b) gets a line for each item.
        bool spread = false;
        if (indent >= 0)
            for (const auto& item : a->items) spread = spread || is_collection(item);
        out += '(';
        for (std::size_t i = 0; i < a->items.size(); ++i) {
            if (i > 0) out += spread ? "," : ", ";
            if (spread) {
                out += '\n';
                pad(indent + 1);
            }
            // Passing -1 keeps everything below on one line once this array is written that way.
            write_object(out, a->items[i], spread ? indent + 1 : -1);
        }
        if (spread) {
            out += '\n';
            pad(indent);
        }
        out += ')';
    } else {
        // The three other kinds have been ruled out above, so this get cannot throw.
        const auto& dict = std::get<PLDictionary>(pl->value);
        out += '{';
        if (dict.entries.empty()) {
            out += '}';
            return;
        }
        for (const auto& [key, value] : dict.entries) {
            if (indent >= 0) {
                out += '\n';
                pad(indent + 1);
            } else {
                out += ' ';
            }
            // Keys are written on one line even in the indented form, including keys that are
            // themselves collections.
            write_object(out, key, -1);
            out += " = ";
            write_object(out, value, indent >= 0 ? indent + 1 : -1);
            out += ';';
        }
        if (indent >= 0) {
            out += '\n';
            pad(indent);
        } else {
            out += ' ';
        }
        out += '}';
    }
}

// ---- parser ---------------------------------------------------------------

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    proplist_t parse_all(std::string* error) {
        proplist_t pl = parse_object(0);
        if (pl) {
            skip_space();
            if (!at_end()) pl = fail("unexpected text after the property list");
        }
        if (!pl && error) *error = "line " + std::to_string(line_) + ": " + error_;
        return pl;
    }

private:
    // A view, not a copy: the text must stay alive during the parse. The finished objects hold
    // their own strings.
    std::string_view text_;
    // pos_ and line_ move together through advance(); changing pos_ directly would make the line
    // numbers in errors wrong.
    std::size_t pos_ = 0;
    int line_ = 1;
    std::string error_;

    bool at_end() const { return pos_ >= text_.size(); }
    // Gives 0 past the end, but a NUL byte in the text gives 0 as well, so at_end() is what
    // decides whether input is left.
    unsigned char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : 0;
    }
    // The caller must know that a character is left, because the text is indexed here without a
    // check.
    void advance() {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
    }

    // Keeps the first reason, which is nearest to the cause, and returns null so that callers can
    // write "return fail(...)".
    proplist_t fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return nullptr;
    }

    // Skips white space and comments; an unterminated comment is an error.
    bool skip_space() {
        while (!at_end()) {
            unsigned char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                advance();
            } else if (c == '/' && peek(1) == '/') {
                while (!at_end() && peek() != '\n') advance();
            } else if (c == '/' && peek(1) == '*') {
                int start = line_;
                advance();
                advance();
                while (!at_end() && !(peek() == '*' && peek(1) == '/')) advance();
                if (at_end()) {
                    // The search has run to the end of the text; going back to the starting line
                    // makes the error point at the comment's opening.
                    line_ = start;
                    fail("unterminated comment");
                    return false;
                }
                advance();
                advance();
            } else {
                break;
            }
        }
        return true;
    }

    // Picks the parse function from the first character after blanks and comments. The outermost
    // object has depth 0, so depth 200 is still accepted and 201 is refused before going any
    // deeper.
    proplist_t parse_object(int depth) {
        if (!skip_space()) return nullptr;
        if (depth > kMaxDepth) return fail("nested too deeply");
        if (at_end()) return fail("unexpected end of text");
        unsigned char c = peek();
        if (c == '{') return parse_dictionary(depth);
        if (c == '(') return parse_array(depth);
        if (c == '<') return parse_data();
        if (c == '"') return parse_quoted();
        if (is_unquoted_char(c)) {
            // Comments have been skipped already, so the first character cannot begin one and the
            // string has at least one character. In "a//b" the string is "a" and the rest is a
            // comment.
            std::size_t start = pos_;
            // An unquoted string ends where a comment begins.
            while (!at_end() && is_unquoted_char(peek()) &&
                   !(peek() == '/' && (peek(1) == '/' || peek(1) == '*')))
                advance();
            return make(std::string(text_.substr(start, pos_ - start)));
        }
        return fail(std::string("unexpected character '") + static_cast<char>(c) + "'");
    }

    // Builds the string byte by byte; line breaks inside the quotes are kept as they are. The
    // caller has seen the opening quote.
    proplist_t parse_quoted() {
        advance();  // opening quote
        std::string s;
        for (;;) {
            if (at_end()) return fail("unterminated string");
            unsigned char c = peek();
            advance();
            if (c == '"') break;
            if (c != '\\') {
                s += static_cast<char>(c);
                continue;
            }
            // The text may end right after a backslash, so this is checked again before the
            // escaped character is read.
            if (at_end()) return fail("unterminated string");
            c = peek();
            advance();
            switch (c) {
                case 'n': s += '\n'; break;
                case 't': s += '\t'; break;
                case 'r': s += '\r'; break;
                case 'a': s += '\a'; break;
                case 'b': s += '\b'; break;
                case 'f': s += '\f'; break;
                case 'v': s += '\v'; break;
                case 'U': {
                    // Needs exactly four hex digits, so the code is at most 0xffff and three UTF-8
                    // bytes are enough. \U00e9 becomes c3 a9, and \U20ac becomes e2 82 ac.
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        int h = hex_value(peek());
                        if (at_end() || h < 0) return fail("bad \\U escape");
                        code = code * 16 + static_cast<unsigned>(h);
                        advance();
                    }
                    if (code < 0x80) {
                        s += static_cast<char>(code);
                    } else if (code < 0x800) {
                        s += static_cast<char>(0xc0 | (code >> 6));
                        s += static_cast<char>(0x80 | (code & 0x3f));
                    } else {
                        s += static_cast<char>(0xe0 | (code >> 12));
                        s += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
                        s += static_cast<char>(0x80 | (code & 0x3f));
                    }
                    break;
                }
                default:
                    if (c >= '0' && c <= '7') {
                        // One digit is already read, and up to two more follow, matching the
                        // writer's three-digit form. \400 would be 256 and is refused.
                        unsigned value = c - '0';
                        for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7' && !at_end(); ++i) {
                            value = value * 8 + (peek() - '0');
                            advance();
                        }
                        if (value > 255) return fail("octal escape out of range");
                        s += static_cast<char>(value);
                    } else {
                        s += static_cast<char>(c);  // \" \\ \' and any other character stand for themselves
                    }
            }
        }
        return make(std::move(s));
    }

    proplist_t parse_data() {
        advance();  // '<'
        PLData d;
        // Holds the first digit of a pair, or -1 when none is waiting. Blanks do not reset it, so
        // <0 1> is the single byte 01.
        int high = -1;
        for (;;) {
            if (at_end()) return fail("unterminated data");
            unsigned char c = peek();
            if (c == '>') {
                advance();
                break;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                advance();
                continue;
            }
            int h = hex_value(c);
            if (h < 0) return fail("bad character in data");
            advance();
            if (high < 0) {
                high = h;
            } else {
                // The first digit is the high half: 'a' then '5' gives 10 * 16 + 5 = 165.
                d.bytes.push_back(static_cast<unsigned char>(high * 16 + h));
                high = -1;
            }
        }
        // A digit still waiting at the closing bracket has no partner, and the data is refused
        // rather than padded.
        if (high >= 0) return fail("odd number of hex digits in data");
        return make(std::move(d));
    }

    proplist_t parse_array(int depth) {
        advance();  // '('
        auto array = make(PLArray{});
        // The reference stays valid during the loop because `array` keeps the object alive.
        auto& items = std::get<PLArray>(array->value).items;
        if (!skip_space()) return nullptr;
        // The empty array is handled before the loop, which expects an item each time round.
        if (peek() == ')' && !at_end()) {
            advance();
            return array;
        }
        for (;;) {
            proplist_t item = parse_object(depth + 1);
            if (!item) return nullptr;
            items.push_back(std::move(item));
            if (!skip_space()) return nullptr;
            if (at_end()) return fail("unterminated array");
            if (peek() == ')') {
                advance();
                return array;
            }
            if (peek() != ',') return fail("expected ',' or ')' in array");
            advance();
            // After a comma either another item or the closing bracket may follow, so (a, b,)
            // equals (a, b). A comma with no item before it is refused by parse_object.
            if (!skip_space()) return nullptr;
            if (!at_end() && peek() == ')') {  // a trailing comma is accepted
                advance();
                return array;
            }
        }
    }

    // Each round reads one "key = value" entry. A key may be any object, not just a string, and
    // both sides count one level deeper towards the nesting limit.
    proplist_t parse_dictionary(int depth) {
        advance();  // '{'
        auto dict = make(PLDictionary{});
        for (;;) {
            if (!skip_space()) return nullptr;
            if (at_end()) return fail("unterminated dictionary");
            if (peek() == '}') {
                advance();
                return dict;
            }
            proplist_t key = parse_object(depth + 1);
            if (!key) return nullptr;
            if (!skip_space()) return nullptr;
            if (at_end() || peek() != '=') return fail("expected '=' after dictionary key");
            advance();
            proplist_t value = parse_object(depth + 1);
            if (!value) return nullptr;
            // A repeated key replaces the earlier value and keeps its position: {a = 1; b = 2; a =
            // 3} gives a = 3, then b = 2. Key and value are known not to be null here, so the
            // insertion cannot be refused.
            PLInsertDictionaryEntry(dict, key, value);
            if (!skip_space()) return nullptr;
            if (at_end()) return fail("unterminated dictionary");
            if (peek() == ';') {
                advance();
            } else if (peek() != '}') {  // the last entry's ';' may be left out
                return fail("expected ';' after dictionary entry");
            }
        }
    }
};

// ---- dictionary index -----------------------------------------------------

std::size_t mix(std::size_t h, std::size_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// A hash of the object's value that agrees with PLIsEqual: equal values hash
// alike (dictionaries whatever the order of their entries).
std::size_t hash_of(const proplist_t& pl) {
    if (!pl) return 0;
    // The starting numbers 1 to 4 tell the kinds apart, so a string and data with the same bytes
    // do not hash alike by design.
    if (auto* s = std::get_if<std::string>(&pl->value)) return mix(1, std::hash<std::string>{}(*s));
    if (auto* d = std::get_if<PLData>(&pl->value))
        return mix(2, std::hash<std::string_view>{}(
                          std::string_view(reinterpret_cast<const char*>(d->bytes.data()), d->bytes.size())));
    if (auto* a = std::get_if<PLArray>(&pl->value)) {
        std::size_t h = 3;
        for (const auto& item : a->items) h = mix(h, hash_of(item));
        return h;
    }
    // Addition gives the same sum in any order, as PLIsEqual ignores the order of dictionary
    // entries. Mixing key with value first keeps each pair together.
    std::size_t sum = 0;
    for (const auto& [key, value] : std::get<PLDictionary>(pl->value).entries)
        sum += mix(hash_of(key), hash_of(value));
    return mix(4, sum);
}

// The position of the entry whose key equals key, or null.
const std::size_t* find_entry(const PLDictionary& d, const proplist_t& key, std::size_t hash) {
    // Different keys can share a hash, so each candidate is compared in full. The result points
    // into the index and should be used before the index changes.
    auto [first, last] = d.index.equal_range(hash);
    for (auto it = first; it != last; ++it)
        if (PLIsEqual(d.entries[it->second].first, key)) return &it->second;
    return nullptr;
}

}  // namespace

proplist_t PLMakeString(std::string_view text) {
    return make(std::string(text));
}
proplist_t PLMakeData(std::vector<unsigned char> bytes) {
    return make(PLData{std::move(bytes)});
}

// Null items are left out, so the array may be shorter than the list given.
proplist_t PLMakeArrayFromElements(std::initializer_list<proplist_t> items) {
    auto array = make(PLArray{});
    for (const auto& item : items)
        if (item) std::get<PLArray>(array->value).items.push_back(item);
    return array;
}

// Goes through the normal insertion: pairs with a null key or value are dropped, and a later
// duplicate replaces the earlier value.
proplist_t PLMakeDictionaryFromEntries(std::initializer_list<std::pair<proplist_t, proplist_t>> entries) {
    auto dict = make(PLDictionary{});
    for (const auto& [key, value] : entries) PLInsertDictionaryEntry(dict, key, value);
    return dict;
}

bool PLIsString(const proplist_t& pl) {
    return pl && std::holds_alternative<std::string>(pl->value);
}
bool PLIsData(const proplist_t& pl) {
    return pl && std::holds_alternative<PLData>(pl->value);
}
bool PLIsArray(const proplist_t& pl) {
    return pl && std::holds_alternative<PLArray>(pl->value);
}
bool PLIsDictionary(const proplist_t& pl) {
    return pl && std::holds_alternative<PLDictionary>(pl->value);
}

// Compares by value and in depth. Two nulls are equal, a null and an object are not, and filenames
// play no part. hash_of must change along with this, or equal keys would no longer be found.
bool PLIsEqual(const proplist_t& a, const proplist_t& b) {
    if (!a || !b) return !a && !b;
    // Equal kinds are settled here, which is what makes the std::get calls on b valid below.
    if (a->value.index() != b->value.index()) return false;
    if (auto* s = std::get_if<std::string>(&a->value)) return *s == std::get<std::string>(b->value);
    if (auto* d = std::get_if<PLData>(&a->value)) return d->bytes == std::get<PLData>(b->value).bytes;
    if (auto* x = std::get_if<PLArray>(&a->value)) {
        const auto& y = std::get<PLArray>(b->value);
        if (x->items.size() != y.items.size()) return false;
        for (std::size_t i = 0; i < x->items.size(); ++i)
            if (!PLIsEqual(x->items[i], y.items[i])) return false;
        return true;
    }
    // Dictionaries are equal when they hold the same entries, in any order.
    const auto& x = std::get<PLDictionary>(a->value);
    const auto& y = std::get<PLDictionary>(b->value);
    // Keys are distinct within a dictionary, so with equal counts it is enough to look up the
    // entries of one in the other.
    if (x.entries.size() != y.entries.size()) return false;
    // A key missing from b gives null, which is unequal to the stored value, so no separate test
    // is needed.
    for (const auto& [key, value] : x.entries)
        if (!PLIsEqual(value, PLGetDictionaryEntry(b, key))) return false;
    return true;
}

// Gives an empty string for null or another kind too; use PLIsString where that difference
// matters.
std::string PLGetString(const proplist_t& pl) {
    return PLIsString(pl) ? std::get<std::string>(pl->value) : "";
}

std::size_t PLGetNumberOfElements(const proplist_t& pl) {
    if (PLIsArray(pl)) return std::get<PLArray>(pl->value).items.size();
    if (PLIsDictionary(pl)) return std::get<PLDictionary>(pl->value).entries.size();
    return 0;
}

// Returns the stored object itself, not a copy, so changes made through it show in the array. An
// index past the end gives null.
proplist_t PLGetArrayElement(const proplist_t& array, std::size_t index) {
    if (!PLIsArray(array)) return nullptr;
    const auto& items = std::get<PLArray>(array->value).items;
    return index < items.size() ? items[index] : nullptr;
}

proplist_t PLGetAllDictionaryKeys(const proplist_t& dict) {
    if (!PLIsDictionary(dict)) return nullptr;
    // The array is new but its items are the dictionary's own key objects, in the order they were
    // first inserted.
    auto keys = make(PLArray{});
    for (const auto& entry : std::get<PLDictionary>(dict->value).entries)
        std::get<PLArray>(keys->value).items.push_back(entry.first);
    return keys;
}

proplist_t PLGetDictionaryEntry(const proplist_t& dict, const proplist_t& key) {
    if (!PLIsDictionary(dict) || !key) return nullptr;
    const auto& d = std::get<PLDictionary>(dict->value);
    const std::size_t* at = find_entry(d, key, hash_of(key));
    return at ? d.entries[*at].second : nullptr;
}

// Returns the dictionary on success and null if an argument is unsuitable, in which case nothing
// is changed.
proplist_t PLInsertDictionaryEntry(const proplist_t& dict, const proplist_t& key, const proplist_t& value) {
    if (!PLIsDictionary(dict) || !key || !value) return nullptr;
    auto& d = std::get<PLDictionary>(dict->value);
    // Computed once and used for both the lookup and the new index entry. It is not refreshed
    // later, so a key must keep its value once it is in the dictionary.
    const std::size_t hash = hash_of(key);
    if (const std::size_t* at = find_entry(d, key, hash)) {
        // Only the value is replaced; the first key object and its place in the order stay, so the
        // index needs no update.
        d.entries[*at].second = value;
        return dict;
    }
    // The size before the append is the position the new entry will get. Doing this after
    // emplace_back would store a position one too high.
    d.index.emplace(hash, d.entries.size());
    d.entries.emplace_back(key, value);
    return dict;
}

// The item is shared with the caller, not copied. A null item is refused, so the array stays as it
// was.
proplist_t PLAppendArrayElement(const proplist_t& array, const proplist_t& item) {
    if (!PLIsArray(array) || !item) return nullptr;
    std::get<PLArray>(array->value).items.push_back(item);
    return array;
}

// Only records the name on the object for a later PLSave; nothing on disk is touched.
proplist_t PLSetFilename(const proplist_t& pl, const proplist_t& name) {
    if (!pl || !PLIsString(name)) return nullptr;
    pl->filename = PLGetString(name);
    return pl;
}

std::string PLGetFilename(const proplist_t& pl) {
    return pl ? pl->filename : "";
}

std::string PLGetDescription(const proplist_t& pl) {
    std::string out;
    write_object(out, pl, -1);
    return out;
}

std::string PLGetDescriptionIndent(const proplist_t& pl, unsigned level) {
    std::string out;
    // The cap keeps the conversion to int and the amount of padding within bounds. Level 1 writes
    // entries at 8 spaces and the closing brace at 4.
    write_object(out, pl, static_cast<int>(level > 1000 ? 1000 : level));
    return out;
}

proplist_t PLParseDescription(std::string_view text, std::string* error) {
    return Parser(text).parse_all(error);
}

proplist_t PLGetProplistWithPath(const std::string& path, std::string* error) {
    // Covers failures to open or read; errors in the text itself are filled in by the parser with
    // a line number.
    auto fail = [&](const char* why) -> proplist_t {
        if (error) *error = why;
        return nullptr;
    };
    // O_NONBLOCK: opening a FIFO with no writer must not hang; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open file");
    // Closes the descriptor on each way out, including the early failures below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks about the open descriptor and not the path, so the file that is checked is the one that
    // is read.
    if (::fstat(fd, &st) != 0) return fail("cannot read file");
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is repeated and not taken as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot read file");
        if (n == 0) break;
        // Checked before appending and against the bytes really read, so a file that grows while
        // it is being read cannot pass the limit.
        if (text.size() + static_cast<std::size_t>(n) > kMaxFileSize) return fail("file larger than 64 MiB");
        text.append(buffer, static_cast<std::size_t>(n));
    }
    proplist_t pl = PLParseDescription(text, error);
    // Remembers the source, so PLSave on the result writes back to the same path.
    if (pl) pl->filename = path;
    return pl;
}

bool PLSave(const proplist_t& pl, bool atomically) {
    if (!pl || pl->filename.empty()) {
        // Failures are reported through errno, so it is set here too, where no system call has
        // failed.
        errno = EINVAL;
        return false;
    }
    const std::string text = PLGetDescriptionIndent(pl, 0) + "\n";
    const std::string& target = pl->filename;
    if (atomically) {
        // The replacement reports its error in its result; it is copied to errno so that callers
        // handle both ways of saving alike.
        const auto saved = replacefile::replace_file(target, text);
        if (!saved) errno = saved.error;
        return static_cast<bool>(saved);
    }
    // Mode "w" empties the existing file at once, so a failure further on can leave it incomplete;
    // pass `atomically` when that matters. If the open fails, errno is the one fopen left.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(target.c_str(), "w"), std::fclose);
    if (!file) return false;
    int failure = 0;
    // The flush brings buffered write errors out here. Their errno is saved at once because fclose
    // may overwrite it, and EIO stands in when none was set.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0)
        failure = errno ? errno : EIO;
    // release() takes the file from the pointer, so it is closed once and the result can be
    // checked. An earlier failure keeps its own code.
    if (std::fclose(file.release()) != 0 && failure == 0) failure = errno ? errno : EIO;
    if (failure != 0) {
        errno = failure;
        return false;
    }
    return true;
}
