// Timing build only (LAUNCHER_TIMING, the runtime-timing runtime): marks at
// the boundaries of a start's phases, for the benchmarks' breakdown of where
// a start spends its time. The shipped launcher compiles none of it.
#pragma once

// The marks inside the launcher's own work (between MARK_MAIN and
// MARK_CREATE_PROCESS) split it for the breakdown; the relay sets none of
// them and its line holds 0 for each.
enum TimingMark {
    MARK_MAIN,
    MARK_EXPANDED,      // the target directory is known
    MARK_CACHE_CHECKED, // the tree is complete, unpacked or checked
    MARK_DIRECTORY_SET, // the launcher's directory is in the environment
    MARK_CREATE_PROCESS,
    MARK_CHILD_ENDED,
    MARK_COUNT
};

#ifdef LAUNCHER_TIMING
/*! timing_mark() : notes the wall-clock time of mark. At MARK_CHILD_ENDED it
 *  appends one line with every mark, the process's creation time and the
 *  span sums to the file that ONEFILE_TIMING_LOG names (nothing without it):
 *    created <t> main <t> expanded <t> cache_checked <t> directory_set <t>
 *    create_process <t> child_ended <t> span_decode <us> ... span_directories <us>
 *  each t in 100-ns ticks since 1601 of the system clock, the clock that
 *  Unix time reads under Wine; a mark not reached is 0. Each span is the
 *  time a start spent in calls of the call table's rows (timing.cpp has
 *  which), summed over the start. */
void timing_mark(TimingMark mark);
#define TIMING_MARK(mark) timing_mark(mark)
#else
#define TIMING_MARK(mark) ((void)0)
#endif
