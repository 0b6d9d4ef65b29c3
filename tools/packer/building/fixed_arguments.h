// Fixed leading arguments for the main program (build --arg): the one
// placeholder they may hold, checked when the launcher is built.
#pragma once
#include <string>
#include <vector>

/*! check_fixed_arguments() : converts every --arg to UTF-16. @return false,
 *  with *problem naming the argument, for text that is not UTF-8 or a brace
 *  that does not open or close {APP_DIR} (in any letter case), the only
 *  placeholder of fixed arguments. */
bool check_fixed_arguments(const std::vector<std::string> &given, std::vector<std::u16string> *arguments,
                           std::string *problem);

/*! cmd_recipe_warnings() : for a main program named cmd.exe, one warning for
 *  each fixed argument after /c or /k that begins with {APP_DIR}. */
std::vector<std::string> cmd_recipe_warnings(const std::u16string &main_name,
                                             const std::vector<std::u16string> &arguments);
