// Tests of the property-list parser, writer and saving.
#include "proplist.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Shared by the parsing, round-trip and saving tests, so an entry added or reordered here also
// changes the count and key order that WindowAttributesFile expects. It mixes both comment styles,
// quoted and bare words, a last entry without its semicolon before the closing brace, and data
// with a space between hex groups.
const char* const kWindowAttributes = R"(// window attributes, edited by hand
{
    /* the default for every window */
    "*" = {
        Icon = "defaultAppIcon.tiff";
        NoTitleBar = No;
    };
    xterm = { Icon = "/usr/share/icons/xterm.xpm"; SharedAppIcon = Yes; };
    XTerm.xterm = {
        Icon = xterm-64.tiff;   // unquoted, with a dot and a dash
        Workspace = ("Main", "Edit, and more"); /* array */
        Shortcut = 0x3;
    };
    "Emacs.emacs" = {
        NoHideOthers = Yes
    };
    Logo = { Icon = <89504e47 0d0a1a0a>; };
}
)";

TEST(PropListParse, WindowAttributesFile) {
    std::string error;
    proplist_t pl = PLParseDescription(kWindowAttributes, &error);
    ASSERT_TRUE(pl) << error;
    ASSERT_TRUE(PLIsDictionary(pl));
    EXPECT_EQ(PLGetNumberOfElements(pl), 5u);

    proplist_t keys = PLGetAllDictionaryKeys(pl);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < PLGetNumberOfElements(keys); ++i)
        names.push_back(PLGetString(PLGetArrayElement(keys, i)));
    EXPECT_EQ(names, (std::vector<std::string>{"*", "xterm", "XTerm.xterm", "Emacs.emacs", "Logo"}));
    // With five keys, index 5 is the first one past the end.
    EXPECT_FALSE(PLGetArrayElement(keys, 5));

    proplist_t icon = PLMakeString("Icon");
    // Each call does two lookups. When the window is absent, the inner lookup gives null and the
    // outer one is asked about a null dictionary, so it must give null as well.
    auto icon_of = [&](const char* window) {
        return PLGetDictionaryEntry(PLGetDictionaryEntry(pl, PLMakeString(window)), icon);
    };
    EXPECT_EQ(PLGetString(icon_of("*")), "defaultAppIcon.tiff");
    EXPECT_EQ(PLGetString(icon_of("xterm")), "/usr/share/icons/xterm.xpm");
    EXPECT_EQ(PLGetString(icon_of("XTerm.xterm")), "xterm-64.tiff");
    // Here the window exists but has no Icon, while "nosuch" below fails one step earlier, at the
    // window itself.
    EXPECT_FALSE(icon_of("Emacs.emacs"));
    EXPECT_FALSE(icon_of("nosuch"));
    ASSERT_TRUE(PLIsData(icon_of("Logo")));
    // Sixteen hex digits make eight bytes, and the space in the middle adds none; 50, 4e and 47
    // are the letters P, N and G.
    EXPECT_EQ(std::get<PLData>(icon_of("Logo")->value).bytes,
              (std::vector<unsigned char>{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}));

    proplist_t ws = PLGetDictionaryEntry(PLGetDictionaryEntry(pl, PLMakeString("XTerm.xterm")),
                                         PLMakeString("Workspace"));
    ASSERT_TRUE(PLIsArray(ws));
    // The comma inside the quotes belongs to the text and does not start a third element.
    EXPECT_EQ(PLGetString(PLGetArrayElement(ws, 1)), "Edit, and more");
}

// An octal escape takes at most three digits: \0102 is \010, a backspace, followed by a plain 2,
// and \101 is 65, the letter A. \U00e9 becomes the two UTF-8 bytes c3 a9. A bare word may hold
// single slashes but ends where // starts a comment.
TEST(PropListParse, StringsAndEscapes) {
    struct Case {
        const char* text;
        std::string value;
    } cases[] = {
        {R"("a\"b\\c")", "a\"b\\c"},
        {R"("tab\there\nnl")", "tab\there\nnl"},
        {R"("\101\0102")", "A\b2"},
        {R"("\U00e9")", "\xc3\xa9"},
        {R"("")", ""},
        {"plain/path.with-chars:$+_", "plain/path.with-chars:$+_"},
        {"a//comment\n", "a"},
        {"  /* c */ word /* d */", "word"},
    };
    for (const auto& c : cases) {
        std::string error;
        proplist_t pl = PLParseDescription(c.text, &error);
        ASSERT_TRUE(pl) << c.text << ": " << error;
        EXPECT_EQ(PLGetString(pl), c.value) << c.text;
    }
}

