// PNG reading and writing for the icon code.
#include "resources/image_png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Turns PNG bytes into a straight RGBA Raster, and a Raster back into PNG bytes. Decoding passes
// through fixed stages: read_chunks checks and collects the chunks in a PngChunks, inflate_exactly
// unpacks their data, unfilter_rows restores the samples in place, and convert_to_rgba widens them
// to four bytes a pixel. Encoding handles one form, 8-bit RGBA: filter_row prepares the rows, zlib
// packs them as one stream, and append_chunk frames the result. Both directions share predict, so
// reader and writer agree on the filters. No state is kept between calls.
static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Refuses pictures whose decoded form would need more than 128 MB: no icon
// source is that large, and a damaged header must not make us allocate it.
static const uint32_t MAX_SIDE = 16384;
// The side limit alone would still admit 16384 x 16384, which is 1 GB as RGBA. Even at 8 bytes a
// pixel (16-bit RGBA) this bound keeps the filtered rows near 256 MB, which fits zlib's 32-bit
// counters.
static const uint64_t MAX_PIXELS = uint64_t(1) << 25;

// The values are the colour type byte of IHDR itself: check_header compares them with the file and
// encode_png writes RGBA out, so they cannot be renumbered.
enum : int { GREY = 0, RGB = 2, PALETTE = 3, GREY_ALPHA = 4, RGBA = 6 };

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int colour_type = 0;
    // Samples per pixel, derived from colour_type by check_header; 1 for a palette picture, whose
    // pixels are single indices.
    int channels = 0;
};

struct PngChunks {
    PngHeader header;
    std::vector<unsigned char> palette; // RGB triples
    // The raw tRNS body, whose meaning depends on the colour type: one alpha byte per palette
    // entry, or one (grey) or three (RGB) 16-bit values naming the transparent colour. Its length
    // is not checked on reading, so convert_to_rgba tests the size before each use.
    std::vector<unsigned char> transparency;
    // The compressed stream may be split between chunks at any byte, so it can only be inflated
    // once joined.
    std::vector<unsigned char> data; // every IDAT, concatenated
};

