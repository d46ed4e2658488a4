// The script models of a library's modules, from the profiles registered for the labels they
// give: what modhost replay, modhost fuzz and the fuzz targets hand the player alike.
#pragma once

#include "host_kit/module_library.h"
#include "validator/script_player.h"

ScriptModels registeredScriptModels(ModuleLibrary& library);
