/*
 * Allocates the zeroed, aligned buffers and looks them up by pin position.
 */
#include "reference_host/pin_buffers.h"

#include <algorithm>

PinBuffers::PinBuffers(int32_t pinCount, int32_t blockSizeSamples) : blockSize(blockSizeSamples) {
  for (int32_t position = 0; position < pinCount; ++position) {
    // The aligned form of new[] must stay paired with the aligned delete[] in AlignedFree.
    auto* samples = static_cast<float*>(::operator new[](sizeof(float) * blockSize, alignment));
    std::fill_n(samples, blockSize, 0.0f);
    buffers.emplace_back(samples);
  }
}

float* PinBuffers::at(int32_t position) const {
  return position >= 0 && position < count() ? buffers[position].get() : nullptr;
}
