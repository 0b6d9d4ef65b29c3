// The picture a windowed launcher shows in its first-start window
// (--splash): read and checked when the build is planned, and turned into
// the rows the launcher draws as they are, so that the launcher decodes no
// PNG and needs no library for it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The largest picture the window shows: it must fit a small screen whole.
const int SPLASH_MAX_WIDTH = 800;
const int SPLASH_MAX_HEIGHT = 600;

struct SplashPicture {
    uint32_t width = 0, height = 0; // 0 x 0: none
    // Rows bottom-up, four bytes B, G, R, 0 per pixel, laid over white.
    std::vector<unsigned char> pixels;
};

/*! read_splash() : reads the PNG file given as --splash into *out.
 *  @return false with *problem set (naming the file, the rule and what to
 *  do instead) when it cannot be read, is no PNG the packer decodes, or is
 *  larger than SPLASH_MAX_WIDTH x SPLASH_MAX_HEIGHT. */
bool read_splash(const std::filesystem::path &file, SplashPicture *out, std::string *problem);