static uint32_t read_be32(const unsigned char *p)
{
    // The casts come before the shifts because a byte promotes to signed int, where 0x89 << 24
    // would not fit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

static void append_be32(std::vector<unsigned char> *out, uint32_t value)
{
    // shift must be signed: it ends the loop by reaching -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back((unsigned char)(value >> shift));
}

bool png_has_signature(const unsigned char *bytes, size_t size)
{
    return size >= sizeof PNG_SIGNATURE && memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

// Gives false so that a caller can record the message and fail in one return statement; error must
// not be null.
static bool set_error(std::string *error, const std::string &message)
{
    *error = message;
    return false;
}

/*! check_header() : validates an IHDR body (13 bytes) and fills *header.
 *  @return false with *error set for a form the decoder does not handle. */
static bool check_header(const unsigned char *p, PngHeader *header, std::string *error)
{
    header->width = read_be32(p);
    header->height = read_be32(p + 4);
    header->depth = p[8];
    header->colour_type = p[9];
    if (header->width == 0 || header->height == 0)
        return set_error(error, "PNG has a zero width or height");
    // 16384 x 2048 is exactly 2^25 pixels and passes; 16384 x 2049 does not.
    if (header->width > MAX_SIDE || header->height > MAX_SIDE ||
        uint64_t(header->width) * header->height > MAX_PIXELS)
        return set_error(error, "PNG is too large (" + std::to_string(header->width) + " x " +
                                    std::to_string(header->height) + ")");
    if (p[10] != 0 || p[11] != 0)
        return set_error(error, "PNG uses an unknown compression or filter method");
    // Interlaced data comes as several reduced pictures, while the later stages expect one run of
    // full-width rows.
    if (p[12] != 0)
        return set_error(error, "interlaced PNG is not supported; save the picture without interlacing");
    int depth = header->depth;
    bool depth_ok = false;
    // Depths below 8 occur only with one channel, so a pixel of several channels always fills
    // whole bytes; the pixel_bytes computed in decode_png relies on that.
    switch (header->colour_type) {
    case GREY:
        header->channels = 1;
        depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        break;
    case PALETTE:
        header->channels = 1;
        depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8;
        break;
    case RGB:
        header->channels = 3;
        depth_ok = depth == 8 || depth == 16;
        break;
    case GREY_ALPHA:
        header->channels = 2;
        depth_ok = depth == 8 || depth == 16;
        break;
    case RGBA:
        header->channels = 4;
        depth_ok = depth == 8 || depth == 16;
        break;
    default:
        return set_error(error, "PNG has an unknown colour type " + std::to_string(header->colour_type));
    }
    if (!depth_ok)
        return set_error(error, "PNG has an invalid bit depth " + std::to_string(depth) +
                                    " for colour type " + std::to_string(header->colour_type));
    return true;
}

/*! read_chunks() : walks the chunk list from IHDR to IEND, checking every CRC.
 *  @return false with *error set when the file is damaged. */
static bool read_chunks(const unsigned char *bytes, size_t size, PngChunks *chunks, std::string *error)
{
    if (!png_has_signature(bytes, size))
        return set_error(error, "not a PNG file");
    size_t at = sizeof PNG_SIGNATURE;
    bool have_header = false;
    for (;;) {
        // Twelve bytes are the length, type and CRC of an empty chunk. A file that stops without
        // IEND also ends here, with nothing left to read.
        if (size - at < 12)
            return set_error(error, "PNG is truncated");
        uint32_t length = read_be32(bytes + at);
        const unsigned char *type = bytes + at + 4;
        const unsigned char *body = bytes + at + 8;
        // Compared by subtraction, which the test above keeps from wrapping; adding 12 to a length
        // near 2^32 could overflow a 32-bit size_t.
        if (length > size - at - 12)
            return set_error(error, "PNG is truncated");
        // The CRC covers the type and the body but not the length field.
        uint32_t crc = uint32_t(crc32(0, type, 4 + length));
        if (crc != read_be32(body + length))
            return set_error(error, "PNG is damaged (a chunk's CRC does not match)");
        at += 12 + size_t(length);

        std::string name(reinterpret_cast<const char *>(type), 4);
        // Only the first chunk may be IHDR. A second one matches no branch below and is refused as
        // an unknown critical chunk, so the checked header cannot change later.
        if (!have_header) {
            if (name != "IHDR" || length != 13)
                return set_error(error, "PNG does not start with its header chunk");
            if (!check_header(body, &chunks->header, error))
                return false;
            have_header = true;
        } else if (name == "IDAT") {
            chunks->data.insert(chunks->data.end(), body, body + length);
        } else if (name == "PLTE") {
            // At most 256 whole RGB triples. A palette in a picture of another colour type is
            // accepted but has no effect.
            if (length % 3 != 0 || length == 0 || length > 3 * 256)
                return set_error(error, "PNG has an invalid palette");
            chunks->palette.assign(body, body + length);
        } else if (name == "tRNS") {
            chunks->transparency.assign(body, body + length);
        } else if (name == "IEND") {
            // Bytes after IEND are ignored. A file without any IDAT passes here and fails in
            // inflate_exactly.
            return true;
        } else if ((type[0] & 0x20) == 0) {
            // An uppercase first letter marks a chunk that is needed to draw the picture.
            return set_error(error, "PNG has an unknown critical chunk " + name);
        }
    }
}

/*! inflate_exactly() : decompresses the zlib stream in into *out, which must
 *  come out exactly expected bytes long. @return false when it does not. */
static bool inflate_exactly(const std::vector<unsigned char> &in, size_t expected,
                            std::vector<unsigned char> *out)
{
    // One spare byte shows a stream that holds more than the picture needs.
    out->assign(expected + 1, 0);
    z_stream stream;
    // Null allocator fields make zlib use its own allocation functions; inflateInit reads them, so
    // they must be cleared first.
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<unsigned char *>(in.data());
    stream.avail_in = uInt(in.size());
    stream.next_out = out->data();
    stream.avail_out = uInt(out->size());
    // Input and output are both complete buffers, so one call is enough; Z_STREAM_END comes only
    // when the whole stream, checksum included, has been read.
    int status = inflate(&stream, Z_FINISH);
    size_t produced = out->size() - stream.avail_out;
    inflateEnd(&stream);
    out->resize(expected);
    // With expected at 10 the buffer holds 11: a stream of 9 or 11 bytes can end properly, but
    // produced gives it away.
    return status == Z_STREAM_END && produced == expected;
}

static int paeth(int a, int b, int c)
{
    // Picks the neighbour closest to a + b - c. For a = 10, b = 20, c = 12, p is 18 and the
    // distances are 8, 2 and 6, so b wins. Ties go to a, then b; the PNG format fixes this order,
    // and changing it would corrupt pictures.
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// The prediction of a row filter (0 none, 1 left, 2 up, 3 average, 4 Paeth)
// from the byte to the left, the one above and the one above that.
static int predict(int filter, int left, int up, int corner)
{
    switch (filter) {
    case 1:
        return left;
    case 2:
        return up;
    case 3:
        // The sum is taken in int, so 255 + 255 does not wrap before halving.
        return (left + up) / 2;
    case 4:
        return paeth(left, up, corner);
    default:
        return 0;
    }
}

/*! unfilter_rows() : undoes the per-row filters in place; filtered holds rows
 *  of 1 + row_bytes bytes. @return false for an unknown filter type. */
static bool unfilter_rows(std::vector<unsigned char> *filtered, size_t rows, size_t row_bytes,
                          size_t pixel_bytes)
{
    // Null for the first row, whose upper neighbours count as 0.
    unsigned char *previous = nullptr;
    for (size_t y = 0; y < rows; ++y) {
        unsigned char *row = filtered->data() + y * (row_bytes + 1);
        int filter = row[0];
        if (filter > 4)
            return false;
        unsigned char *line = row + 1;
        for (size_t i = 0; i < row_bytes; ++i) {
            // Steps back a whole pixel to reach the matching byte. It has already been restored,
            // so the loop must run from left to right.
            int left = i >= pixel_bytes ? line[i - pixel_bytes] : 0;
            int up = previous ? previous[i] : 0;
            int corner = previous && i >= pixel_bytes ? previous[i - pixel_bytes] : 0;
            int predicted = predict(filter, left, up, corner);
            // The addition is modulo 256: 200 + 100 gives 44, undoing the wrapped subtraction made
            // when filtering.
            line[i] = (unsigned char)(line[i] + predicted);
        }
        // The next row is predicted from restored bytes, so rows must be handled from the top
        // down.
        previous = line;
    }
    return true;
}

// Sample index of a row, at full bit depth (1 to 16 bits).
static unsigned sample_at(const unsigned char *line, size_t index, int depth)
{
    if (depth == 16)
        return unsigned(line[2 * index]) << 8 | line[2 * index + 1];
    if (depth == 8)
        return line[index];
    // Small samples are packed from the high bits down. At depth 2, index 5 starts at bit 10: byte
    // 1, shift 4, mask 3.
    size_t bit = index * depth;
    unsigned shift = unsigned(8 - depth - bit % 8);
    return (line[bit / 8] >> shift) & ((1u << depth) - 1);
}

static unsigned char to_8_bits(unsigned value, int depth)
{
    if (depth == 16)
        return (unsigned char)(value >> 8);
    // Scales so that the largest sample becomes 255: at depth 2, a value of 2 gives 2 * 255 / 3 =
    // 170.
    return (unsigned char)(value * 255 / ((1u << depth) - 1));
}

/*! convert_to_rgba() : turns unfiltered rows into straight RGBA, applying the
 *  palette and any transparency chunk. @return false for a palette index
 *  that the palette does not hold. */
static bool convert_to_rgba(const PngChunks &chunks, const unsigned char *rows, size_t row_bytes, Raster *out,
                            std::string *error)
{
    const PngHeader &h = chunks.header;
    const std::vector<unsigned char> &trns = chunks.transparency;
    out->width = int(h.width);
    out->height = int(h.height);
    out->rgba.assign(size_t(h.width) * h.height * 4, 0);
    unsigned char *pixel = out->rgba.data();
    for (uint32_t y = 0; y < h.height; ++y) {
        // The final + 1 skips the filter byte, which unfilter_rows leaves in place.
        const unsigned char *line = rows + y * (row_bytes + 1) + 1;
        for (uint32_t x = 0; x < h.width; ++x, pixel += 4) {
            // Samples stay at full depth because the transparent colour is compared with them
            // unreduced; two 16-bit values that differ only in the low byte look alike after
            // to_8_bits.
            unsigned s[4] = {0, 0, 0, 0};
            for (int c = 0; c < h.channels; ++c)
                s[c] = sample_at(line, size_t(x) * h.channels + c, h.depth);
            unsigned alpha = 255;
            if (h.colour_type == PALETTE) {
                // Tests the last byte of the triple: index 3 needs byte 11, so a palette of 9
                // bytes is refused.
                if (3 * s[0] + 2 >= chunks.palette.size())
                    return set_error(error, "PNG uses a colour that its palette does not hold");
                memcpy(pixel, &chunks.palette[3 * s[0]], 3);
                // The transparency chunk may be shorter than the palette; entries beyond it are
                // opaque.
                alpha = s[0] < trns.size() ? trns[s[0]] : 255;
            } else if (h.colour_type == GREY || h.colour_type == GREY_ALPHA) {
                pixel[0] = pixel[1] = pixel[2] = to_8_bits(s[0], h.depth);
                if (h.colour_type == GREY_ALPHA)
                    alpha = to_8_bits(s[1], h.depth);
                else if (trns.size() >= 2 && s[0] == (unsigned(trns[0]) << 8 | trns[1]))
                    alpha = 0;
            } else {
                for (int c = 0; c < 3; ++c)
                    pixel[c] = to_8_bits(s[c], h.depth);
                if (h.colour_type == RGBA)
                    alpha = to_8_bits(s[3], h.depth);
                else if (trns.size() >= 6 && s[0] == (unsigned(trns[0]) << 8 | trns[1]) &&
                         s[1] == (unsigned(trns[2]) << 8 | trns[3]) &&
                         s[2] == (unsigned(trns[4]) << 8 | trns[5]))
                    alpha = 0;
            }
            pixel[3] = (unsigned char)alpha;
        }
    }
    return true;
}

// A failure before convert_to_rgba leaves *out untouched; a bad palette index found there leaves
// it partly filled.
bool decode_png(const unsigned char *bytes, size_t size, Raster *out, std::string *error)
{
    PngChunks chunks;
    if (!read_chunks(bytes, size, &chunks, error))
        return false;
    const PngHeader &h = chunks.header;
    if (h.colour_type == PALETTE && chunks.palette.empty())
        return set_error(error, "PNG has no palette");
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2.
    size_t row_bytes = (size_t(h.width) * h.channels * h.depth + 7) / 8;
    // Filters work on bytes, so pixels smaller than a byte use a distance of 1.
    size_t pixel_bytes = std::max<size_t>(1, size_t(h.channels) * h.depth / 8);
    std::vector<unsigned char> rows;
    if (!inflate_exactly(chunks.data, h.height * (row_bytes + 1), &rows))
        return set_error(error, "PNG image data is damaged or of the wrong length");
    if (!unfilter_rows(&rows, h.height, row_bytes, pixel_bytes))
        return set_error(error, "PNG uses an unknown row filter");
    return convert_to_rgba(chunks, rows.data(), row_bytes, out, error);
}

/*! filter_row() : the row filtered with the filter type that gives the
 *  smallest sum of absolute differences, which usually compresses best. */
static void filter_row(const unsigned char *line, const unsigned char *previous, size_t row_bytes,
                       std::vector<unsigned char> *out)
{
    std::vector<unsigned char> best, trial(row_bytes + 1);
    uint64_t best_cost = UINT64_MAX;
    for (int filter = 0; filter <= 4; ++filter) {
        trial[0] = (unsigned char)filter;
        uint64_t cost = 0;
        for (size_t i = 0; i < row_bytes; ++i) {
            int left = i >= 4 ? line[i - 4] : 0;
            int up = previous ? previous[i] : 0;
            int corner = previous && i >= 4 ? previous[i - 4] : 0;
            // Predicts from the picture's own bytes, not the filtered ones, since those are what a
            // decoder has restored by then.
            unsigned char value = (unsigned char)(line[i] - predict(filter, left, up, corner));
            trial[i + 1] = value;
            // Counts the byte as a signed difference: 250 stands for -6 and costs 6.
            cost += value < 128 ? value : 256 - value;
        }
        // A tie keeps the lower filter number, so the choice is repeatable. Filter 0 always beats
        // the starting cost, so best is never left unset.
        if (cost < best_cost) {
            best_cost = cost;
            best = trial;
        }
    }
    out->insert(out->end(), best.begin(), best.end());
}

static void append_chunk(std::vector<unsigned char> *out, const char *type,
                         const std::vector<unsigned char> &body)
{
    append_be32(out, uint32_t(body.size()));
    // An index rather than a pointer, since the inserts may reallocate the vector. It is taken
    // after the length field, which the CRC leaves out.
    size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), body.begin(), body.end());
    append_be32(out, uint32_t(crc32(0, out->data() + start, uInt(out->size() - start))));
}

std::vector<unsigned char> encode_png(const Raster &picture)
{
    // The picture's rgba must hold width * height * 4 bytes; nothing here checks it.
    size_t row_bytes = size_t(picture.width) * 4;
    std::vector<unsigned char> filtered;
    for (int y = 0; y < picture.height; ++y) {
        const unsigned char *line = picture.rgba.data() + y * row_bytes;
        filter_row(line, y > 0 ? line - row_bytes : nullptr, row_bytes, &filtered);
    }
    // packed_size goes into compress2 as the room available and comes back as the length used,
    // hence the resize afterwards.
    uLongf packed_size = compressBound(uLong(filtered.size()));
    std::vector<unsigned char> packed(packed_size);
    int status =
        compress2(packed.data(), &packed_size, filtered.data(), uLong(filtered.size()), Z_BEST_COMPRESSION);
    if (status != Z_OK)
        abort(); // compressBound leaves room for any input: only memory can run out
    packed.resize(packed_size);

    std::vector<unsigned char> header;
    append_be32(&header, uint32_t(picture.width));
    append_be32(&header, uint32_t(picture.height));
    // Depth 8, colour type, then zero for compression, filter method and interlacing; with the two
    // sizes this makes the 13 bytes check_header expects.
    header.insert(header.end(), {8, RGBA, 0, 0, 0});

    std::vector<unsigned char> out(PNG_SIGNATURE, PNG_SIGNATURE + sizeof PNG_SIGNATURE);
    // IHDR must come first and IEND last, the order read_chunks also insists on.
    append_chunk(&out, "IHDR", header);
    append_chunk(&out, "IDAT", packed);
    append_chunk(&out, "IEND", {});
    return out;
}
