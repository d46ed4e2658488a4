// The order a patch's modules run in within a block: each after every module that feeds it, so
// that a block's samples reach the end of the chain in the same block. Computed once per patch.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "reference_host/patch/patch_file.h"

// Indices into patch.modules; among modules free to run, the one the file gives first goes first.
// A cycle has no such order: refused with one line naming its modules in order, from the one the
// file gives first, at the connection that leaves it (`a cycle: a -> b -> c -> a`).
bool runningOrder(const PatchFile& patch, std::vector<size_t>& order, std::string& error);
