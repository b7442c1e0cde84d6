"""Property-list text files: the window manager's window-attributes defaults
file read by imageset-extract through the property-list parser.

A file that is not one well-formed dictionary is refused ("could not load
... configuration file", status 1); a dictionary is read, whatever its
entries hold. Nesting is limited to 200 levels."""
from .common import Case, THIRTY_DIGITS, rand, truncations

FORMAT = "proplist"

VALID = (b"{\n"
         b"    xterm = { Icon = \"xterm.tiff\"; NoTitleBar = No; };\n"
         b"    \"*\" = { Icon = defaultAppIcon.tiff; };\n"
         b"    Editor = { Shortcut = 3; };\n"
         b"    Viewer.Viewer = { Icon = (a, b, <0102 0304>); };\n"
         b"    /* a comment */ Clock = { Icon = <deadbeef>; }; // another\n"
         b"}\n")


def nest(depth, leaf=b"x"):
    return b"{a = " * depth + leaf + b"; }" * depth


def cases():
    out = [Case("valid", VALID, "ok", "positive control: icons of several kinds")]
    out += truncations("cut", VALID.rstrip(), "dictionary")
    out += [
        Case("open-only", b"{", "fail", "an opening brace only"),
        Case("empty-dict", b"{}", "ok", "an empty dictionary"),
        Case("not-a-dict", b"(a, b, c)", "fail", "an array at the top"),
        Case("string-top", b"just-a-string", "fail", "a string at the top"),
        Case("data-top", b"<00>", "fail", "data at the top"),
        Case("two-objects", b"{} {}", "fail", "two dictionaries"),
        Case("trailing-garbage", VALID + b"garbage ;;; }", "fail", "trailing garbage"),
        Case("trailing-comment", VALID + b"// the end\n/* really */\n", "ok", "comments after the dictionary"),
        Case("nested-200", b"{k = " + nest(199) + b";}", "ok", "nesting of 200 levels, the limit"),
        Case("nested-201", b"{k = " + nest(201) + b";}", "fail", "nesting of 202 levels"),
        Case("nested-100000", b"{k = " + b"(" * 100000 + b")" * 100000 + b";}", "fail",
             "100000 nested arrays"),
        Case("nested-dict-100000", nest(100000), "fail", "100000 nested dictionaries"),
        Case("nested-open", b"(" * (1 << 20), "fail", "1 MB of opening parentheses"),
        Case("unterminated-comment", b"{ a = { Icon = x; }; /* no end", "fail", "an unterminated comment"),
        Case("unterminated-string", b"{ a = { Icon = \"x; }; }", "fail", "an unterminated quoted string"),
        Case("unterminated-data", b"{ a = { Icon = <00ff", "fail", "unterminated data"),
        Case("odd-data", b"{ a = { Icon = <0ff>; }; }", "fail", "data with an odd number of hex digits"),
        Case("bad-data", b"{ a = { Icon = <0g>; }; }", "fail", "data with a bad digit"),
        Case("escape-at-end", b"{ a = { Icon = \"x\\", "fail", "a backslash at the end of the text"),
        Case("escape-U-short", b"{ a = { Icon = \"\\U12\"; }; }", "fail", "\\U with two hex digits"),
        Case("escape-U-at-end", b"{ a = { Icon = \"\\U1", "fail", "\\U at the end of the text"),
        Case("escapes", b"{ a = { Icon = \"\\n\\t\\r\\a\\b\\f\\v\\0\\377\\UFFFF\\U0000\\q\"; }; }", "ok",
             "every escape, octal at its limits"),
        Case("missing-equals", b"{ a { Icon = x; }; }", "fail", "an entry without '='"),
        Case("missing-semicolon", b"{ a = { Icon = x; } b = { Icon = y; }; }", "fail",
             "entries without ';' between them"),
        Case("last-semicolon-missing", b"{ a = { Icon = x }; b = { Icon = y } }", "ok",
             "the last ';' left out in each dictionary"),
        Case("double-semicolon", b"{ a = x;; }", "fail", "two ';' in a row"),
        Case("array-trailing-comma", b"{ a = { Icon = (x, y,); }; }", "ok", "an array with a trailing comma"),
        Case("array-double-comma", b"{ a = { Icon = (x,, y); }; }", "fail", "an array with ',,'"),
        Case("array-leading-comma", b"{ a = { Icon = (, x); }; }", "fail", "an array beginning with ','"),
        Case("non-string-keys", b"{ (a) = { Icon = x; }; <00> = { Icon = y; }; {k=v;} = { Icon = z; }; s = {Icon=w;}; }",
             "ok", "keys that are arrays, data and dictionaries (skipped)"),
        Case("value-not-dict", b"{ a = \"a string\"; b = (Icon, x); c = <49636f6e>; }", "ok",
             "window entries that are not dictionaries"),
        Case("duplicate-keys", b"{ a = { Icon = x; }; a = { Icon = y; }; a = { Name = z; }; }", "ok",
             "one key given three times"),
        Case("icon-key-variants", b"{ a = { icon = x; }; b = { \"Icon\" = y; }; c = { Icon = \"\"; }; }", "ok",
             "icon keys in lower case, quoted, and an empty icon"),
        Case("numbers", b"{ -1 = { Icon = +1; }; 0 = { Icon = 2147483647; }; " + THIRTY_DIGITS + b" = { Icon = " +
             THIRTY_DIGITS + b"; }; }", "ok", "numbers as keys and icons (they are strings)"),
        Case("nul-in-text", b"{ a = { Icon = x\x00; }; }", "fail", "a NUL byte between tokens"),
        Case("nul-in-string", b"{ a = { Icon = \"x\x00y\"; }; }", "ok", "a NUL byte inside a quoted string"),
        Case("high-bytes", b"{ a = { Icon = \"\xc3\xa9\xff\x80\"; }; }", "ok", "bytes above 127 in a string"),
        Case("bare-high-byte", b"{ \xff = x; }", "fail", "a byte above 127 outside quotes"),
        Case("crlf", VALID.replace(b"\n", b"\r\n"), "ok", "CR LF line ends"),
        Case("string-1mb", b"{ a = { Icon = \"" + b"s" * (1 << 20) + b"\"; }; }", "ok", "a 1 MB icon name"),
        Case("comment-1mb", b"/*" + b"c" * (1 << 20) + b"*/ {}", "ok", "a 1 MB comment"),
        Case("line-comment-1mb", b"//" + b"c" * (1 << 20) + b"\n{}", "ok", "a 1 MB line comment"),
        Case("data-1mb", b"{ a = { Icon = <" + b"0f" * (1 << 19) + b">; }; }", "ok", "1 MB of data digits"),
        Case("many-windows", b"{" + b"".join(b"w%d = { Icon = i%d; };" % (i, i) for i in range(20000)) + b"}", "ok",
             "20000 window entries"),
        Case("dictionary-quadratic", b"{" + b"".join(b"w%d={Icon=i;};" % i for i in range(100000)) + b"}", "ok",
             "100000 window entries in 1.6 MB: each used to be compared with every earlier key"),
        Case("dictionary-quadratic-array-keys", b"{" + b"".join(b"(k%d)=v;" % i for i in range(100000)) + b"}",
             "ok", "100000 entries with array keys"),
        Case("many-keys-one-window", b"{ w = {" + b"".join(b"k%d = v;" % i for i in range(20000)) +
             b" Icon = last; }; }", "ok", "one window with 20000 attributes"),
        Case("many-duplicates", b"{" + b"w = { Icon = x; };" * 20000 + b"}", "ok", "one key repeated 20000 times"),
        Case("wide-array", b"{ w = { Icon = (" + b"x, " * 100000 + b"); }; }", "ok", "an icon array of 100000 items"),
        Case("random", rand(4096, 41), "fail", "random bytes"),
        Case("random-in-dict", b"{ a = " + rand(2000, 42) + b"; }", "fail", "a dictionary holding random bytes"),
        Case("tokens-only", b"{{{{((((<<<<\"\"\"\";;;;====}}}}))))>>>>", "fail", "a jumble of the format's tokens"),
    ]
    return out
