// The packer's commands, one function each, bound to their names by the
// command table. Each gets the read command line and its own rule.
#pragma once
#include "cli/command_line.h"

int run_payload(const CommandLine &line, const CommandRule &command);
int run_build(const CommandLine &line, const CommandRule &command);
int run_list(const CommandLine &line, const CommandRule &command);
int run_verify(const CommandLine &line, const CommandRule &command);
int run_extract(const CommandLine &line, const CommandRule &command);
