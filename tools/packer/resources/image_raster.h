// A picture in memory, the common currency of the icon code.
#pragma once
#include <vector>

// Rows top-down, four bytes per pixel in the order R, G, B, A; colour is not
// premultiplied by alpha.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};
