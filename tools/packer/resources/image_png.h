// PNG reading and writing for the icon code (zlib does the compression).
#pragma once
#include "resources/image_raster.h"

#include <string>
#include <vector>

/*! png_has_signature() : @return true when bytes start with the PNG signature. */
bool png_has_signature(const unsigned char *bytes, size_t size);

/*! decode_png() : decodes a non-interlaced PNG of any standard colour type
 *  (grey, RGB, palette, grey with alpha, RGBA) into *out. @return false with
 *  *error set when the file is damaged or uses a form that is not supported. */
bool decode_png(const unsigned char *bytes, size_t size, Raster *out, std::string *error);

/*! encode_png() : @return an 8-bit RGBA PNG of picture. The same picture always
 *  gives the same bytes: no time stamp or other ancillary chunk is written. */
std::vector<unsigned char> encode_png(const Raster &picture);
