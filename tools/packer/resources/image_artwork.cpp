// The project's own icon artwork, a cube of three pale faces on a rounded
// blue tile, kept as a PNG (resources/default_artwork.png) and compiled in,
// so that every host gives the same pixels: drawn with floating point, the
// edges would follow the host's mathematics library and compiler.
#include "resources/image_artwork.h"

#include <cassert>
#include <string>

#include "default_artwork.h"
#include "resources/image_png.h"

Raster default_artwork()
{
    Raster out;
    std::string error;
    bool decoded = decode_png(DEFAULT_ARTWORK_PNG, sizeof DEFAULT_ARTWORK_PNG, &out, &error);
    assert(decoded); // the file is part of the build
    (void)decoded;
    return out;
}
