// C names for the C source the bitmap writers produce: the identifier made
// from an image file's name, and the names such an identifier cannot take
// when it stands alone.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace cname {

// A C identifier made from the file's base name (after the last "/") up to
// its first ".": every character other than a letter, a digit or "_"
// becomes "_", and a leading digit gets a "_" before it. Standard input
// ("-"), and a name that leaves nothing, give "noname".
inline std::string from_file_name(std::string_view arg) {
    // The test is on the whole argument, before any path is stripped, so only a bare "-" counts as
    // standard input. A path such as "./-" goes on through the steps below, where its base name
    // "-" turns into "_". cbitmap::run passes "-" to its `head` callback when the command line
    // names no file, so a missing argument and an explicit "-" look the same to anything called
    // from there.
    if (arg == "-") return "noname";
    // Without a slash rfind returns npos, and npos + 1 wraps to 0 in unsigned arithmetic, so the
    // whole argument is kept and no separate case is needed. With "a/b.pbm" the slash is at 1 and
    // the view starts at 2, giving "b.pbm". For "dir/" the start is 4, equal to the length, which
    // substr accepts and answers with an empty view; the start can never lie beyond the length,
    // where substr would throw.
    std::string_view base = arg.substr(arg.rfind('/') + 1);
    // This has to follow the removal of the directories: cutting "v1.2/cat.pbm" at its first dot
    // before that would leave "v1" instead of "cat". The search is for the first dot, not the
    // last, so "cat.v2.pbm" also gives "cat". When there is no dot, find returns npos and substr
    // clamps that count to the length, which leaves the name whole.
    base = base.substr(0, base.find('.'));
    // An empty argument, a path ending in a slash, and a name that begins with a dot, such as
    // ".pbm", all arrive here with nothing left. The return must stay ahead of the next statement,
    // which reads base[0]: indexing an empty string_view is undefined behaviour.
    if (base.empty()) return "noname";
    // A C identifier cannot begin with a digit. The underscore is put in front and the digit
    // itself is kept by the loop, so "3d.pbm" becomes "_3d" and not "_d". This is the one case
    // where the result is longer than the base, by a single character. A file called "_3d.pbm"
    // gives the same identifier, so different files can share a name.
    std::string name = base[0] >= '0' && base[0] <= '9' ? "_" : "";
    // The loop works on bytes, not on characters as a reader sees them. A letter that takes two
    // bytes in UTF-8 therefore turns into two underscores. Each byte of the base adds exactly one
    // character to the name, and runs are not merged: "a--b" gives "a__b".
    for (char c : base) {
        // The ranges are spelled out instead of calling isalnum, so the answer does not change
        // with the locale. Bytes of 0x80 and above fail every range whether plain char is signed
        // (they are negative, below '0') or unsigned (they are above 'z'). With isalnum a negative
        // char would first need a cast to unsigned char, as passing it directly is undefined. The
        // underscore is accepted here too, though the result would be the same if it were replaced
        // by itself.
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        // For "my-pic 2.pbm" the base is "my-pic 2"; the hyphen and the space are replaced and the
        // name comes out as "my_pic_2". The mapping loses information, since "a-b" and "a_b" both
        // give "a_b". Code that puts several bitmaps into one C source cannot rely on these names
        // being distinct.
        name += word ? c : '_';
    }
    // At this point the name is never empty, starts with a letter or an underscore, and holds only
    // ASCII letters, digits and underscores. It may still be a word C has taken: "int.pbm" gives
    // "int" and "time.pbm" gives "time". Nothing here looks at the tables below, so a caller that
    // uses the result by itself as an identifier has to ask reserved() about it.
    return name;
}

