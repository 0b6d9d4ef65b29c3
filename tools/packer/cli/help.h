// The help texts of every command.
#pragma once
#include <string>

/*! show_help() : prints the general help (empty command) or one command's on
 *  stdout. @return EXIT_OK, or EXIT_USAGE after a message for an unknown command. */
int show_help(const std::string &command);
