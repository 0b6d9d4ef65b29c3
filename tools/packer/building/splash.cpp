#include "building/splash.h"

#include "common/files.h"
#include "common/messages.h"
#include "common/text.h"
#include "resources/image_png.h"

// Transparent parts take the window's white: the launcher draws the rows
// as they are, with no blending of its own.
static unsigned char over_white(unsigned char colour, unsigned char alpha)
{
    return static_cast<unsigned char>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

bool read_splash(const std::filesystem::path &file, SplashPicture *out, std::string *problem)
{
    std::vector<unsigned char> bytes;
    std::string error;
    if (!read_whole_file(file, &bytes, &error)) {
        *problem = "--splash " + quoted(file) + " cannot be read: " + error;
        return false;
    }
    Raster picture;
    if (!png_has_signature(bytes.data(), bytes.size())) {
        *problem = "--splash " + quoted(file) + " is not a PNG file: give the picture as PNG";
        return false;
    }
    if (!decode_png(bytes.data(), bytes.size(), &picture, &error)) {
        *problem = "--splash " + quoted(file) + " cannot be decoded (" + error +
                   "): save it again as a plain, non-interlaced PNG";
        return false;
    }
    if (picture.width > SPLASH_MAX_WIDTH || picture.height > SPLASH_MAX_HEIGHT) {
        *problem = "--splash " + quoted(file) + " is " + std::to_string(picture.width) + " x " +
                   std::to_string(picture.height) + " pixels, more than the " +
                   std::to_string(SPLASH_MAX_WIDTH) + " x " + std::to_string(SPLASH_MAX_HEIGHT) +
                   " the first-start window shows: scale it down";
        return false;
    }
    out->width = uint32_t(picture.width);
    out->height = uint32_t(picture.height);
    out->pixels.assign(size_t(picture.width) * size_t(picture.height) * 4, 0);
    for (int y = 0; y < picture.height; y++) {
        const unsigned char *from = &picture.rgba[size_t(y) * size_t(picture.width) * 4];
        unsigned char *to = &out->pixels[size_t(picture.height - 1 - y) * size_t(picture.width) * 4];
        for (int x = 0; x < picture.width; x++, from += 4, to += 4) {
            to[0] = over_white(from[2], from[3]);
            to[1] = over_white(from[1], from[3]);
            to[2] = over_white(from[0], from[3]);
        }
    }
    return true;
}