TEST(PropListParse, SyntaxErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"{ a = b; ", "line 1: unterminated dictionary"},
        {"{\n a = b\n c = d; }", "line 3: expected ';' after dictionary entry"},
        {"{ a b; }", "line 1: expected '=' after dictionary key"},
        {"\"open", "line 1: unterminated string"},
        {"\n/* never closed", "line 2: unterminated comment"},
        {"<abc>", "line 1: odd number of hex digits in data"},
        {"<12zz>", "line 1: bad character in data"},
        {"(a, b", "line 1: unterminated array"},
        {"(a b)", "line 1: expected ',' or ')' in array"},
        {"a b", "line 1: unexpected text after the property list"},
        {"", "line 1: unexpected end of text"},
        {"{ * = x; }", "line 1: unexpected character '*'"},
        {"\"\\U12\"", "line 1: bad \\U escape"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(PLParseDescription(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// The text is also an unterminated array, so the expected message shows that the depth limit stops
// the parser before it reaches the end. Without a limit, a parser that recurses per level could
// exhaust the stack. Fifty levels must still be accepted.
TEST(PropListParse, DeepNestingIsRefusedNotFatal) {
    std::string deep(100000, '(');
    std::string error;
    EXPECT_FALSE(PLParseDescription(deep, &error));
    EXPECT_EQ(error, "line 1: nested too deeply");
    std::string ok = std::string(50, '(') + "x" + std::string(50, ')');
    EXPECT_TRUE(PLParseDescription(ok));
}

TEST(PropListParse, DuplicateKeyKeepsPositionTakesLastValue) {
    proplist_t pl = PLParseDescription("{ a = 1; b = 2; a = 3; }");
    ASSERT_TRUE(pl);
    EXPECT_EQ(PLGetDescription(pl), "{ a = 3; b = 2; }");
}

TEST(PropListDescribe, IndentedForm) {
    proplist_t pl = PLMakeDictionaryFromEntries({
        {PLMakeString("*"), PLMakeDictionaryFromEntries({{PLMakeString("Icon"), PLMakeString("a b.tiff")}})},
        {PLMakeString("xterm"), PLMakeArrayFromElements({PLMakeString("x"), PLMakeString("")})},
        {PLMakeString("empty"), PLMakeDictionaryFromEntries({})},
        {PLMakeString("data"), PLMakeData({1, 2, 3, 4, 255})},
    });
    // A bare word is used where it reads back unchanged; the star, the space and the empty string
    // force quotes. An array of plain strings stays on one line, an empty dictionary is just
    // braces, and data is split after every four bytes.
    EXPECT_EQ(PLGetDescriptionIndent(pl, 0),
              "{\n"
              "    \"*\" = {\n"
              "        Icon = \"a b.tiff\";\n"
              "    };\n"
              "    xterm = (x, \"\");\n"
              "    empty = {};\n"
              "    data = <01020304 ff>;\n"
              "}");
    // The opening brace gets no indentation, as the caller has already begun that line. At level 1
    // the entry is indented by 8 spaces and the closing brace by 4.
    EXPECT_EQ(
        PLGetDescriptionIndent(PLMakeDictionaryFromEntries({{PLMakeString("k"), PLMakeString("v")}}), 1),
        "{\n        k = v;\n    }");
    EXPECT_EQ(PLGetDescription(PLMakeDictionaryFromEntries({})), "{}");
    // Bytes outside printable ASCII come out as three octal digits: 0xff is 255, or 377 in octal.
    EXPECT_EQ(PLGetDescription(PLMakeString("with \"quote\"\x01\xff")), "\"with \\\"quote\\\"\\001\\377\"");
    // Without quotes this would read back as a followed by a comment.
    EXPECT_EQ(PLGetDescription(PLMakeString("a//b")), "\"a//b\"");
}

TEST(PropListDescribe, RoundTrips) {
    // The byte string needs its explicit length because it starts with a NUL, which would
    // otherwise end it at once. The 14 also takes in the literal's own terminating NUL, so the
    // count must follow any change to the literal.
    std::vector<proplist_t> samples = {
        PLParseDescription(kWindowAttributes),
        PLMakeString(std::string("\0\x01\x7f\x80\xff \"\\\n\t\r//", 14)),
        PLMakeArrayFromElements({PLMakeArrayFromElements({}), PLMakeDictionaryFromEntries({}),
                                 PLMakeArrayFromElements({PLMakeString("/*x*/"), PLMakeData({})})}),
        PLMakeDictionaryFromEntries(
            {{PLMakeData({7}), PLMakeString("data key")},
             {PLMakeArrayFromElements({PLMakeString("k")}), PLMakeString("array key")}}),
    };
    for (const auto& pl : samples) {
        ASSERT_TRUE(pl);
        // Indentation is only white space between tokens, so the starting level must not affect
        // the value read back.
        for (unsigned level : {0u, 2u}) {
            std::string text = PLGetDescriptionIndent(pl, level);
            std::string error;
            proplist_t back = PLParseDescription(text, &error);
            ASSERT_TRUE(back) << text << "\n" << error;
            EXPECT_TRUE(PLIsEqual(pl, back)) << text;
        }
        EXPECT_TRUE(PLIsEqual(pl, PLParseDescription(PLGetDescription(pl))));
    }
}

TEST(PropListOps, LookupsOnWrongKinds) {
    proplist_t s = PLMakeString("x");
    EXPECT_EQ(PLGetNumberOfElements(s), 0u);
    EXPECT_EQ(PLGetNumberOfElements(nullptr), 0u);
    EXPECT_FALSE(PLGetAllDictionaryKeys(s));
    EXPECT_FALSE(PLGetDictionaryEntry(s, s));
    EXPECT_FALSE(PLGetArrayElement(s, 0));
    EXPECT_FALSE(PLInsertDictionaryEntry(s, s, s));
    EXPECT_FALSE(PLIsString(nullptr));
    proplist_t d = PLMakeDictionaryFromEntries({});
    EXPECT_FALSE(PLInsertDictionaryEntry(d, nullptr, s));
    // The refused insertion must not leave a partial entry behind.
    EXPECT_EQ(PLGetNumberOfElements(d), 0u);
    EXPECT_TRUE(PLInsertDictionaryEntry(d, s, s));
    // This compares pointers: a different key object with equal text finds the very object that
    // was stored, not a copy.
    EXPECT_EQ(PLGetDictionaryEntry(d, PLMakeString("x")), s);
}

// Lookups go through a hash of the key's value, so keys that compare equal must also hash equally,
// whatever their kind and however deeply nested.
TEST(PropListOps, KeysOfEveryKindAreFoundByValue) {
    proplist_t d =
        PLParseDescription("{ a = 1; <00ff> = 2; (x, (y)) = 3; { p = q; r = (s); } = 4; \"\" = 5; }");
    ASSERT_TRUE(PLIsDictionary(d));
    EXPECT_EQ(PLGetString(PLGetDictionaryEntry(d, PLMakeString("a"))), "1");
    EXPECT_EQ(PLGetString(PLGetDictionaryEntry(d, PLMakeData({0x00, 0xff}))), "2");
    EXPECT_EQ(PLGetString(PLGetDictionaryEntry(d, PLParseDescription("(x, (y))"))), "3");
    // Unlike dictionary entries, array elements count in order.
    EXPECT_FALSE(PLGetDictionaryEntry(d, PLParseDescription("((y), x)")));
    // Dictionaries as keys are equal whatever the order of their entries.
    EXPECT_EQ(PLGetString(PLGetDictionaryEntry(d, PLParseDescription("{ r = (s); p = q; }"))), "4");
    EXPECT_EQ(PLGetString(PLGetDictionaryEntry(d, PLMakeString(""))), "5");
    EXPECT_FALSE(PLGetDictionaryEntry(d, PLMakeString("b")));
    // An array holding only a is a different key from the string a.
    EXPECT_FALSE(PLGetDictionaryEntry(d, PLMakeArrayFromElements({PLMakeString("a")})));
}

TEST(PropListParse, LargeDictionariesTakeLinearTime) {
    // Each entry used to be compared with every earlier key: a defaults file
    // of a few MB held the reader for minutes.
    std::string text = "{";
    for (int i = 0; i < 50000; ++i) {
        text += 'w';
        text += std::to_string(i);
        text += " = { Icon = i; };";
    }
    // The two (k) keys are separate objects with equal values, so they share one entry: 50000 plus
    // 1 gives the count below, and the later y wins.
    text += "(k) = x; (k) = y; }";
    proplist_t d = PLParseDescription(text);
    ASSERT_TRUE(PLIsDictionary(d));
    EXPECT_EQ(PLGetNumberOfElements(d), 50001u);
    proplist_t keys = PLGetAllDictionaryKeys(d);
    // Nothing here measures time; a return to scanning would show only as a very slow run, as
    // inserting 50000 keys that way takes about 1.25 billion comparisons.
    for (std::size_t i = 0; i < PLGetNumberOfElements(keys); ++i)
        ASSERT_TRUE(PLGetDictionaryEntry(d, PLGetArrayElement(keys, i)));
    EXPECT_EQ(PLGetString(PLGetDictionaryEntry(d, PLParseDescription("(k)"))), "y");
    EXPECT_TRUE(PLIsEqual(d, PLParseDescription(PLGetDescription(d))));
}

TEST(PropListFiles, SaveAndLoad) {
    pmtest::TempDir dir;
    proplist_t pl = PLParseDescription(kWindowAttributes);
    ASSERT_TRUE(pl);
    // An object parsed from text has no file name until one is set.
    EXPECT_FALSE(PLSave(pl, false));  // no file name yet
    for (bool atomically : {false, true}) {
        std::string path = dir.file(atomically ? "atomic" : "plain");
        ASSERT_TRUE(PLSetFilename(pl, PLMakeString(path)));
        ASSERT_TRUE(PLSave(pl, atomically));
        EXPECT_EQ(pmtest::read_file(path), PLGetDescriptionIndent(pl, 0) + "\n");
        proplist_t back = PLGetProplistWithPath(path);
        ASSERT_TRUE(back);
        EXPECT_TRUE(PLIsEqual(pl, back));
        EXPECT_EQ(PLGetFilename(back), path);
    }
    // Two files, one per mode, means the atomic save left no temporary file behind. This count
    // must come before the file "bad" is written to the same directory below.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

    std::string error;
    EXPECT_FALSE(PLGetProplistWithPath(dir.file("missing"), &error));
    EXPECT_EQ(error, "cannot open file");
    // The same error string carries both file and syntax failures; here the value after the equals
    // sign is missing.
    EXPECT_FALSE(PLGetProplistWithPath(dir.write("bad", "{ a = ; }"), &error));
    EXPECT_EQ(error, "line 1: unexpected character ';'");

    // With the directory absent, neither the target nor a temporary file beside it can be created,
    // so both modes must fail.
    PLSetFilename(pl, PLMakeString(dir.file("no/such/dir/file")));
    EXPECT_FALSE(PLSave(pl, false));
    EXPECT_FALSE(PLSave(pl, true));
    // On Linux this device opens normally but refuses every write as if the disk were full, so the
    // failure appears only once data is written or flushed. Only the plain mode is tried, since an
    // atomic save would work through a new file in /dev and a rename over the device.
    if (std::filesystem::exists("/dev/full")) {
        PLSetFilename(pl, PLMakeString("/dev/full"));
        EXPECT_FALSE(PLSave(pl, false));
    }
}

}  // namespace
