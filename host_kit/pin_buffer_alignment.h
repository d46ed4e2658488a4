// How far apart the boundaries lie that a host's pin buffers start on: the reference host
// allocates its buffers so, and the validator offsets its own from them, since the contract
// promises a module no alignment at all.
#pragma once

#include <new>

inline constexpr std::align_val_t pinBufferAlignment{64};
