// The build-time check of an extraction spec, by the launcher's own
// expansion rules, and a description of where it unpacks on a user's
// machine. Pure code, no Windows header.
#pragma once
#include <cstddef>
#include <string>

// The values that {COMPANY}, {PRODUCT} and the version placeholders insert.
struct SpecValues {
    std::u16string company, product, version;
};

struct SpecFault {
    size_t position; // 1-based UTF-16 unit of the spec where the fault is; 0: the spec as a whole
    std::string problem;
};

/*! check_spec() : whether the launcher expands spec into a usable absolute
 *  folder: every placeholder closed and known, no brace out of place, no
 *  character or device name Windows refuses in the fixed text (the inserted
 *  company, product and version included), not relative unless
 *  allow_relative, and short enough for the launcher's 4096-unit path
 *  buffer. @return true, or false with *fault set to the first fault. */
bool check_spec(const std::u16string &spec, const SpecValues &values, bool allow_relative, SpecFault *fault);

struct SpecTarget {
    std::string with_variables; // "%LOCALAPPDATA%\Company\App\1.0"
    std::string typical;        // "C:\Users\<user>\AppData\Local\Company\App\1.0"
    size_t typical_units;       // length of typical for a user name of TYPICAL_USER_UNITS
    bool same_every_start;      // no {PID}, {RANDOM}, {TIME} or {TIME_US}
    bool follows_launcher; // {PROGRAM}, {PROGRAM_BASE} or {PROGRAM_DIR}: depends on where the launcher lies
};

// The user name length assumed for typical_units: C:\Users\ and 20 characters.
const size_t TYPICAL_USER_UNITS = 20;

/*! describe_spec_target() : where a spec that passed check_spec unpacks,
 *  shown with environment variables and as a typical path. launcher_name is
 *  the launcher's file name, for {PROGRAM}; a launcher is assumed to lie in
 *  C:\Users\<user>\Downloads. Texts are UTF-8. */
SpecTarget describe_spec_target(const std::u16string &spec, const SpecValues &values,
                                const std::u16string &launcher_name);
