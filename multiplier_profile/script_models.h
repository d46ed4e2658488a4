// What a host script's player knows the multiplier must do beyond any module's contract: the
// product its rules give at every sample written, and when its idle countdown asks to idle.
#pragma once

#include "validator/script_player.h"

#include <memory>

// The models for one instance of the multiplier.
std::unique_ptr<ScriptModel> multiplierScriptModel();
