// inputdev-switch: lists the X server's input devices (-l), or makes the
// extension device of the given name (letter case ignored) the core pointer,
// with its first two axes as x and y.
#include <stdstreams.h>
#include <toolhelp.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage = "usage : %s (-l | <device name>)\n";

// Set by the error handler when the server answers a request with an error.
bool g_x_error = false;

int note_x_error(Display*, XErrorEvent*) {
    g_x_error = true;
    return 0;
}

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ExtensionListFreer {
    void operator()(char** list) const { XFreeExtensionList(list); }
};
struct DeviceCloser {
    Display* display;
    void operator()(XDevice* device) const { XCloseDevice(display, device); }
};
struct DeviceListFreer {
    void operator()(XDeviceInfo* list) const { XFreeDeviceList(list); }
};

// Equal length and equal bytes once ASCII upper-case letters are lowered.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

const char* use_label(int use) {
    switch (use) {
        case IsXPointer: return "XPointer]\n";
        case IsXKeyboard: return "XKeyboard]\n";
        case IsXExtensionDevice: return "XExtensionDevice]\n";
        case IsXExtensionKeyboard: return "XExtensionKeyboard]\n";
        case IsXExtensionPointer: return "XExtensionPointer]\n";
        default: return "invalid value]\n";
    }
}

bool has_input_extension(Display* display) {
    int count = 0;
    std::unique_ptr<char*, ExtensionListFreer> names(XListExtensions(display, &count));
    if (!names || count <= 0) return false;
    for (char* name : std::span(names.get(), static_cast<std::size_t>(count)))
        if (name && std::string_view(name) == "XInputExtension") return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Held before the display is opened: with standard output closed, the X
    // connection would otherwise become descriptor 1 and take the listing.
    stdstreams::hold_standard_descriptors();
    const std::string program = argc > 0 && argv[0] ? argv[0] : "inputdev-switch";
    stdstreams::check_output_at_exit(program.c_str(), 1);
    answer_help(argc, argv);

    if (argc != 2) {
        std::fprintf(stderr, kUsage, program.c_str());
        return 1;
    }
    const std::string_view wanted = argv[1];
    const bool listing = wanted == "-l";

    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::printf("unable to connect to X Server try to set the DISPLAY variable\n");
        return 1;
    }
    XSetErrorHandler(note_x_error);

    if (!has_input_extension(display.get())) {
        std::fprintf(stderr, "No XInput extension available\n");
        return 1;
    }

    int count = 0;
    std::unique_ptr<XDeviceInfo, DeviceListFreer> devices(XListInputDevices(display.get(), &count));
    std::span<XDeviceInfo> list;
    if (devices && count > 0) list = std::span(devices.get(), static_cast<std::size_t>(count));

    for (const XDeviceInfo& device : list) {
        if (listing) {
            std::printf("\"%s\"\t[%s", device.name ? device.name : "<noname>", use_label(device.use));
            continue;
        }
        if (!device.name || !same_name(device.name, wanted)) continue;
        if (device.use != IsXExtensionDevice && device.use != IsXExtensionPointer) continue;

        g_x_error = false;
        std::unique_ptr<XDevice, DeviceCloser> opened(XOpenDevice(display.get(), device.id),
                                                      DeviceCloser{display.get()});
        if (!opened || g_x_error) {
            std::fprintf(stderr, "error opening device\n");
            return 1;
        }
        int status = XChangePointerDevice(display.get(), opened.get(), 0, 1);
        XSync(display.get(), False);
        if (g_x_error || status != Success) {
            std::fprintf(stderr, "the X server refused to make \"%s\" the core pointer\n", device.name);
            return 1;
        }
        return 0;
    }

    if (listing) return 0;  // the exit check reports a listing that was not written
    std::fprintf(stderr, "Extended device %s not found\n", argv[1]);
    return 1;
}
