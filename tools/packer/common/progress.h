// The progress bar of long runs, and the clock behind it.
#pragma once
#include <cstddef>
#include <cstdint>

/*! stderr_is_terminal() : @return true when stderr is an interactive terminal. */
bool stderr_is_terminal();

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
