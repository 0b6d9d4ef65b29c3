// The progress bar and the clock behind it.
#include "common/progress.h"

#include <chrono>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

bool stderr_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(2) != 0;
#endif
}

double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double seconds_since(double start)
{
    return monotonic_seconds() - start;
}

static void draw_progress(Progress *progress, double now)
{
    const int WIDTH = 24;
    double elapsed = now - progress->started;
    double fraction = progress->total ? double(progress->done) / double(progress->total) : 1.0;
    int filled = int(fraction * WIDTH + 0.5);
    double rate = elapsed > 0 ? double(progress->done) / elapsed : 0;
    char left[32] = "--:--";
    if (rate > 0) {
        long seconds = long(double(progress->total - progress->done) / rate + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", seconds / 60, seconds % 60);
    }
    std::fprintf(stderr, "\r[%.*s%.*s] %5.1f%%  %.1f of %.1f MB  %.1f MB/s  %s left ", filled,
                 "########################", WIDTH - filled, "------------------------",
                 fraction * 100, double(progress->done) / 1e6, double(progress->total) / 1e6,
                 rate / 1e6, left);
    std::fflush(stderr);
    progress->drawn = now;
}

void progress_start(Progress *progress, uint64_t total)
{
    progress->enabled = stderr_is_terminal();
    progress->total = total;
    progress->done = 0;
    progress->started = monotonic_seconds();
    progress->drawn = -1;
}

void progress_advance(Progress *progress, uint64_t bytes)
{
    progress->done += bytes;
    if (!progress->enabled)
        return;
    double now = monotonic_seconds();
    if (progress->drawn < 0 || now - progress->drawn >= 0.1)
        draw_progress(progress, now);
}

void progress_finish(Progress *progress)
{
    if (progress->enabled && progress->drawn >= 0)
        std::fprintf(stderr, "\r\033[K");
}
