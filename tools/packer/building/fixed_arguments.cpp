#include "building/fixed_arguments.h"

#include "common/text.h"
#include "paths/spec_tokens.h"

/*! app_dir_at() : @return true when text holds {APP_DIR}, in any letter
 *  case, from unit at, by the launcher's own matching. */
static bool app_dir_at(const std::u16string &text, size_t at)
{
    // at may equal the size: c_str() then points at the terminating zero, which is still readable.
    return at <= text.size() && opens_app_dir(text.c_str() + at) != 0;
}

bool check_fixed_arguments(const std::vector<std::string> &given, std::vector<std::u16string> *arguments,
                           std::string *problem)
{
    // On failure the list keeps the arguments converted before the bad one, so it is complete only
    // when true is returned.
    arguments->clear();
    for (const std::string &text : given) {
        std::u16string units;
        if (!utf8_to_utf16(text, &units)) {
            *problem = "--arg is not valid UTF-8";
            return false;
        }
        for (size_t i = 0; i < units.size(); i++) {
            if (app_dir_at(units, i)) {
                // The sizeof is 10 with its terminating zero, so this adds 8 and the loop's own
                // step makes it 9, the placeholder's length. Its closing brace is therefore never
                // tested as a stray one.
                i += sizeof "{APP_DIR}" - 2;
            } else if (units[i] == u'{' || units[i] == u'}') {
                *problem = "--arg '" + printable(text) + "': the brace at character " +
                           std::to_string(i + 1) +
                           " is not part of {APP_DIR}, the only placeholder of fixed arguments";
                return false;
            }
        }
        arguments->push_back(units);
    }
    return true;
}

// Changes a to z only, independent of the locale, and works on a copy so the warning can show the
// argument as typed.
static std::u16string upper_ascii(std::u16string text)
{
    for (char16_t &unit : text)
        if (unit >= u'a' && unit <= u'z')
            unit = char16_t(unit - u'a' + u'A');
    return text;
}

std::vector<std::string> cmd_recipe_warnings(const std::u16string &main_name,
                                             const std::vector<std::u16string> &arguments)
{
    std::vector<std::string> warnings;
    size_t slash = main_name.rfind(u'\\');
    if (upper_ascii(slash == std::u16string::npos ? main_name : main_name.substr(slash + 1)) != u"CMD.EXE")
        return warnings;
    for (size_t i = 1; i < arguments.size(); i++) {
        std::u16string option = upper_ascii(arguments[i - 1]);
        if ((option == u"/C" || option == u"/K") && app_dir_at(arguments[i], 0))
            warnings.push_back("--arg '" + printable(utf16_to_utf8(arguments[i])) + "' after " +
                               utf16_to_utf8(arguments[i - 1]) +
                               ": the launcher quotes {APP_DIR}, and cmd.exe strips the first and the last "
                               "quote of a line that begins with one, so a caller's quoted argument would be "
                               "read as commands; write '@" +
                               printable(utf16_to_utf8(arguments[i])) + "' after /d /c");
    }
    return warnings;
}
