// glyphtable-tool: saves the VGA text-mode font to a file (-w), or loads a font
// file back into the card (-r) to repair a console font spoilt by a graphics
// program.
//
// A saved font replaces an existing file only once complete (a fresh file
// beside it, renamed into place), so a failed save leaves the old file whole.
#include "vga.h"

#include <replacefile.h>
#include <stdstreams.h>
#include <toolhelp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr std::string_view kHelp =
    "Restore corrupted textmode font.\n"
    "Syntax: glyphtable-tool option filename\n"
    "\t-r filename\tRestore VGA font from file.\n"
    "\t-w filename\tWrite current VGA font to file.\n";

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void say(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Every exit after vga_init goes through here: back to text mode first.
int leave(int status) {
    return vga_setmode(vga_mode_text) == 0 ? status : 1;
}

int fail_system() {
    std::perror("glyphtable-tool");
    return leave(1);
}

int fail_corrupted() {
    say("glyphtable-tool: input file corrupted.\n");
    return leave(1);
}

int restore(const char* name, bool extended, std::vector<unsigned char>& font) {
    // O_NONBLOCK: a FIFO without writer must not hang the console in
    // graphics mode; its size of 0 marks it corrupted below.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail_system();
    FilePtr f(::fdopen(fd, "rb"));
    if (!f) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return fail_system();
    }
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0) return fail_system();
    if (st.st_size != 8192 && st.st_size != 32768 && st.st_size != 65536) return fail_corrupted();
    const auto size = static_cast<std::size_t>(st.st_size);
    if (extended) vga_ext_set(vga_ext_font_size, static_cast<int>(size));
    font.assign(size, 0);
    if (std::fread(font.data(), 1, size, f.get()) != size)
        return std::ferror(f.get()) ? fail_system() : fail_corrupted();
    f.reset();
    vga_puttextfont(font);
    return leave(0);
}

int save(const char* name, bool extended, std::vector<unsigned char>& font) {
    if (extended) vga_ext_set(vga_ext_font_size, static_cast<int>(font.size()));
    vga_gettextfont(font);
    const auto saved = replacefile::replace_file(
        name, std::string_view(reinterpret_cast<const char*>(font.data()), font.size()));
    if (!saved) {
        errno = saved.error;
        return fail_system();
    }
    return leave(0);
}

}  // namespace

int main(int argc, char** argv) {
    stdstreams::hold_standard_descriptors();
    stdstreams::check_output_at_exit("glyphtable-tool", 1);
    answer_help(argc, argv);

    if (argc <= 1) {
        say(kHelp);
        return 0;
    }
    const std::string_view option = argv[1];
    if (option.empty() || option[0] != '-') {
        say("Must specify -r or -w.\n");
        return 1;
    }
    if (option.size() < 2 || (option[1] != 'r' && option[1] != 'w')) {
        say("Invalid option. Must specify -r or -w.\n");
        return 1;
    }
    if (argc != 3) {
        say("Must specify filename.\n");
        return 1;
    }
    const bool restoring = option[1] == 'r';

    vga_disabledriverreport();
    vga_setchipset(vga_chipset_vga);
    if (vga_init() != 0) return 1;

    bool extended = false;
    int size = vga_default_font_size;
    const auto info = vga_getmodeinfo(vga_mode_text);
    if (info && (info->flags & vga_flag_have_ext_set)) {
        const int offered = vga_ext_set(vga_ext_available, 0);
        if (offered != -1 && (offered & vga_ext_font_size_bit)) {
            extended = true;
            size = vga_ext_set(vga_ext_font_size, 0);
        }
    }

    std::vector<unsigned char> font;
    try {
        if (size <= 0) throw std::bad_alloc();
        font.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        say("glyphtable-tool: out of memory.\n");
        return leave(1);
    }

    vga_setmode(vga_mode_640x350x16);
    return restoring ? restore(argv[2], extended, font) : save(argv[2], extended, font);
}
