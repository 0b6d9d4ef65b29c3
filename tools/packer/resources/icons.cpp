// The launcher's icons: reading the application's artwork (.ico or PNG),
// scaling it to each size and encoding the images the way the icon group
// carries them.
#include "resources/icons.h"

#include "common/bytes.h"
#include "common/files.h"
#include "common/text.h"
#include "resources/image_artwork.h"
#include "resources/image_png.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

static const int ICON_SIZES[] = {256, 128, 96, 64, 48, 40, 32, 24, 20, 16};
static const int PNG_ICON_SIZE = 256;
static const int MAX_DIB_SIDE = 4096;

// One picture of a source .ico, with the colour depth it was stored in.
struct SourceImage {
    Raster picture;
    int bits = 0;
};

static bool set_error(std::string *error, const std::string &message)
{
    *error = message;
    return false;
}

/*! decode_dib() : decodes an icon's DIB (BITMAPINFOHEADER with doubled height,
 *  colour rows bottom-up, then the AND mask) of 1, 4, 8, 24 or 32 bits per
 *  pixel. A 32-bit image whose alpha is zero throughout takes its
 *  transparency from the mask. @return false with *error set when damaged. */
static bool decode_dib(const unsigned char *p, size_t size, SourceImage *out, std::string *error)
{
    if (size < 40 || read_u32(p) < 40 || read_u32(p) > size)
        return set_error(error, "icon image has no valid bitmap header");
    int32_t width = int32_t(read_u32(p + 4)), doubled = int32_t(read_u32(p + 8));
    int bits = int(read_u16(p + 14));
    uint32_t compression = read_u32(p + 16), colours_used = read_u32(p + 32);
    if (width <= 0 || width > MAX_DIB_SIDE || doubled <= 0 || doubled > 2 * MAX_DIB_SIDE || doubled % 2 != 0)
        return set_error(error, "icon image has an invalid size");
    if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
        return set_error(error, "icon image uses an unsupported bitmap format (" + std::to_string(bits) +
                                    " bits per pixel, compression " + std::to_string(compression) + ")");
    int height = doubled / 2;
    size_t palette_size = bits <= 8 ? (colours_used ? colours_used : 1u << bits) : 0;
    if (palette_size > 256)
        return set_error(error, "icon image has an invalid palette");
    size_t colour_stride = (size_t(width) * bits + 31) / 32 * 4;
    size_t mask_stride = (size_t(width) + 31) / 32 * 4;
    size_t colour_offset = read_u32(p) + palette_size * 4;
    size_t mask_offset = colour_offset + colour_stride * height;
    // A 32-bit image carries its transparency in alpha; some writers drop the mask.
    bool has_mask = size >= mask_offset + mask_stride * height;
    if (size < mask_offset || (bits < 32 && !has_mask))
        return set_error(error, "icon image is truncated");
    const unsigned char *palette = p + read_u32(p);
    const unsigned char *colour_rows = p + colour_offset;
    const unsigned char *mask_rows = p + mask_offset;

    Raster &picture = out->picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.assign(size_t(width) * height * 4, 0);
    bool any_alpha = false;
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = colour_rows + size_t(height - 1 - y) * colour_stride;
        unsigned char *px = &picture.rgba[size_t(y) * width * 4];
        for (int x = 0; x < width; ++x, px += 4) {
            const unsigned char *bgr;
            if (bits <= 8) {
                size_t bit = size_t(x) * bits;
                unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= palette_size)
                    return set_error(error, "icon image uses a colour that its palette does not hold");
                bgr = palette + index * 4;
            } else {
                bgr = row + size_t(x) * (bits / 8);
            }
            px[0] = bgr[2];
            px[1] = bgr[1];
            px[2] = bgr[0];
            px[3] = bits == 32 ? bgr[3] : 0;
            any_alpha = any_alpha || px[3] != 0;
        }
    }
    if (!any_alpha) {
        for (int y = 0; y < height; ++y) {
            const unsigned char *mask = has_mask ? mask_rows + size_t(height - 1 - y) * mask_stride : nullptr;
            for (int x = 0; x < width; ++x) {
                bool clear = mask && (mask[x / 8] >> (7 - x % 8) & 1);
                picture.rgba[(size_t(y) * width + x) * 4 + 3] = clear ? 0 : 255;
            }
        }
    }
    out->bits = bits;
    return true;
}

/*! decode_ico() : every image of an .ico file, PNG or DIB. @return false with
 *  *error set when the file or one of its images is damaged. */