namespace detail {

// The keywords of C (C89 to C11), sorted.
// The two tables stay packed as written.
// clang-format off
inline constexpr std::array<std::string_view, 44> kKeywords = {
    "_Alignas", "_Alignof", "_Atomic", "_Bool", "_Complex", "_Generic", "_Imaginary", "_Noreturn",
    "_Static_assert", "_Thread_local", "auto", "break", "case", "char", "const", "continue", "default", "do",
    "double", "else", "enum", "extern", "float", "for", "goto", "if", "inline", "int", "long", "register",
    "restrict", "return", "short", "signed", "sizeof", "static", "struct", "switch", "typedef", "union",
    "unsigned", "void", "volatile", "while",};

// The identifiers the C standard library (C89 to C17) declares in its
// headers: functions, objects, types, enumeration constants and macros,
// sorted; and main.
inline constexpr std::array<std::string_view, 1044> kLibrary = {
    "ATOMIC_BOOL_LOCK_FREE", "ATOMIC_CHAR16_T_LOCK_FREE", "ATOMIC_CHAR32_T_LOCK_FREE",
    "ATOMIC_CHAR_LOCK_FREE", "ATOMIC_FLAG_INIT", "ATOMIC_INT_LOCK_FREE", "ATOMIC_LLONG_LOCK_FREE",
    "ATOMIC_LONG_LOCK_FREE", "ATOMIC_POINTER_LOCK_FREE", "ATOMIC_SHORT_LOCK_FREE", "ATOMIC_VAR_INIT",
    "ATOMIC_WCHAR_T_LOCK_FREE", "BUFSIZ", "CHAR_BIT", "CHAR_MAX", "CHAR_MIN", "CLOCKS_PER_SEC", "CMPLX",
    "CMPLXF", "CMPLXL", "DBL_DECIMAL_DIG", "DBL_DIG", "DBL_EPSILON", "DBL_HAS_SUBNORM", "DBL_MANT_DIG",
    "DBL_MAX", "DBL_MAX_10_EXP", "DBL_MAX_EXP", "DBL_MIN", "DBL_MIN_10_EXP", "DBL_MIN_EXP", "DBL_TRUE_MIN",
    "DECIMAL_DIG", "EDOM", "EILSEQ", "EOF", "ERANGE", "EXIT_FAILURE", "EXIT_SUCCESS", "FE_ALL_EXCEPT",
    "FE_DFL_ENV", "FE_DIVBYZERO", "FE_DOWNWARD", "FE_INEXACT", "FE_INVALID", "FE_OVERFLOW", "FE_TONEAREST",
    "FE_TOWARDZERO", "FE_UNDERFLOW", "FE_UPWARD", "FILE", "FILENAME_MAX", "FLT_DECIMAL_DIG", "FLT_DIG",
    "FLT_EPSILON", "FLT_EVAL_METHOD", "FLT_HAS_SUBNORM", "FLT_MANT_DIG", "FLT_MAX", "FLT_MAX_10_EXP",
    "FLT_MAX_EXP", "FLT_MIN", "FLT_MIN_10_EXP", "FLT_MIN_EXP", "FLT_RADIX", "FLT_ROUNDS", "FLT_TRUE_MIN",
    "FOPEN_MAX", "FP_FAST_FMA", "FP_FAST_FMAF", "FP_FAST_FMAL", "FP_ILOGB0", "FP_ILOGBNAN", "FP_INFINITE",
    "FP_NAN", "FP_NORMAL", "FP_SUBNORMAL", "FP_ZERO", "HUGE_VAL", "HUGE_VALF", "HUGE_VALL", "I", "INFINITY",
    "INT16_C", "INT16_MAX", "INT16_MIN", "INT32_C", "INT32_MAX", "INT32_MIN", "INT64_C", "INT64_MAX",
    "INT64_MIN", "INT8_C", "INT8_MAX", "INT8_MIN", "INTMAX_C", "INTMAX_MAX", "INTMAX_MIN", "INTPTR_MAX",
    "INTPTR_MIN", "INT_FAST16_MAX", "INT_FAST16_MIN", "INT_FAST32_MAX", "INT_FAST32_MIN", "INT_FAST64_MAX",
    "INT_FAST64_MIN", "INT_FAST8_MAX", "INT_FAST8_MIN", "INT_LEAST16_MAX", "INT_LEAST16_MIN",
    "INT_LEAST32_MAX", "INT_LEAST32_MIN", "INT_LEAST64_MAX", "INT_LEAST64_MIN", "INT_LEAST8_MAX",
    "INT_LEAST8_MIN", "INT_MAX", "INT_MIN", "LC_ALL", "LC_COLLATE", "LC_CTYPE", "LC_MONETARY", "LC_NUMERIC",
    "LC_TIME", "LDBL_DECIMAL_DIG", "LDBL_DIG", "LDBL_EPSILON", "LDBL_HAS_SUBNORM", "LDBL_MANT_DIG",
    "LDBL_MAX", "LDBL_MAX_10_EXP", "LDBL_MAX_EXP", "LDBL_MIN", "LDBL_MIN_10_EXP", "LDBL_MIN_EXP",
    "LDBL_TRUE_MIN", "LLONG_MAX", "LLONG_MIN", "LONG_MAX", "LONG_MIN", "L_tmpnam", "MATH_ERREXCEPT",
    "MATH_ERRNO", "MB_CUR_MAX", "MB_LEN_MAX", "NAN", "NULL", "ONCE_FLAG_INIT", "PRIX16", "PRIX32", "PRIX64",
    "PRIX8", "PRIXFAST16", "PRIXFAST32", "PRIXFAST64", "PRIXFAST8", "PRIXLEAST16", "PRIXLEAST32",
    "PRIXLEAST64", "PRIXLEAST8", "PRIXMAX", "PRIXPTR", "PRId16", "PRId32", "PRId64", "PRId8", "PRIdFAST16",
    "PRIdFAST32", "PRIdFAST64", "PRIdFAST8", "PRIdLEAST16", "PRIdLEAST32", "PRIdLEAST64", "PRIdLEAST8",
    "PRIdMAX", "PRIdPTR", "PRIi16", "PRIi32", "PRIi64", "PRIi8", "PRIiFAST16", "PRIiFAST32", "PRIiFAST64",
    "PRIiFAST8", "PRIiLEAST16", "PRIiLEAST32", "PRIiLEAST64", "PRIiLEAST8", "PRIiMAX", "PRIiPTR", "PRIo16",
    "PRIo32", "PRIo64", "PRIo8", "PRIoFAST16", "PRIoFAST32", "PRIoFAST64", "PRIoFAST8", "PRIoLEAST16",
    "PRIoLEAST32", "PRIoLEAST64", "PRIoLEAST8", "PRIoMAX", "PRIoPTR", "PRIu16", "PRIu32", "PRIu64", "PRIu8",
    "PRIuFAST16", "PRIuFAST32", "PRIuFAST64", "PRIuFAST8", "PRIuLEAST16", "PRIuLEAST32", "PRIuLEAST64",
    "PRIuLEAST8", "PRIuMAX", "PRIuPTR", "PRIx16", "PRIx32", "PRIx64", "PRIx8", "PRIxFAST16", "PRIxFAST32",
    "PRIxFAST64", "PRIxFAST8", "PRIxLEAST16", "PRIxLEAST32", "PRIxLEAST64", "PRIxLEAST8", "PRIxMAX",
    "PRIxPTR", "PTRDIFF_MAX", "PTRDIFF_MIN", "RAND_MAX", "SCHAR_MAX", "SCHAR_MIN", "SCNd16", "SCNd32",
    "SCNd64", "SCNd8", "SCNdFAST16", "SCNdFAST32", "SCNdFAST64", "SCNdFAST8", "SCNdLEAST16", "SCNdLEAST32",
    "SCNdLEAST64", "SCNdLEAST8", "SCNdMAX", "SCNdPTR", "SCNi16", "SCNi32", "SCNi64", "SCNi8", "SCNiFAST16",
    "SCNiFAST32", "SCNiFAST64", "SCNiFAST8", "SCNiLEAST16", "SCNiLEAST32", "SCNiLEAST64", "SCNiLEAST8",
    "SCNiMAX", "SCNiPTR", "SCNo16", "SCNo32", "SCNo64", "SCNo8", "SCNoFAST16", "SCNoFAST32", "SCNoFAST64",
    "SCNoFAST8", "SCNoLEAST16", "SCNoLEAST32", "SCNoLEAST64", "SCNoLEAST8", "SCNoMAX", "SCNoPTR", "SCNu16",
    "SCNu32", "SCNu64", "SCNu8", "SCNuFAST16", "SCNuFAST32", "SCNuFAST64", "SCNuFAST8", "SCNuLEAST16",
    "SCNuLEAST32", "SCNuLEAST64", "SCNuLEAST8", "SCNuMAX", "SCNuPTR", "SCNx16", "SCNx32", "SCNx64", "SCNx8",
    "SCNxFAST16", "SCNxFAST32", "SCNxFAST64", "SCNxFAST8", "SCNxLEAST16", "SCNxLEAST32", "SCNxLEAST64",
    "SCNxLEAST8", "SCNxMAX", "SCNxPTR", "SEEK_CUR", "SEEK_END", "SEEK_SET", "SHRT_MAX", "SHRT_MIN",
    "SIGABRT", "SIGFPE", "SIGILL", "SIGINT", "SIGSEGV", "SIGTERM", "SIG_ATOMIC_MAX", "SIG_ATOMIC_MIN",
    "SIG_DFL", "SIG_ERR", "SIG_IGN", "SIZE_MAX", "TIME_UTC", "TMP_MAX", "TSS_DTOR_ITERATIONS", "UCHAR_MAX",
    "UINT16_C", "UINT16_MAX", "UINT32_C", "UINT32_MAX", "UINT64_C", "UINT64_MAX", "UINT8_C", "UINT8_MAX",
    "UINTMAX_C", "UINTMAX_MAX", "UINTPTR_MAX", "UINT_FAST16_MAX", "UINT_FAST32_MAX", "UINT_FAST64_MAX",
    "UINT_FAST8_MAX", "UINT_LEAST16_MAX", "UINT_LEAST32_MAX", "UINT_LEAST64_MAX", "UINT_LEAST8_MAX",
    "UINT_MAX", "ULLONG_MAX", "ULONG_MAX", "USHRT_MAX", "WCHAR_MAX", "WCHAR_MIN", "WEOF", "WINT_MAX",
    "WINT_MIN", "_Complex_I", "_Exit", "_IOFBF", "_IOLBF", "_IONBF", "_Imaginary_I", "abort", "abs", "acos",
    "acosf", "acosh", "acoshf", "acoshl", "acosl", "alignas", "aligned_alloc", "alignof", "and", "and_eq",
    "asctime", "asin", "asinf", "asinh", "asinhf", "asinhl", "asinl", "assert", "at_quick_exit", "atan",
    "atan2", "atan2f", "atan2l", "atanf", "atanh", "atanhf", "atanhl", "atanl", "atexit", "atof", "atoi",
    "atol", "atoll", "atomic_bool", "atomic_char", "atomic_char16_t", "atomic_char32_t",
    "atomic_compare_exchange_strong", "atomic_compare_exchange_strong_explicit",
    "atomic_compare_exchange_weak", "atomic_compare_exchange_weak_explicit", "atomic_exchange",
    "atomic_exchange_explicit", "atomic_fetch_add", "atomic_fetch_add_explicit", "atomic_fetch_and",
    "atomic_fetch_and_explicit", "atomic_fetch_or", "atomic_fetch_or_explicit", "atomic_fetch_sub",
    "atomic_fetch_sub_explicit", "atomic_fetch_xor", "atomic_fetch_xor_explicit", "atomic_flag",
    "atomic_flag_clear", "atomic_flag_clear_explicit", "atomic_flag_test_and_set",
    "atomic_flag_test_and_set_explicit", "atomic_init", "atomic_int", "atomic_int_fast16_t",
    "atomic_int_fast32_t", "atomic_int_fast64_t", "atomic_int_fast8_t", "atomic_int_least16_t",
    "atomic_int_least32_t", "atomic_int_least64_t", "atomic_int_least8_t", "atomic_intmax_t",
    "atomic_intptr_t", "atomic_is_lock_free", "atomic_llong", "atomic_load", "atomic_load_explicit",
    "atomic_long", "atomic_ptrdiff_t", "atomic_schar", "atomic_short", "atomic_signal_fence",
    "atomic_size_t", "atomic_store", "atomic_store_explicit", "atomic_thread_fence", "atomic_uchar",
    "atomic_uint", "atomic_uint_fast16_t", "atomic_uint_fast32_t", "atomic_uint_fast64_t",
    "atomic_uint_fast8_t", "atomic_uint_least16_t", "atomic_uint_least32_t", "atomic_uint_least64_t",
    "atomic_uint_least8_t", "atomic_uintmax_t", "atomic_uintptr_t", "atomic_ullong", "atomic_ulong",
    "atomic_ushort", "atomic_wchar_t", "bitand", "bitor", "bool", "bsearch", "btowc", "c16rtomb", "c32rtomb",
    "cabs", "cabsf", "cabsl", "cacos", "cacosf", "cacosh", "cacoshf", "cacoshl", "cacosl", "call_once",
    "calloc", "carg", "cargf", "cargl", "casin", "casinf", "casinh", "casinhf", "casinhl", "casinl", "catan",
    "catanf", "catanh", "catanhf", "catanhl", "catanl", "cbrt", "cbrtf", "cbrtl", "ccos", "ccosf", "ccosh",
    "ccoshf", "ccoshl", "ccosl", "ceil", "ceilf", "ceill", "cexp", "cexpf", "cexpl", "char16_t", "char32_t",
    "cimag", "cimagf", "cimagl", "clearerr", "clock", "clock_t", "clog", "clogf", "clogl", "cnd_broadcast",
    "cnd_destroy", "cnd_init", "cnd_signal", "cnd_t", "cnd_timedwait", "cnd_wait", "compl", "complex",
    "conj", "conjf", "conjl", "copysign", "copysignf", "copysignl", "cos", "cosf", "cosh", "coshf", "coshl",
    "cosl", "cpow", "cpowf", "cpowl", "cproj", "cprojf", "cprojl", "creal", "crealf", "creall", "csin",
    "csinf", "csinh", "csinhf", "csinhl", "csinl", "csqrt", "csqrtf", "csqrtl", "ctan", "ctanf", "ctanh",
    "ctanhf", "ctanhl", "ctanl", "ctime", "difftime", "div", "div_t", "double_t", "erf", "erfc", "erfcf",
    "erfcl", "erff", "erfl", "errno", "exit", "exp", "exp2", "exp2f", "exp2l", "expf", "expl", "expm1",
    "expm1f", "expm1l", "fabs", "fabsf", "fabsl", "false", "fclose", "fdim", "fdimf", "fdiml",
    "feclearexcept", "fegetenv", "fegetexceptflag", "fegetround", "feholdexcept", "fenv_t", "feof",
    "feraiseexcept", "ferror", "fesetenv", "fesetexceptflag", "fesetround", "fetestexcept", "feupdateenv",
    "fexcept_t", "fflush", "fgetc", "fgetpos", "fgets", "fgetwc", "fgetws", "float_t", "floor", "floorf",
    "floorl", "fma", "fmaf", "fmal", "fmax", "fmaxf", "fmaxl", "fmin", "fminf", "fminl", "fmod", "fmodf",
    "fmodl", "fopen", "fpclassify", "fpos_t", "fprintf", "fputc", "fputs", "fputwc", "fputws", "fread",
    "free", "freopen", "frexp", "frexpf", "frexpl", "fscanf", "fseek", "fsetpos", "ftell", "fwide",
    "fwprintf", "fwrite", "fwscanf", "getc", "getchar", "getenv", "gets", "getwc", "getwchar", "gmtime",
    "hypot", "hypotf", "hypotl", "ilogb", "ilogbf", "ilogbl", "imaginary", "imaxabs", "imaxdiv", "imaxdiv_t",
    "int16_t", "int32_t", "int64_t", "int8_t", "int_fast16_t", "int_fast32_t", "int_fast64_t", "int_fast8_t",
    "int_least16_t", "int_least32_t", "int_least64_t", "int_least8_t", "intmax_t", "intptr_t", "isalnum",
    "isalpha", "isblank", "iscntrl", "isdigit", "isfinite", "isgraph", "isgreater", "isgreaterequal",
    "isinf", "isless", "islessequal", "islessgreater", "islower", "isnan", "isnormal", "isprint", "ispunct",
    "isspace", "isunordered", "isupper", "iswalnum", "iswalpha", "iswblank", "iswcntrl", "iswctype",
    "iswdigit", "iswgraph", "iswlower", "iswprint", "iswpunct", "iswspace", "iswupper", "iswxdigit",
    "isxdigit", "jmp_buf", "kill_dependency", "labs", "ldexp", "ldexpf", "ldexpl", "ldiv", "ldiv_t",
    "lgamma", "lgammaf", "lgammal", "llabs", "lldiv", "lldiv_t", "llrint", "llrintf", "llrintl", "llround",
    "llroundf", "llroundl", "localeconv", "localtime", "log", "log10", "log10f", "log10l", "log1p", "log1pf",
    "log1pl", "log2", "log2f", "log2l", "logb", "logbf", "logbl", "logf", "logl", "longjmp", "lrint",
    "lrintf", "lrintl", "lround", "lroundf", "lroundl", "main", "malloc", "math_errhandling", "max_align_t",
    "mblen", "mbrlen", "mbrtoc16", "mbrtoc32", "mbrtowc", "mbsinit", "mbsrtowcs", "mbstate_t", "mbstowcs",
    "mbtowc", "memchr", "memcmp", "memcpy", "memmove", "memory_order", "memory_order_acq_rel",
    "memory_order_acquire", "memory_order_consume", "memory_order_relaxed", "memory_order_release",
    "memory_order_seq_cst", "memset", "mktime", "modf", "modff", "modfl", "mtx_destroy", "mtx_init",
    "mtx_lock", "mtx_plain", "mtx_recursive", "mtx_t", "mtx_timed", "mtx_timedlock", "mtx_trylock",
    "mtx_unlock", "nan", "nanf", "nanl", "nearbyint", "nearbyintf", "nearbyintl", "nextafter", "nextafterf",
    "nextafterl", "nexttoward", "nexttowardf", "nexttowardl", "noreturn", "not", "not_eq", "offsetof",
    "once_flag", "or", "or_eq", "perror", "pow", "powf", "powl", "printf", "ptrdiff_t", "putc", "putchar",
    "puts", "putwc", "putwchar", "qsort", "quick_exit", "raise", "rand", "realloc", "remainder",
    "remainderf", "remainderl", "remove", "remquo", "remquof", "remquol", "rename", "rewind", "rint",
    "rintf", "rintl", "round", "roundf", "roundl", "scalbln", "scalblnf", "scalblnl", "scalbn", "scalbnf",
    "scalbnl", "scanf", "setbuf", "setjmp", "setlocale", "setvbuf", "sig_atomic_t", "signal", "signbit",
    "sin", "sinf", "sinh", "sinhf", "sinhl", "sinl", "size_t", "snprintf", "sprintf", "sqrt", "sqrtf",
    "sqrtl", "srand", "sscanf", "static_assert", "stderr", "stdin", "stdout", "strcat", "strchr", "strcmp",
    "strcoll", "strcpy", "strcspn", "strerror", "strftime", "strlen", "strncat", "strncmp", "strncpy",
    "strpbrk", "strrchr", "strspn", "strstr", "strtod", "strtof", "strtoimax", "strtok", "strtol", "strtold",
    "strtoll", "strtoul", "strtoull", "strtoumax", "strxfrm", "swprintf", "swscanf", "system", "tan", "tanf",
    "tanh", "tanhf", "tanhl", "tanl", "tgamma", "tgammaf", "tgammal", "thrd_busy", "thrd_create",
    "thrd_current", "thrd_detach", "thrd_equal", "thrd_error", "thrd_exit", "thrd_join", "thrd_nomem",
    "thrd_sleep", "thrd_start_t", "thrd_success", "thrd_t", "thrd_timedout", "thrd_yield", "thread_local",
    "time", "time_t", "timespec_get", "tmpfile", "tmpnam", "tolower", "toupper", "towctrans", "towlower",
    "towupper", "true", "trunc", "truncf", "truncl", "tss_create", "tss_delete", "tss_dtor_t", "tss_get",
    "tss_set", "tss_t", "uint16_t", "uint32_t", "uint64_t", "uint8_t", "uint_fast16_t", "uint_fast32_t",
    "uint_fast64_t", "uint_fast8_t", "uint_least16_t", "uint_least32_t", "uint_least64_t", "uint_least8_t",
    "uintmax_t", "uintptr_t", "ungetc", "ungetwc", "va_arg", "va_copy", "va_end", "va_list", "va_start",
    "vfprintf", "vfscanf", "vfwprintf", "vfwscanf", "vprintf", "vscanf", "vsnprintf", "vsprintf", "vsscanf",
    "vswprintf", "vswscanf", "vwprintf", "vwscanf", "wchar_t", "wcrtomb", "wcscat", "wcschr", "wcscmp",
    "wcscoll", "wcscpy", "wcscspn", "wcsftime", "wcslen", "wcsncat", "wcsncmp", "wcsncpy", "wcspbrk",
    "wcsrchr", "wcsrtombs", "wcsspn", "wcsstr", "wcstod", "wcstof", "wcstoimax", "wcstok", "wcstol",
    "wcstold", "wcstoll", "wcstombs", "wcstoul", "wcstoull", "wcstoumax", "wcsxfrm", "wctob", "wctomb",
    "wctrans", "wctrans_t", "wctype", "wctype_t", "wint_t", "wmemchr", "wmemcmp", "wmemcpy", "wmemmove",
    "wmemset", "wprintf", "wscanf", "xor", "xor_eq",};
// clang-format on

static_assert(std::is_sorted(kKeywords.begin(), kKeywords.end()));
// reserved() looks names up with binary_search, which can miss entries if the table is out of
// order; these checks turn a misplaced entry into a build error. The order is by byte value, so
// capitals come before "_" and "_" before small letters: "WINT_MIN", "_Complex_I", "abort". A
// case-insensitive sort would be rejected. The array size must change with the entries: too many
// do not compile, and too few leave empty strings at the end, which sort before everything and
// fail here. Equal neighbours do pass.
static_assert(std::is_sorted(kLibrary.begin(), kLibrary.end()));

}  // namespace detail

// Whether an identifier of one's own, standing alone at file scope, cannot
// be `name`: a C keyword, `main`, or an identifier of the C standard
// library, which a source including the header would collide with.
inline bool reserved(std::string_view name) {
    // The match is exact and case-sensitive over the whole name: "int" is found, "Int" and "int_"
    // are not, and an empty name is in neither table. One hit is enough, and the larger table is
    // searched only when the keywords have no match; "main" is found there. Each search halves its
    // table, so a name costs about 6 steps among the 44 keywords and about 11 among the 1044
    // library names. Names from outside standard C, such as the POSIX function "read", give false.
    // The function only answers; choosing another name is left to the caller.
    return std::binary_search(detail::kKeywords.begin(), detail::kKeywords.end(), name) ||
           std::binary_search(detail::kLibrary.begin(), detail::kLibrary.end(), name);
}

}  // namespace cname
