// Every module profile this tree's hosts know, registered with the validator once per process:
// modhost's validate, replay and fuzz and the fuzz targets all find a module's checks and
// script models by its label among these.
#pragma once

void registerKnownProfiles();
