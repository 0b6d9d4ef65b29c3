#include "payload/stream.h"

#include "diagnostics/calls.h"

PayloadStream stream_start(ZSTD_DCtx *decoder, const unsigned char *data, uint64_t data_size, void *window)
{
    PayloadStream stream;
    stream.decoder = decoder;
    stream.input.src = data;
    stream.input.size = size_t(data_size);
    stream.input.pos = 0;
    stream.window.dst = window;
    // Size and pos both 0 make the first stream_take decode.
    stream.window.size = 0;
    stream.window.pos = 0;
    stream.window_filled = false;
    stream.last_result = 0;
    stream.produced = 0;
    stream.frame_end = SIZE_MAX;
    return stream;
}

StreamResult stream_decode(PayloadStream *stream)
{
    ZSTD_outBuffer *window = &stream->window;
    window->pos = 0;
    window->size = OUTPUT_WINDOW_BYTES;
    size_t result = CALL(ZSTD_decompressStream)(stream->decoder, window, &stream->input);
    stream->window_filled = window->pos == OUTPUT_WINDOW_BYTES;
    stream->last_result = result;
    window->size = window->pos;
    window->pos = 0;
    if (ZSTD_isError(result)) {
        window->size = 0;
        return STREAM_DECODE_ERROR;
    }
    stream->produced += window->size;
    if (result == 0 && stream->frame_end == SIZE_MAX)
        stream->frame_end = stream->input.pos;
    return STREAM_OK;
}

StreamResult stream_take(PayloadStream *stream, uint64_t wanted, const unsigned char **bytes, size_t *taken)
{
    ZSTD_outBuffer *window = &stream->window;
    // A successful call may take input yet yield no bytes, hence a loop.
    while (window->pos >= window->size) {
        if (stream->input.pos >= stream->input.size && !stream->window_filled)
            return STREAM_ENDED;
        StreamResult result = stream_decode(stream);
        if (result != STREAM_OK)
            return result;
    }
    size_t take = window->size - window->pos;
    if (take > wanted)
        take = size_t(wanted);
    *bytes = static_cast<const unsigned char *>(window->dst) + window->pos;
    *taken = take;
    window->pos += take;
    return STREAM_OK;
}
