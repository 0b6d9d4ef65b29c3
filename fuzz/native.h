// What the native (non-Windows) builds of the pure code need: an
// abnormal_stop that a test can catch, and the two Windows splitting rules
// the quoting must invert.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <string>
#include <vector>

#include "launcher/quoting.h"

// Where abnormal_stop lands; null makes it abort, as an unexpected stop must.
extern std::jmp_buf *stop_landing;

/*! ends_in_stop() : runs body and @return true when it ended in
 *  abnormal_stop, false when it returned. body must own nothing that needs a
 *  destructor: the stop jumps over its frames. */
template <typename Body> bool ends_in_stop(Body body)
{
    std::jmp_buf landing;
    std::jmp_buf *outer = stop_landing;
    stop_landing = &landing;
    if (setjmp(landing) != 0) {
        stop_landing = outer;
        return true;
    }
    body();
    stop_landing = outer;
    return false;
}

typedef std::vector<std::wstring> Arguments;

// The Microsoft C run time's rule (argv of a wmain): "" inside quotes is a
// literal quote and quoting goes on.
Arguments split_like_crt(const wchar_t *command_line);
// Where that rule's program name ends: quotes switch quoting on and off,
// and the first blank or tab outside quotes ends it.
size_t crt_program_name_length(const wchar_t *command_line);
// CommandLineToArgvW's rule: "" inside quotes is a literal quote that also
// ends quoting.
Arguments split_like_shell(const wchar_t *command_line);