static bool decode_ico(const std::vector<unsigned char> &file, std::vector<SourceImage> *images,
                       std::string *error)
{
    const unsigned char *p = file.data();
    size_t count = read_u16(p + 4);
    if (count == 0)
        return set_error(error, "the .ico file holds no image");
    if (file.size() < 6 + 16 * count)
        return set_error(error, "the .ico file is truncated");
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *entry = p + 6 + 16 * i;
        uint32_t bytes = read_u32(entry + 8), offset = read_u32(entry + 12);
        std::string where = "image " + std::to_string(i + 1) + " of the .ico file: ";
        if (offset > file.size() || bytes > file.size() - offset)
            return set_error(error, where + "lies outside the file");
        SourceImage image;
        std::string why;
        if (png_has_signature(p + offset, bytes)) {
            if (!decode_png(p + offset, bytes, &image.picture, &why))
                return set_error(error, where + why);
            image.bits = 32;
        } else if (!decode_dib(p + offset, bytes, &image, &why)) {
            return set_error(error, where + why);
        }
        images->push_back(std::move(image));
    }
    return true;
}

static int longer_side(const Raster &picture) { return std::max(picture.width, picture.height); }

/*! best_source() : the image to scale to size: one of that size if there is
 *  one, else the smallest larger one, else the largest; among equal sizes
 *  the deepest colour, then the first. */
static const Raster &best_source(const std::vector<SourceImage> &images, int size)
{
    auto rank = [size](const SourceImage &image) {
        int side = longer_side(image.picture);
        return std::make_tuple(side < size, std::abs(side - size), -image.bits);
    };
    const SourceImage *best = &images.front();
    for (const SourceImage &image : images)
        if (rank(image) < rank(*best))
            best = &image;
    return best->picture;
}

// The picture centred on a transparent square canvas of its longer side.
static Raster squared(Raster picture)
{
    int side = longer_side(picture);
    if (picture.width == side && picture.height == side)
        return picture;
    Raster out;
    out.width = out.height = side;
    out.rgba.assign(size_t(side) * side * 4, 0);
    int left = (side - picture.width) / 2, top = (side - picture.height) / 2;
    for (int y = 0; y < picture.height; ++y)
        memcpy(&out.rgba[((size_t(top) + y) * side + left) * 4], &picture.rgba[size_t(y) * picture.width * 4],
               size_t(picture.width) * 4);
    return out;
}

// The source pixels under one output pixel along one axis, with how much of
// each it covers.
struct Span {
    int first = 0;
    std::vector<uint64_t> weights;
};

/*! area_spans() : the spans of size output pixels over source pixels. Lengths
 *  are measured so that a source pixel is size long and an output pixel
 *  source long, which keeps every overlap a whole number. */
static std::vector<Span> area_spans(int source, int size)
{
    std::vector<Span> spans(size);
    for (int x = 0; x < size; ++x) {
        uint64_t begin = uint64_t(x) * source, end = begin + source;
        spans[x].first = int(begin / size);
        for (uint64_t i = begin / size; i * size < end; ++i) {
            uint64_t low = std::max(begin, i * size), high = std::min(end, (i + 1) * size);
            spans[x].weights.push_back(high - low);
        }
    }
    return spans;
}

/*! resample_area() : the square picture scaled to size x size, each output
 *  pixel the area-weighted mean of the source pixels it covers (a box filter
 *  that also serves for enlarging). Colour is weighted by alpha so that
 *  transparent pixels lend no colour to the edge. Integer arithmetic
 *  throughout: the result does not depend on the compiler or machine. */
static Raster resample_area(const Raster &square, int size)
{
    int source = square.width;
    std::vector<Span> spans = area_spans(source, size);
    Raster out;
    out.width = out.height = size;
    out.rgba.resize(size_t(size) * size * 4);
    // Per output pixel of a row: the weighted sum of alpha, then of colour times alpha.
    std::vector<uint64_t> row_sums(size_t(size) * 4);
    const uint64_t total = uint64_t(source) * source;
    for (int y = 0; y < size; ++y) {
        std::fill(row_sums.begin(), row_sums.end(), 0);
        const Span &rows = spans[y];
        for (size_t k = 0; k < rows.weights.size(); ++k) {
            const unsigned char *line = &square.rgba[(size_t(rows.first) + k) * source * 4];
            for (int x = 0; x < size; ++x) {
                uint64_t sum[4] = {0, 0, 0, 0};
                const Span &columns = spans[x];
                for (size_t j = 0; j < columns.weights.size(); ++j) {
                    const unsigned char *px = line + (size_t(columns.first) + j) * 4;
                    uint64_t covered = px[3] * columns.weights[j];
                    sum[0] += covered;
                    for (int c = 0; c < 3; ++c)
                        sum[c + 1] += px[c] * covered;
                }
                for (int c = 0; c < 4; ++c)
                    row_sums[size_t(x) * 4 + c] += sum[c] * rows.weights[k];
            }
        }
        for (int x = 0; x < size; ++x) {
            const uint64_t *s = &row_sums[size_t(x) * 4];
            unsigned char *px = &out.rgba[(size_t(y) * size + x) * 4];
            for (int c = 0; c < 3; ++c)
                px[c] = (unsigned char)(s[0] ? (s[c + 1] + s[0] / 2) / s[0] : 0);
            px[3] = (unsigned char)((s[0] + total / 2) / total);
        }
    }
    return out;
}

