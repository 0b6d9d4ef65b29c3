// The project's own icon artwork, used when the application brings none.
#pragma once
#include "resources/image_raster.h"

/*! default_artwork() : @return the emblem at 256 x 256 pixels with
 *  anti-aliased edges on a transparent background; always the same pixels. */
Raster default_artwork();
