#include "reports/stream_check.h"

#include <cstdint>

#include <zstd.h>

#include "common/text.h"
#include "payload/crc.h"
#include "payload/stream.h"
#include "payload/tree_rules.h"

static std::string entry_label(const std::vector<PayloadEntry> &entries, size_t i)
{
    return "entry #" + std::to_string(i) + " '" + utf16_to_utf8(entries[i].name) + "'";
}

static bool starts_with_frame(const PayloadView &view)
{
    const unsigned char *d = view.index_end;
    // These are the magic bytes that open a zstd frame. They let the messages tell data that was
    // never zstd from data damaged further in.
    return view.data_size >= 4 && d[0] == 0x28 && d[1] == 0xB5 && d[2] == 0x2F && d[3] == 0xFD;
}

static std::string decoder_error(const PayloadStream &stream)
{
    return ZSTD_getErrorName(stream.last_result);
}

/*! take_entry() : hands the entry's bytes over from the window as the
 *  extraction does. @return false after an error that stops the launcher. */
static bool take_entry(PayloadStream *stream, const PayloadView &view,
                       const std::vector<PayloadEntry> &entries, size_t i, StreamCheck *check)
{
    uint32_t crc = 0;
    for (uint64_t remaining = entries[i].size; remaining > 0;) {
        const unsigned char *bytes;
        size_t take;
        StreamResult result = stream_take(stream, remaining, &bytes, &take);
        if (result == STREAM_ENDED) {
            check->errors.push_back("data stream ends after " + std::to_string(stream->produced) +
                                    " bytes, within " + entry_label(entries, i));
            return false;
        }
        if (result == STREAM_DECODE_ERROR) {
            if (stream->produced == 0 && !starts_with_frame(view))
                check->errors.push_back("data stream at payload offset " +
                                        std::to_string(16 + view.index_size) +
                                        " does not start with a zstd frame");
            else
                check->errors.push_back("data stream cannot be decoded after " +
                                        std::to_string(stream->produced) +
                                        " bytes: " + decoder_error(*stream));
            return false;
        }
        crc = crc32_update(crc, bytes, size_t(take));
        remaining -= take;
    }
    uint32_t got = stored_crc(crc);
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
static void read_tail(PayloadStream *stream, StreamCheck *check)
{
    // Bytes already decompressed into the window but not taken belong to the tail. They are in
    // produced already, so the loop below adds only the growth since before: 700 left over plus
    // 500 newly decoded make 1200.
    check->tail_bytes = stream->window.size - stream->window.pos;
    std::string error;
    uint64_t before = stream->produced;
    // A filled window may mean the decoder still holds output, so decoding goes on even when the
    // input is used up.
    while (stream->input.pos < stream->input.size || stream->window_filled) {
        if (stream_decode(stream) != STREAM_OK) {
            error = decoder_error(*stream);
            break;
        }
    }
    check->tail_bytes += stream->produced - before;
    if (check->tail_bytes > 0)
        check->findings.push_back("the data stream holds " + std::to_string(check->tail_bytes) +
                                  " decompressed bytes after the last entry: the launcher never reads them");
    // SIZE_MAX means no frame has been completed. An error after a completed frame concerns
    // trailing bytes; without one, the frame itself is damaged. With no error, a last result other
    // than 0 means zstd still expected more input.
    if (!error.empty() && stream->frame_end != SIZE_MAX)
        check->findings.push_back(
            "the data stream has " + std::to_string(stream->input.size - stream->frame_end) +
            " bytes after its zstd frame that do not decode (" + error + "): the launcher never reads them");
    else if (!error.empty())
        check->findings.push_back("the data stream cannot be decoded past the last entry (" + error +
                                  "): the launcher never reads that far");
    else if (stream->last_result != 0)
        check->findings.push_back(
            "the zstd frame ends before it is complete, after the last entry's content: "
            "the launcher never reads that far");
}

void check_stream(const PayloadView &view, const std::vector<PayloadEntry> &entries, StreamCheck *check)
{
    std::vector<unsigned char> window(OUTPUT_WINDOW_BYTES);
    ZSTD_DCtx *decoder = ZSTD_createDCtx();
    PayloadStream stream = stream_start(decoder, view.index_end, view.data_size, window.data());
    bool complete = true;
    for (size_t i = 0; i < entries.size() && complete; i++)
        complete = take_entry(&stream, view, entries, i, check);
    if (complete && view.data_size > 0) {
        // Possible when there are no entries or all are empty, so a missing frame is a finding
        // here and not an error.
        if (stream.produced == 0 && !starts_with_frame(view))
            check->findings.push_back(
                "the data stream does not start with a zstd frame: no entry needs a byte "
                "of it, so the launcher never decodes it");
        else
            read_tail(&stream, check);
    }
    // Must follow read_tail, which raises both figures. After a failed entry read_tail is skipped,
    // so a fresh StreamCheck subtracts 0.
    check->decompressed = stream.produced - check->tail_bytes;
    ZSTD_freeDCtx(decoder);
}