/*! encode_dib() : @return the square picture as an icon DIB: BITMAPINFOHEADER
 *  (height doubled, 32 bits per pixel), BGRA rows bottom-up, then the AND
 *  mask (set where the pixel is fully transparent) with rows padded to 32 bits. */
static std::vector<unsigned char> encode_dib(const Raster &picture)
{
    uint32_t side = uint32_t(picture.width);
    uint32_t mask_stride = (side + 31) / 32 * 4;
    uint32_t data_size = side * side * 4 + mask_stride * side;
    std::vector<unsigned char> out;
    out.reserve(40 + data_size);
    put_u32(&out, 40);
    put_u32(&out, side);
    put_u32(&out, side * 2);
    put_u16(&out, 1);
    put_u16(&out, 32);
    put_u32(&out, 0); // BI_RGB
    put_u32(&out, data_size);
    for (int i = 0; i < 4; ++i)
        put_u32(&out, 0); // resolution and palette: none
    for (uint32_t y = side; y-- > 0;) {
        const unsigned char *px = &picture.rgba[size_t(y) * side * 4];
        for (uint32_t x = 0; x < side; ++x, px += 4)
            out.insert(out.end(), {px[2], px[1], px[0], px[3]});
    }
    for (uint32_t y = side; y-- > 0;) {
        std::vector<unsigned char> row(mask_stride, 0);
        for (uint32_t x = 0; x < side; ++x)
            if (picture.rgba[(size_t(y) * side + x) * 4 + 3] == 0)
                row[x / 8] |= (unsigned char)(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

/*! read_source() : the pictures of the icon source file: every image of a
 *  .ico, or the one picture of a PNG. @return false with *error set when the
 *  file cannot be read, is neither, or is a PNG too small for the 256 icon. */
static bool read_source(const std::filesystem::path &source, std::vector<SourceImage> *images,
                        std::string *error)
{
    std::vector<unsigned char> file;
    std::string why;
    if (!read_whole_file(source, &file, &why))
        return set_error(error, "icon: " + why);
    std::string name = quoted(source);
    if (png_has_signature(file.data(), file.size())) {
        SourceImage image;
        if (!decode_png(file.data(), file.size(), &image.picture, &why))
            return set_error(error, "icon " + name + ": " + why);
        if (image.picture.width < PNG_ICON_SIZE || image.picture.height < PNG_ICON_SIZE)
            return set_error(error, "icon " + name + " is " + std::to_string(image.picture.width) + " x " +
                                        std::to_string(image.picture.height) +
                                        " pixels; a PNG icon must be at least 256 x 256");
        image.bits = 32;
        images->push_back(std::move(image));
        return true;
    }
    if (file.size() >= 6 && read_u16(&file[0]) == 0 && read_u16(&file[2]) == 1) {
        if (!decode_ico(file, images, &why))
            return set_error(error, "icon " + name + ": " + why);
        return true;
    }
    return set_error(error, "icon " + name + " is neither a PNG nor a .ico file");
}

bool make_icon_images(const std::filesystem::path &source, std::vector<IconImage> *images, std::string *error)
{
    std::vector<SourceImage> sources;
    if (source.empty()) {
        sources.push_back({default_artwork(), 32});
    } else if (!read_source(source, &sources, error)) {
        return false;
    }
    for (SourceImage &image : sources)
        image.picture = squared(std::move(image.picture));
    images->clear();
    for (int size : ICON_SIZES) {
        Raster picture = resample_area(best_source(sources, size), size);
        IconImage image;
        image.size = size;
        image.data = size == PNG_ICON_SIZE ? encode_png(picture) : encode_dib(picture);
        images->push_back(std::move(image));
    }
    return true;
}

std::vector<unsigned char> ico_file(const std::vector<IconImage> &images)
{
    std::vector<unsigned char> out;
    put_u16(&out, 0);
    put_u16(&out, 1); // an icon, not a cursor
    put_u16(&out, uint32_t(images.size()));
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (const IconImage &image : images) {
        // A byte holds sizes up to 255; 0 stands for 256.
        out.push_back((unsigned char)(image.size >= 256 ? 0 : image.size));
        out.push_back((unsigned char)(image.size >= 256 ? 0 : image.size));
        out.push_back(0); // colour count: none, the images have no palette
        out.push_back(0);
        put_u16(&out, 1);  // planes
        put_u16(&out, 32); // bits per pixel
        put_u32(&out, uint32_t(image.data.size()));
        put_u32(&out, offset);
        offset += uint32_t(image.data.size());
    }
    for (const IconImage &image : images)
        out.insert(out.end(), image.data.begin(), image.data.end());
    return out;
}
