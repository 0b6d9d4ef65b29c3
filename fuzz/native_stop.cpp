// The native abnormal_stop: a jump back to the test or fuzzer that expects a
// stop (an overflow stop is a legal outcome there), an abort anywhere else.
#include "diagnostics/report.h"
#include "fuzz/native.h"

#include <cstdlib>

std::jmp_buf *stop_landing;

[[noreturn]] void abnormal_stop()
{
    if (stop_landing != nullptr)
        std::longjmp(*stop_landing, 1);
    std::abort();
}
