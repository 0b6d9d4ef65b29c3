// The extraction's reading of the data stream: its window and the
// rule that decides when the stream has ended. Pure code over zstd (no
// Windows header): the launcher unpacks with it and the packer's verify and
// list check a payload with it, so both end a stream at the same byte.
#pragma once
#include <cstddef>
#include <cstdint>

#include <zstd.h>

// The decoder's output window: entries take their bytes straight from it,
// and it is refilled only once every byte of it has been taken.
const size_t OUTPUT_WINDOW_BYTES = 131072;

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

/*! stream_take() : the next at most wanted (> 0) bytes of the decompressed
 *  stream, as *bytes and *taken inside the window, valid until the next
 *  call. The window is refilled once every byte of it has been taken, unless
 *  the input is exhausted and the last call did not fill the window: the
 *  decoder keeps its input one byte short of the end while output is
 *  pending, so that is the stream's end; a call that filled the window
 *  exactly may still have left output behind. @return STREAM_OK,
 *  STREAM_ENDED or STREAM_DECODE_ERROR. */
StreamResult stream_take(PayloadStream *stream, uint64_t wanted, const unsigned char **bytes, size_t *taken);
