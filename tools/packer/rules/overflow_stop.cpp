// The stop behind the launcher's bounded buffers when the packer compiles
// the launcher's own rules (the command-line quoting): a text that does not
// fit the 32,768-unit command line is a fault of the packer's own making,
// so it ends the run like any toolchain failure, with exit code 3.
#include "diagnostics/report.h"

#include <cstdio>
#include <cstdlib>

[[noreturn]] void abnormal_stop()
{
    std::fputs("packer: error: a command line of the toolchain does not fit in 32767 units\n", stderr);
    std::exit(3);
}
