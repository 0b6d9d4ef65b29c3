// Fixed leading arguments for the main program (build --arg): the one
// placeholder they may hold, checked when the launcher is built.
#pragma once
#include <string>
#include <vector>

/*! check_fixed_arguments() : converts every --arg to UTF-16, refusing text
 *  that is not UTF-8 and any brace that does not open or close {APP_DIR}
 *  (in any letter case), the only placeholder of fixed arguments.
 *  @return EXIT_OK, or EXIT_USAGE after a message naming the argument. */
int check_fixed_arguments(const std::vector<std::string> &given, std::vector<std::u16string> *arguments);
