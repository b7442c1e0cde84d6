// libFuzzer target: the property-list text parser, the writer's round trip,
// and the walk that imageset-extract makes over a window-attributes file.
#include <proplist.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const proplist_t pl = PLParseDescription(text, &error);
    if (!pl) {
        if (error.rfind("line ", 0) != 0) __builtin_trap();  // every refusal says where
        return 0;
    }
    // Every text written parses back to an equal object.
    for (const std::string& written : {PLGetDescription(pl), PLGetDescriptionIndent(pl, 0)}) {
        const proplist_t again = PLParseDescription(written);
        if (!again || !PLIsEqual(pl, again)) __builtin_trap();
    }
    // The icon extraction of imageset-extract.
    const proplist_t icons = PLMakeDictionaryFromEntries({});
    const proplist_t keys = PLGetAllDictionaryKeys(pl);
    const proplist_t icon_key = PLMakeString("Icon");
    for (std::size_t i = 0; i < PLGetNumberOfElements(keys); ++i) {
        const proplist_t window = PLGetArrayElement(keys, i);
        if (!window) __builtin_trap();
        const proplist_t settings = PLGetDictionaryEntry(pl, window);
        if (!settings) __builtin_trap();  // every key finds its own entry
        if (!PLIsString(window) || !PLIsDictionary(settings)) continue;
        const proplist_t icon = PLGetDictionaryEntry(settings, icon_key);
        if (icon) PLInsertDictionaryEntry(icons, window, PLMakeDictionaryFromEntries({{icon_key, icon}}));
    }
    const proplist_t out = PLParseDescription(PLGetDescriptionIndent(icons, 0));
    if (!out || !PLIsEqual(out, icons)) __builtin_trap();
    return 0;
}
