// One font as the user interface asks for it, free of any window toolkit:
// the window turns it into its own font object.
#pragma once

#include <string>

struct FontDescription {
    // The face the style table names ("Arial"), as the table spells it.
    std::string face;
    // The installed family to draw with ("Liberation Sans"): the face's
    // counterpart on this system, or fontconfig's best match for it.
    std::string family;
    // Character height in pixels.
    int pixelSize = 0;
    // 100 (thin) to 900 (black); 0 is the system's default weight.
    int weight = 0;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;

    friend bool operator==(const FontDescription&, const FontDescription&) = default;
};
