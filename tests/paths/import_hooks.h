// Which to use, these hooks or the fault seam (tests/seams/fault_seam.h):
// tests/README.md, "Faults the machine will not produce".
// Lets a test see or steer the system calls that the code under test makes,
// without any seam in that code: the executable's import slot for one
// function is pointed at a replacement for the life of an ImportHook.
#pragma once

struct ImportHook {
    void **slot;
    void *original;
    ImportHook(const char *dll, const char *function, void *replacement);
    ~ImportHook();
    ImportHook(const ImportHook &) = delete;
    ImportHook &operator=(const ImportHook &) = delete;
};

// The original function behind a hook, with its own type.
template <typename F> F original_of(const ImportHook &hook) { return reinterpret_cast<F>(hook.original); }
