// Compressing the collected files into header, index, one zstd frame and trailer.
#include "packing/payload_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

// ZSTD_getFrameProgression, exported by every libzstd 1.3 and later.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "common/bytes.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/progress.h"
#include "common/text.h"
#include "payload/container.h"
#include "payload/crc.h"
#include "payload/tree_rules.h"

// The launcher's decoder keeps zstd's default window limit of 2^27 bytes;
// the frame asks for exactly that (window descriptor 0x88). An input smaller
// than one job (JOB_BYTES) is told to the compressor, which then sets itself
// up for no larger a window than the input needs: a 128 MiB window's tables
// cost half the time of packing 0.3 MB. The frame still declares the full
// window, which a decoder may always be given more of than the data refers
// to. A larger input is not told: packing 30 MB took 1.25 times as long
// when it was (measured with bench/build_cost.py), and its frame stays the
// same bytes as before.
const int WINDOW_LOG = 27;
const unsigned char LARGEST_WINDOW_EXPONENT = 17; // 10 + 17 = 27
const unsigned char FRAME_MAGIC[4] = {0x28, 0xB5, 0x2F, 0xFD};
const unsigned char FRAME_DESCRIPTOR = 0x00; // no content size, no checksum, not single-segment
const unsigned char WINDOW_DESCRIPTOR = 0x88;
const size_t READ_CHUNK = 1 << 20;
// Part of the output's format, like the level: the frame is cut into jobs of
// this size whatever the number of workers, so that every machine writes the
// same bytes. How much of the data before a job it may refer to (the
// overlap) is the level's own default, which depends on the level and the
// window only: at level 19 that is 16 MiB. Jobs of 16 MiB cost 0.3 % of size
// against one job and keep a 100 MB application busy on seven workers; the
// default job size (512 MiB for this window) would leave it on one.
const int JOB_BYTES = 16 << 20;

static int compression_threads = 0; // 0: one per core

void set_compression_threads(int threads) { compression_threads = threads; }

int max_compression_threads()
{
    ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    return ZSTD_isError(bounds.error) ? 0 : bounds.upperBound;
}

static int threads_to_use()
{
    if (compression_threads > 0)
        return compression_threads;
    unsigned cores = std::thread::hardware_concurrency();
    int limit = max_compression_threads();
    return cores == 0 ? 1 : int(cores) < limit ? int(cores) : limit;
}

bool level_is_valid(long level)
{
    return level != 0 && level >= ZSTD_minCLevel() && level <= ZSTD_maxCLevel();
}

/*! header_and_index() : the first 16 + index_size bytes of the payload. */
static std::vector<unsigned char> header_and_index(const std::vector<PackedFile> &files, uint64_t data_size)
{
    std::vector<unsigned char> out;
    uint64_t index_size = 0;
    for (const PackedFile &file : files)
        index_size += entry_bytes(file);
    put_u64(&out, index_size);
    put_u64(&out, data_size);
    for (size_t i = 0; i < files.size(); i++) {
        put_u32(&out, i + 1 == files.size() ? uint32_t(ENTRY_LAST) : 0u);
        put_u32(&out, files[i].crc32);
        put_u64(&out, files[i].size);
        put_wide(&out, files[i].name);
    }
    return out;
}

// The output file while it is being written: removed unless committed.
struct PendingOutput {
    fs::path path;
    std::FILE *file = nullptr;
    bool committed = false;
    ~PendingOutput()
    {
        if (file != nullptr)
            std::fclose(file);
        if (!committed && !path.empty()) {
            std::error_code ec;
            fs::remove(path, ec); // best effort: the failure was reported already
        }
    }
};

struct FrameWriter {
    ZSTD_CCtx *context;
    std::FILE *out;
    std::vector<unsigned char> buffer;
    uint64_t written;
    unsigned char head[6];
    Progress *progress;
};

/*! frame_feed() : hands data to the compressor and writes what it gives
 *  back. mode ZSTD_e_end also finishes the frame. Moves the progress bar to
 *  what the workers have compressed so far. @return false with *error set
 *  on a compressor or write failure. */
static bool frame_feed(FrameWriter *writer, const void *data, size_t size, ZSTD_EndDirective mode,
                       std::string *error)
{
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
        ZSTD_outBuffer out{writer->buffer.data(), writer->buffer.size(), 0};
        size_t left = ZSTD_compressStream2(writer->context, &out, &in, mode);
        if (ZSTD_isError(left)) {
            *error = std::string("compression failed: ") + ZSTD_getErrorName(left);
            return false;
        }
        for (size_t i = 0; i < out.pos && writer->written + i < sizeof writer->head; i++)
            writer->head[writer->written + i] = writer->buffer[i];
        if (out.pos > 0 && std::fwrite(writer->buffer.data(), 1, out.pos, writer->out) != out.pos) {
            *error = std::string("cannot write the payload: ") + std::strerror(errno);
            return false;
        }
        writer->written += out.pos;
        // The workers take in a whole job of input long before they have
        // compressed it, and the frame's end waits for all of them: only
        // what they report as compressed says how far the work is.
        progress_reach(writer->progress, ZSTD_getFrameProgression(writer->context).consumed);
        if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size)
            return true;
    }
}

static bool configure_compressor(ZSTD_CCtx *context, int level, std::string *error)
{
    const std::pair<ZSTD_cParameter, int> settings[] = {
        {ZSTD_c_compressionLevel, level},
        {ZSTD_c_windowLog, WINDOW_LOG},
        {ZSTD_c_checksumFlag, 0},
        {ZSTD_c_contentSizeFlag, 0},
        // Even one thread goes through the worker engine: without workers
        // zstd compresses as one job, which gives other bytes.
        {ZSTD_c_nbWorkers, threads_to_use()},
        {ZSTD_c_jobSize, JOB_BYTES},
    };
    for (const auto &[parameter, value] : settings) {
        size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
        if (ZSTD_isError(result)) {
            *error = std::string("cannot configure the compressor: ") + ZSTD_getErrorName(result);
            return false;
        }
    }
    return true;
}

