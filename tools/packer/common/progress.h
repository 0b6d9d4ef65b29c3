// The progress bar of long runs, and the clock behind it.
#pragma once
#include <cstddef>
#include <cstdint>

/*! stderr_is_terminal() : @return true when stderr is an interactive terminal. */
bool stderr_is_terminal();

/*! terminal_columns() : the width of the terminal on stderr, else $COLUMNS,
 *  else 80. */
int terminal_columns();

/*! format_progress() : the progress line for a terminal of columns columns,
 *  at most columns - 1 characters (and capacity - 1), so it never wraps:
 *  the bar shrinks first, then the figures go, least useful first.
 *  @return its length. */
size_t format_progress(char *line, size_t capacity, int columns, uint64_t done, uint64_t total, double elapsed);

double seconds_since(double start);
double monotonic_seconds();

// The compression progress bar; drawn only on a terminal, at most ten times a second.
struct Progress {
    bool enabled = false;
    uint64_t total = 0;
    uint64_t done = 0;
    double started = 0;
    double drawn = -1;
};

void progress_start(Progress *progress, uint64_t total);
/*! progress_reach() : done bytes of total are finished; redraws at most
 *  ten times a second. A smaller done than before is ignored. */
void progress_reach(Progress *progress, uint64_t done);
/*! progress_finish() : erases the bar so the summary line stands alone. */
void progress_finish(Progress *progress);
