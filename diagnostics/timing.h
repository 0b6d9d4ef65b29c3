// Timing build only (LAUNCHER_TIMING, the runtime-timing runtime): marks at
// the boundaries of a start's phases, for the benchmarks' breakdown of where
// a start spends its time. The shipped launcher compiles none of it.
#pragma once

// The marks inside the launcher's own work (between MARK_MAIN and
// MARK_CREATE_PROCESS) split it for the breakdown; the relay sets none of
// them and its line holds 0 for each.
enum TimingMark {
    MARK_MAIN,
    MARK_EXPANDED,        // the target directory is known
    MARK_CACHE_CHECKED,   // the tree is complete, unpacked or checked
    MARK_DIRECTORY_SET,   // the launcher's directory is in the environment
    MARK_CREATE_PROCESS,
    MARK_CHILD_ENDED,
    MARK_COUNT
};

// Time spent in the extraction's steps, summed over every entry of a start
// (the timing build writes the sums, in microseconds, after the marks).
enum TimingSpan {
    SPAN_DECODE,      // stream_take: the decoder
    SPAN_CRC,
    SPAN_CREATE,      // the temporary file's CreateFileW
    SPAN_WRITE,       // WriteFile
    SPAN_STAMP,       // SetFileTime through the writing handle
    SPAN_CLOSE,
    SPAN_MOVE,        // the rename onto the final path
    SPAN_DIRECTORIES, // the folders above the entry, made or known
    SPAN_COUNT
};

#ifdef LAUNCHER_TIMING
/*! timing_span_start() : @return the moment a span starts, for timing_span_end. */
long long timing_span_start();
/*! timing_span_end() : adds the time since started to span's sum. */
void timing_span_end(TimingSpan span, long long started);
#define TIMING_SPAN_START() timing_span_start()
#define TIMING_SPAN_END(span, started) timing_span_end(span, started)

/*! timing_mark() : notes the wall-clock time of mark. At MARK_CHILD_ENDED it
 *  appends one line with every mark, the process's creation time and the
 *  span sums to the file that ONEFILE_TIMING_LOG names (nothing without it):
 *    created <t> main <t> expanded <t> cache_checked <t> directory_set <t>
 *    create_process <t> child_ended <t> span_decode <us> ... span_directories <us>
 *  each t in 100-ns ticks since 1601 of the system clock, the clock that
 *  Unix time reads under Wine; a mark not reached is 0. */
void timing_mark(TimingMark mark);
#define TIMING_MARK(mark) timing_mark(mark)
#else
#define TIMING_MARK(mark) ((void)0)
#define TIMING_SPAN_START() 0LL
#define TIMING_SPAN_END(span, started) ((void)(started))
#endif
