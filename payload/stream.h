// The extraction's reading of the data stream: its window, its chunk and the
// rule that decides when the stream has ended. Pure code over zstd (no
// Windows header): the launcher unpacks with it and the packer's verify and
// list check a payload with it, so both end a stream at the same byte.
#pragma once
#include <cstddef>
#include <cstdint>

#include <zstd.h>

// The decoder's output window and the most one write takes.
const size_t OUTPUT_WINDOW_BYTES = 131072;
const size_t CHUNK_BYTES = 32768;

struct PayloadStream {
    ZSTD_DCtx *decoder; // made and freed by the caller
    ZSTD_inBuffer input;
    ZSTD_outBuffer window; // between calls: size = valid bytes, pos = bytes handed out
    bool window_filled;    // the last decoder call filled the whole window
    size_t last_result;    // of the last decoder call: an error code, 0 at a frame's end
    uint64_t produced;     // decompressed bytes so far
    size_t frame_end;      // input position where the first frame ended, SIZE_MAX before
};

enum StreamResult { STREAM_OK, STREAM_ENDED, STREAM_DECODE_ERROR };

/*! stream_start() : a stream over data_size bytes at data, decoded by decoder
 *  into window (OUTPUT_WINDOW_BYTES). */
PayloadStream stream_start(ZSTD_DCtx *decoder, const unsigned char *data, uint64_t data_size, void *window);

/*! stream_decode() : one decoder call into the emptied window. @return
 *  STREAM_OK, or STREAM_DECODE_ERROR with the code in last_result. */
StreamResult stream_decode(PayloadStream *stream);

/*! stream_fill() : copies the next n bytes (at most CHUNK_BYTES, one chunk)
 *  of the decompressed stream to out. The window is refilled when it is used
 *  up, unless the input is exhausted and the last call of this chunk did not
 *  fill the window: the decoder keeps its input one byte short of the end
 *  while output is pending, so that is the stream's end. @return STREAM_OK,
 *  STREAM_ENDED or STREAM_DECODE_ERROR; what was copied before stays. */
StreamResult stream_fill(PayloadStream *stream, unsigned char *out, size_t n);
