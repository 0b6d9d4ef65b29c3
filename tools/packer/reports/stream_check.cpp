#include "reports/stream_check.h"

#include <cstdint>

#include <zlib.h>
#include <zstd.h>

#include "common/text.h"

// The extraction's decoder window: entries take their bytes straight from
// it, and it is refilled only once every byte of it has been taken.
const size_t OUTPUT_WINDOW_BYTES = 131072;

struct Decoder {
    ZSTD_DCtx *context;
    ZSTD_inBuffer input;
    std::vector<unsigned char> window;
    size_t size = 0, pos = 0; // valid bytes in the window, bytes handed out
    uint64_t produced = 0;
    size_t last_result = 0;
    size_t frame_end = SIZE_MAX; // input position where the first frame ended
    bool window_filled = false;  // the last call filled the whole window
};

static std::string entry_label(const std::vector<PayloadEntry> &entries, size_t i)
{
    return "entry #" + std::to_string(i) + " '" + utf16_to_utf8(entries[i].name) + "'";
}

static bool starts_with_frame(const PayloadView &view)
{
    const unsigned char *d = view.index_end;
    return view.data_size >= 4 && d[0] == 0x28 && d[1] == 0xB5 && d[2] == 0x2F && d[3] == 0xFD;
}

/*! decode_once() : one decoder call into the emptied window. @return an
 *  empty text, or the decoder's error name. */
static std::string decode_once(Decoder *decoder, bool *window_filled)
{
    ZSTD_outBuffer out{decoder->window.data(), OUTPUT_WINDOW_BYTES, 0};
    size_t result = ZSTD_decompressStream(decoder->context, &out, &decoder->input);
    *window_filled = out.pos == OUTPUT_WINDOW_BYTES;
    if (ZSTD_isError(result))
        return ZSTD_getErrorName(result);
    decoder->last_result = result;
    if (result == 0 && decoder->frame_end == SIZE_MAX)
        decoder->frame_end = decoder->input.pos;
    decoder->size = out.pos;
    decoder->pos = 0;
    decoder->produced += out.pos;
    return "";
}

/*! take_entry() : hands the entry's bytes over from the window as the
 *  extraction does. @return false after an error that stops the launcher. */
static bool take_entry(Decoder *decoder, const PayloadView &view, const std::vector<PayloadEntry> &entries,
                       size_t i, StreamCheck *check)
{
    uLong crc = crc32(0, Z_NULL, 0);
    for (uint64_t remaining = entries[i].size; remaining > 0;) {
        if (decoder->pos < decoder->size) {
            size_t take = size_t(std::min<uint64_t>(decoder->size - decoder->pos, remaining));
            crc = crc32(crc, decoder->window.data() + decoder->pos, uInt(take));
            decoder->pos += take;
            remaining -= take;
            continue;
        }
        if (decoder->input.pos >= decoder->input.size && !decoder->window_filled) {
            check->errors.push_back("data stream ends after " + std::to_string(decoder->produced) +
                                    " bytes, within " + entry_label(entries, i));
            return false;
        }
        std::string error = decode_once(decoder, &decoder->window_filled);
        if (!error.empty()) {
            if (decoder->produced == 0 && !starts_with_frame(view))
                check->errors.push_back("data stream at payload offset " + std::to_string(16 + view.index_size) +
                                        " does not start with a zstd frame");
            else
                check->errors.push_back("data stream cannot be decoded after " +
                                        std::to_string(decoder->produced) + " bytes: " + error);
            return false;
        }
    }
    uint32_t got = crc == 0 ? 1 : uint32_t(crc);
    // The launcher compares the CRC of what it writes, and writes an entry
    // with crc32 0 unchecked.
    if (entries[i].crc32 != 0 && got != entries[i].crc32) {
        char figures[64];
        std::snprintf(figures, sizeof figures, "%08x, the index says %08x", got, entries[i].crc32);
        check->errors.push_back(entry_label(entries, i) + ": content has crc32 " + figures);
    }
    return true;
}

/*! read_tail() : what follows the last entry's content, which the launcher
 *  never asks the decoder for. */
static void read_tail(Decoder *decoder, StreamCheck *check)
{
    check->tail_bytes = decoder->size - decoder->pos;
    bool window_filled = decoder->window_filled;
    std::string error;
    uint64_t before = decoder->produced;
    while (decoder->input.pos < decoder->input.size || window_filled) {
        error = decode_once(decoder, &window_filled);
        if (!error.empty())
            break;
    }
    check->tail_bytes += decoder->produced - before;
    if (check->tail_bytes > 0)
        check->findings.push_back("the data stream holds " + std::to_string(check->tail_bytes) +
                                  " decompressed bytes after the last entry: the launcher never reads them");
    if (!error.empty() && decoder->frame_end != SIZE_MAX)
        check->findings.push_back(
            "the data stream has " + std::to_string(decoder->input.size - decoder->frame_end) +
            " bytes after its zstd frame that do not decode (" + error + "): the launcher never reads them");
    else if (!error.empty())
        check->findings.push_back("the data stream cannot be decoded past the last entry (" + error +
                                  "): the launcher never reads that far");
    else if (decoder->last_result != 0)
        check->findings.push_back(
            "the zstd frame ends before it is complete, after the last entry's content: "
            "the launcher never reads that far");
}

void check_stream(const PayloadView &view, const std::vector<PayloadEntry> &entries, StreamCheck *check)
{
    Decoder decoder;
    decoder.context = ZSTD_createDCtx();
    decoder.input = ZSTD_inBuffer{view.index_end, size_t(view.data_size), 0};
    decoder.window.resize(OUTPUT_WINDOW_BYTES);
    bool complete = true;
    for (size_t i = 0; i < entries.size() && complete; i++)
        complete = take_entry(&decoder, view, entries, i, check);
    if (complete && view.data_size > 0) {
        if (decoder.produced == 0 && !starts_with_frame(view))
            check->findings.push_back(
                "the data stream does not start with a zstd frame: no entry needs a byte "
                "of it, so the launcher never decodes it");
        else
            read_tail(&decoder, check);
    }
    check->decompressed = decoder.produced - check->tail_bytes;
    ZSTD_freeDCtx(decoder.context);
}
