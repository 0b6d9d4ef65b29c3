// Timing build only (LAUNCHER_TIMING, the runtime-timing runtime): marks at
// the boundaries of a start's phases, for the benchmarks' breakdown of where
// a start spends its time. The shipped launcher compiles none of it.
#pragma once

enum TimingMark { MARK_MAIN, MARK_CREATE_PROCESS, MARK_CHILD_ENDED, MARK_COUNT };

#ifdef LAUNCHER_TIMING
/*! timing_mark() : notes the wall-clock time of mark. At MARK_CHILD_ENDED it
 *  appends one line with every mark and the process's creation time to the
 *  file that ONEFILE_TIMING_LOG names (nothing without it):
 *    created <t> main <t> create_process <t> child_ended <t>
 *  each t in 100-ns ticks since 1601 of the system clock, the clock that
 *  Unix time reads under Wine. */
void timing_mark(TimingMark mark);
#define TIMING_MARK(mark) timing_mark(mark)
#else
#define TIMING_MARK(mark) ((void)0)
#endif
