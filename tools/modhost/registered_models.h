// The script models a library's modules have by their labels' registered profiles, for a
// player run in the child that loaded the library.
#pragma once

#include "host_kit/module_library.h"
#include "validator/script_player.h"

ScriptModels registeredScriptModels(ModuleLibrary& library);
