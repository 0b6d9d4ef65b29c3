// What Windows accepts as a file or folder name.
#include "packing/windows_names.h"

#include <cstdint>

#include "packing/upper_case_table.h"

bool is_forbidden_unit(char16_t c)
{
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
           c == u'*' || c == u'\\' || c == u'/';
}

// Windows folds one UTF-16 unit at a time; characters outside the BMP and
// those whose upper case is longer than one character are kept.
static char16_t fold_unit(char16_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    // Binary search over the ranges, which are sorted and do not overlap.
    size_t low = 0, high = sizeof UPPER_CASE_RANGES / sizeof UPPER_CASE_RANGES[0];
    while (low < high) {
        size_t middle = (low + high) / 2;
        const UpperCaseRange &range = UPPER_CASE_RANGES[middle];
        if (c < range.first)
            high = middle;
        else if (c > range.last)
            low = middle + 1;
        else
            return (c - range.first) % range.step == 0 ? char16_t(int32_t(c) + range.delta) : c;
    }
    return c;
}

std::u16string folded_name(const std::u16string &name)
{
    std::u16string out = name;
    for (char16_t &c : out)
        c = fold_unit(c);
    return out;
}

std::string reserved_device_name(const std::u16string &component)
{
    // The device is the part before the first dot, trailing spaces ignored:
    // "con.txt", "Aux .dat" and "COM1" all name a device.
    size_t end = component.find(u'.');
    std::u16string base = folded_name(component.substr(0, end));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    std::string ascii;
    for (char16_t c : base) {
        // COM and LPT take the superscript digits one, two and three too.
        if (c == 0xB9)
            ascii += '1';
        else if (c == 0xB2)
            ascii += '2';
        else if (c == 0xB3)
            ascii += '3';
        else if (c < 0x80)
            ascii += char(c);
        else
            return "";
    }
    for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (ascii == device)
            return ascii;
    if (ascii.size() == 4 && (ascii.compare(0, 3, "COM") == 0 || ascii.compare(0, 3, "LPT") == 0) &&
        ascii[3] >= '1' && ascii[3] <= '9')
        return ascii;
    return "";
}

std::string component_problem(const std::u16string &component, bool is_file)
{
    if (component.empty())
        return "name has an empty part";
    for (char16_t c : component)
        if (is_forbidden_unit(c))
            return "name holds a character Windows does not allow in file names";
    std::string device = reserved_device_name(component);
    if (!device.empty())
        return "name is the Windows device name " + device + " (in any letter case, with any extension)";
    if (component.back() == u'.' || component.back() == u' ')
        return "name ends in a dot or a space, which Windows drops";
    if (!is_file && component.size() > COMPONENT_UNIT_LIMIT)
        return "folder name of " + std::to_string(component.size()) + " UTF-16 units passes Windows' " +
               std::to_string(COMPONENT_UNIT_LIMIT) + "-unit limit";
    if (is_file && component.size() > COMPONENT_UNIT_LIMIT - TEMPORARY_SUFFIX_LONGEST)
        return "file name of " + std::to_string(component.size()) + " UTF-16 units leaves no room for the " +
               "launcher's temporary suffix \".tmp4294967295\" within Windows' " +
               std::to_string(COMPONENT_UNIT_LIMIT) + "-unit limit (at most " +
               std::to_string(COMPONENT_UNIT_LIMIT - TEMPORARY_SUFFIX_LONGEST) + ")";
    return "";
}
