// Fuzz target: the packer's build-time check of an extraction spec. The
// first byte chooses whether a relative spec is allowed; the rest are
// UTF-16LE units of the spec. The check must give a fault inside the spec
// or accept it, and an accepted spec must describe a folder with every
// placeholder replaced.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "packing/spec_check.h"

static void invariant(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A lone surrogate is shown as "\u{dc00}"; any other brace would be a
// placeholder the description failed to replace.
static bool no_placeholder_left(const std::string &text)
{
    for (size_t at = text.find_first_of("{}"); at != std::string::npos;
         at = text.find_first_of("{}", at + 1)) {
        bool escape_open = text[at] == '{' && at >= 2 && text.compare(at - 2, 2, "\\u") == 0;
        bool escape_close = text[at] == '}' && at >= 7 && text.compare(at - 7, 3, "\\u{") == 0;
        if (!escape_open && !escape_close)
            return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    bool allow_relative = (data[0] & 1) != 0;
    std::u16string spec;
    for (size_t i = 1; i + 1 < size; i += 2)
        spec.push_back(char16_t(data[i] | data[i + 1] << 8));
    const SpecValues values = {u"Acme, Inc.", u"Tool", u"1.2.3.4"};
    SpecFault fault{0, ""};
    if (!check_spec(spec, values, allow_relative, &fault)) {
        invariant(fault.position <= spec.size(), "the fault lies inside the spec");
        invariant(!fault.problem.empty(), "a fault says what it is");
        return 0;
    }
    invariant(!spec.empty(), "an empty spec is refused");
    SpecTarget target = describe_spec_target(spec, values, u"Tool.exe");
    invariant(!target.with_variables.empty() && !target.typical.empty(), "an accepted spec names a folder");
    invariant(no_placeholder_left(target.with_variables) && no_placeholder_left(target.typical),
              "no brace is left in the description");
    return 0;
}
