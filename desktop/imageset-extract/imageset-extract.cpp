// imageset-extract: copies the icon setting of every window entry in the
// window manager's window-attributes defaults file into a new property list,
// saved to the one file named on the command line or printed on standard output.
//
// A saved file replaces the old one only once complete (a fresh file beside
// it, renamed into place), so a failed save leaves the old file whole.
#include <proplist.h>
#include <stdstreams.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: %s [OPTIONS] [FILE]\n"
    "Retrieves program icon configuration and output to FILE or to stdout\n"
    "\n"
    "  --help\tdisplay this help and exit\n"
    "  --version\toutput version information and exit\n";

// The defaults file, or nothing when neither root variable is set.
bool defaults_path(std::string& path) {
    std::string root;
    if (const char* user_root = std::getenv("VORNSTEP_USER_ROOT")) {
        root = std::string(user_root) + "/";
    } else if (const char* home = std::getenv("HOME")) {
        root = std::string(home) + "/Vornstep/";
    } else {
        return false;
    }
    path = root + "Defaults" + "/" + "VDWindowAttributes";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    stdstreams::hold_standard_descriptors();
    const std::string program = argc > 0 && argv[0] ? argv[0] : "imageset-extract";
    stdstreams::check_output_at_exit(program.c_str(), 1);
    // "-h" and "--help" are answered below with this program's own help text.
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    for (std::string_view arg : args) {
        if (arg == "-h" || arg == "--help") {
            std::printf(kUsage, program.c_str());
            return 0;
        }
        if (arg == "--version") {
            std::printf("imageset-extract (Vindrel) 0.1\n");
            return 0;
        }
    }

    std::string path;
    if (!defaults_path(path)) {
        std::printf("%s:could not get HOME environment variable!\n", program.c_str());
        return 1;
    }

    proplist_t attributes = PLGetProplistWithPath(path);
    if (!PLIsDictionary(attributes)) {
        std::printf("%s:could not load Vindrel configuration file \"%s\".\n", program.c_str(), path.c_str());
        return 1;
    }

    proplist_t icons = PLMakeDictionaryFromEntries({});
    proplist_t keys = PLGetAllDictionaryKeys(attributes);
    proplist_t icon_key = PLMakeString("Icon");
    for (std::size_t i = 0; i < PLGetNumberOfElements(keys); ++i) {
        proplist_t window = PLGetArrayElement(keys, i);
        if (!PLIsString(window)) continue;
        proplist_t settings = PLGetDictionaryEntry(attributes, window);
        if (!PLIsDictionary(settings)) continue;
        proplist_t icon = PLGetDictionaryEntry(settings, icon_key);
        if (!icon) continue;
        PLInsertDictionaryEntry(icons, window, PLMakeDictionaryFromEntries({{icon_key, icon}}));
    }

    if (args.size() == 1) {
        PLSetFilename(icons, PLMakeString(args[0]));
        if (!PLSave(icons, true)) {
            std::fprintf(stderr, "%s:could not save icon settings to \"%s\": %s\n", program.c_str(),
                         std::string(args[0]).c_str(), std::strerror(errno));
            return 1;
        }
    } else {
        const std::string text = PLGetDescriptionIndent(icons, 0) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    return 0;
}
