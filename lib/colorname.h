// Lookup of X11 colour names for ppm_parsecolor.
#pragma once

#include <string_view>

struct pm_colorname {
    std::string_view name;  // lower case, no spaces
    unsigned char r, g, b;
};

// The entry for a normalised name, or nullptr.
const pm_colorname* pm_find_colorname(std::string_view normalised);
