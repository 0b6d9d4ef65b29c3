// The launcher's icons: ten sizes made from the packaged application's artwork.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

// One RT_ICON image: a PNG at 256 pixels, a 32-bit DIB with its AND mask below.
struct IconImage {
    int size = 0;
    std::vector<unsigned char> data;
};

/*! make_icon_images() : the ten icon images, largest (256) first, made from
 *  source: a .ico (the best of its images for each size) or a PNG of at least
 *  256 x 256 pixels; an empty source gives the project's own artwork. The
 *  same source always gives the same bytes. @return false with *error set
 *  when the source cannot be read or used. */
bool make_icon_images(const std::filesystem::path &source, std::vector<IconImage> *images,
                      std::string *error);

/*! ico_file() : @return the images as an .ico file, in their order. */
std::vector<unsigned char> ico_file(const std::vector<IconImage> &images);
