// Cases that must end the process through abnormal_stop: each runs in a
// child process of the unit test program, whose exit code tells the result.
#pragma once
#include <cstdint>

struct StopCase {
    const char *name;
    void (*run)(int argument);
    StopCase *next;
};

struct StopCaseRegistration {
    explicit StopCaseRegistration(StopCase *stop_case);
};

// STOP_CASE(name) { body }: registers a case that the test expects to stop;
// the body sees the int `argument` it was run with (a row of a table, say).
#define STOP_CASE(name)                                                                                      \
    static void name(int argument);                                                                          \
    static StopCase name##_case = {#name, name, nullptr};                                                    \
    static StopCaseRegistration name##_registration(&name##_case);                                           \
    static void name([[maybe_unused]] int argument)

/*! stop_case_exit_code() : runs the named case with argument in a child
 *  process of this program and @return its exit code (0 when the case
 *  returned normally). */
uint32_t stop_case_exit_code(const char *name, int argument = 0);

/*! run_stop_case() : the child's side: runs the named case. @return 0 when it
 *  returned, 99 when no such case is registered. */
int run_stop_case(const wchar_t *name, int argument);
