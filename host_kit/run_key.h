// A secret for one isolated run, drawn from the system's random source: the parent knows it and
// the child's writer puts it in every record, so that a line the module writes into the records'
// channel without it is no record.
#pragma once

#include <string>

// 32 hexadecimal digits (128 bits), or empty when the system gave no random bytes.
std::string freshRunKey();