/*! compress_file() : feeds one file to the frame and computes its CRC.
 *  @return EXIT_OK or the code after the message. */
static int compress_file(FrameWriter *writer, PackedFile *file, std::vector<unsigned char> *chunk)
{
    std::FILE *in = open_file(file->source, "rb");
    if (in == nullptr)
        return fail(EXIT_FAILED, "cannot open " + quoted(file->source) + ": " + std::strerror(errno));
    uint32_t crc = 0;
    uint64_t seen = 0;
    std::string error;
    for (;;) {
        size_t got = std::fread(chunk->data(), 1, chunk->size(), in);
        if (got == 0)
            break;
        crc = crc32_update(crc, chunk->data(), size_t(got));
        seen += got;
        if (seen > file->size)
            break;
        if (!frame_feed(writer, chunk->data(), got, ZSTD_e_continue, &error)) {
            std::fclose(in);
            return fail(EXIT_FAILED, error);
        }
    }
    bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed)
        return fail(EXIT_FAILED, "cannot read " + quoted(file->source));
    if (seen != file->size)
        return fail(EXIT_FAILED, "file changed while packing: " + quoted(file->source));
    file->crc32 = stored_crc(crc);
    return EXIT_OK;
}

static int write_frame(FrameWriter *writer, std::vector<PackedFile> *files)
{
    std::string error;
    if (!frame_feed(writer, "", 0, ZSTD_e_continue, &error))
        return fail(EXIT_FAILED, error);
    std::vector<unsigned char> chunk(READ_CHUNK);
    for (PackedFile &file : *files) {
        int code = compress_file(writer, &file, &chunk);
        if (code != EXIT_OK)
            return code;
    }
    if (!frame_feed(writer, "", 0, ZSTD_e_end, &error))
        return fail(EXIT_FAILED, error);
    if (writer->written < 6 || std::memcmp(writer->head, FRAME_MAGIC, 4) != 0 ||
        writer->head[4] != FRAME_DESCRIPTOR || (writer->head[5] >> 3) > LARGEST_WINDOW_EXPONENT)
        return fail(EXIT_FAILED, "the zstd library wrote a frame header the launcher does not expect");
    return EXIT_OK;
}

int write_payload_file(std::vector<PackedFile> *files, int level, const fs::path &out, PackSummary *summary)
{
    PendingOutput output;
    output.path = temporary_sibling(out);
    output.file = open_file(output.path, "wb");
    if (output.file == nullptr)
        return fail(EXIT_FAILED, "cannot create " + quoted(output.path) + ": " + std::strerror(errno));
    // The index needs every CRC, known only after compressing: reserve its
    // room now and write it once the frame is done.
    std::vector<unsigned char> head = header_and_index(*files, 0);
    if (std::fwrite(head.data(), 1, head.size(), output.file) != head.size())
        return fail(EXIT_FAILED, "cannot write " + quoted(output.path) + ": " + std::strerror(errno));

    uint64_t bytes_in = 0;
    for (const PackedFile &file : *files)
        bytes_in += file.size;
    Progress progress;
    FrameWriter writer{
        ZSTD_createCCtx(), output.file, std::vector<unsigned char>(ZSTD_CStreamOutSize()), 0, {}, &progress};
    if (writer.context == nullptr)
        return fail(EXIT_FAILED, "cannot create the compressor");
    std::string error;
    int code = configure_compressor(writer.context, level, &error) ? EXIT_OK : fail(EXIT_FAILED, error);
    size_t pledged = code == EXIT_OK && bytes_in < uint64_t(JOB_BYTES)
                         ? ZSTD_CCtx_setPledgedSrcSize(writer.context, bytes_in)
                         : 0;
    if (ZSTD_isError(pledged))
        code =
            fail(EXIT_FAILED, std::string("cannot configure the compressor: ") + ZSTD_getErrorName(pledged));
    progress_start(&progress, bytes_in);
    if (code == EXIT_OK)
        code = write_frame(&writer, files);
    progress_finish(&progress);
    ZSTD_freeCCtx(writer.context);
    if (code != EXIT_OK)
        return code;

    uint64_t data_size = writer.written;
    std::vector<unsigned char> trailer;
    put_u32(&trailer, 0);
    put_u64(&trailer, head.size() + data_size + 4);
    uint64_t frame_at = head.size();
    head = header_and_index(*files, data_size);
    bool written = std::fwrite(trailer.data(), 1, trailer.size(), output.file) == trailer.size() &&
                   std::fseek(output.file, long(frame_at + 5), SEEK_SET) == 0 &&
                   std::fwrite(&WINDOW_DESCRIPTOR, 1, 1, output.file) == 1 &&
                   std::fseek(output.file, 0, SEEK_SET) == 0 &&
                   std::fwrite(head.data(), 1, head.size(), output.file) == head.size();
    int closed = std::fclose(output.file);
    output.file = nullptr;
    if (!written || closed != 0)
        return fail(EXIT_FAILED, "cannot write " + quoted(output.path) + ": " + std::strerror(errno));
    if (!commit_file(output.path, out))
        return EXIT_FAILED;
    output.committed = true;
    *summary = PackSummary{files->size(), bytes_in, head.size() + data_size + trailer.size()};
    return EXIT_OK;
}
