// Which arguments of a request to the host its opcode gives a meaning to. A module passes zero
// in every other one and opt = 0 always, so that a host may one day give them a meaning.
#pragma once

#include <string>

#include "host_kit/request_log.h"

// Cheap enough for a host to ask of every request, inside a process routine too.
bool hasStrayArguments(const HostRequest& request);
// "value 3, ptr 0x10" for the arguments a request should have left zero; "" when it did. A
// code outside the table is judged by the checks of unknown codes, not here.
std::string strayArgumentsOf(const HostRequest& request);
