// The progress bar and the clock behind it.
#include "common/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/messages.h"
#include "common/platform.h"

double monotonic_seconds()
{
    using namespace std::chrono;
    // steady_clock does not follow changes to the system date, so differences stay right over a
    // long run. The number by itself has no meaning as a time of day.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double seconds_since(double start) { return monotonic_seconds() - start; }

/*! terminal_columns() : the width of the terminal on stderr, else $COLUMNS,
 *  else 80. */
static int terminal_columns()
{
    int console = console_columns();
    if (console > 0)
        return console;
    const char *columns = std::getenv("COLUMNS");
    int value = columns != nullptr ? std::atoi(columns) : 0;
    return value > 0 ? value : 80;
}

/*! format_progress() : the progress line for a terminal of columns columns,
 *  at most columns - 1 characters (and capacity - 1), so it never wraps:
 *  the bar shrinks first, then the figures go, least useful first.
 *  @return its length. */
static size_t format_progress(char *line, size_t capacity, int columns, uint64_t done, uint64_t total,
                              double elapsed)
{
    // The last column stays free: some terminals wrap as soon as it is written.
    size_t width = columns > 1 ? size_t(columns - 1) : 0;
    if (width >= capacity)
        width = capacity - 1;
    double fraction = total ? double(done) / double(total) : 1.0;
    double rate = elapsed > 0 ? double(done) / elapsed : 0;
    char pieces[4][48];
    std::snprintf(pieces[0], sizeof pieces[0], " %5.1f%%", fraction * 100);
    std::snprintf(pieces[1], sizeof pieces[1], "  %.1f of %.1f MB", double(done) / 1e6, double(total) / 1e6);
    std::snprintf(pieces[2], sizeof pieces[2], "  %.1f MB/s", rate / 1e6);
    if (rate > 0) {
        long seconds = long(double(total - done) / rate + 0.5);
        std::snprintf(pieces[3], sizeof pieces[3], "  %ld:%02ld left", seconds / 60, seconds % 60);
    } else {
        std::snprintf(pieces[3], sizeof pieces[3], "  --:-- left");
    }
    const size_t MIN_BAR = 10, MAX_BAR = 40;
    // Keep as many figures as leave room for a bar of MIN_BAR, dropping the
    // least useful (time left, rate, sizes) first.
    size_t kept = 4, tail = 0;
    for (; kept > 0; kept--) {
        tail = 0;
        for (size_t i = 0; i < kept; i++)
            tail += std::strlen(pieces[i]);
        if (tail + MIN_BAR + 2 <= width)
            break;
    }
    if (kept == 0) {
        // Too narrow for a bar: the percentage alone, cut to the width.
        const char *percent = pieces[0] + 1;
        size_t length = std::min(std::strlen(percent), width);
        std::memcpy(line, percent, length);
        line[length] = 0;
        return length;
    }
    size_t bar = std::min(MAX_BAR, width - tail - 2);
    size_t filled = size_t(fraction * double(bar) + 0.5);
    if (filled > bar)
        filled = bar;
    size_t length = 0;
    line[length++] = '[';
    for (size_t i = 0; i < bar; i++)
        line[length++] = i < filled ? '#' : '-';
    line[length++] = ']';
    for (size_t i = 0; i < kept; i++) {
        size_t piece = std::strlen(pieces[i]);
        std::memcpy(line + length, pieces[i], piece);
        length += piece;
    }
    line[length] = 0;
    return length;
}

static void draw_progress(Progress *progress, double now)
{
    char line[256];
    format_progress(line, sizeof line, terminal_columns(), progress->done, progress->total,
                    now - progress->started);
    // Back to the line's start and clear what the previous, longer line left.
    std::fprintf(stderr, "\r%s\033[K", line);
    std::fflush(stderr);
    progress->drawn = now;
}

void progress_start(Progress *progress, uint64_t total)
{
    progress->enabled = stderr_is_terminal() && verbosity() != VERBOSITY_QUIET;
    progress->total = total;
    progress->done = 0;
    progress->started = monotonic_seconds();
    // A negative time means nothing is on screen yet: progress_reach() then draws without waiting,
    // and progress_finish() has nothing to erase.
    progress->drawn = -1;
}

void progress_reach(Progress *progress, uint64_t done)
{
    if (done <= progress->done)
        return;
    // done is a running count, not an increment. Capping it at total keeps the unsigned total -
    // done in format_progress() from wrapping round to a huge time left.
    progress->done = done < progress->total ? done : progress->total;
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
