// Pins as a user names them on a command line: by the name the module describes, or by the
// description index `modhost info` lists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host_kit/pin_layout.h"

// The description `pin` names: by name first, since a name may be all digits, else by index.
// False with a one-line reason when no description or more than one has that name.
bool findDescription(const std::vector<DescribedPin>& descriptions, const std::string& pin, size_t& found,
                     std::string& error);
