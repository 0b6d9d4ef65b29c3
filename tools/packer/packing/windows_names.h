// What Windows accepts as a file or folder name, for names of the
// application folder and the parts of a spec. Pure code, no Windows header.
#pragma once
#include <string>

#include "payload/tree_rules.h"

const size_t COMPONENT_UNIT_LIMIT = 255;

/*! is_forbidden_unit() : @return true for a unit no Windows file name holds
 *  (control characters, < > : " | ? * and both slashes). */
bool is_forbidden_unit(char16_t c);

/*! reserved_device_name() : @return the device ("CON", "COM1", ...) that the
 *  component names whatever its letter case and extension, or empty. */
std::string reserved_device_name(const std::u16string &component);

/*! component_problem() : the checks every name part must pass: not empty, no
 *  forbidden unit, no device name, no trailing dot or space, at most 255
 *  units; a file name (the last part) must also leave room for the
 *  launcher's temporary suffix. @return empty, or the reason. */
std::string component_problem(const std::u16string &component, bool is_file);

/*! folded_name() : the name as Windows compares file names: every UTF-16
 *  unit mapped to its simple upper case (surrogates unchanged). */
std::u16string folded_name(const std::u16string &name);
