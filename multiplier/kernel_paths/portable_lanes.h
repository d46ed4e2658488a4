// The product kernel's lanes in plain C++, for any CPU.
#pragma once

struct PortableLanes {
  static constexpr int samplesPerPass = 4;
  // Four passes (sixteen samples) in flight in the general rule, to cover the multiplications'
  // latency wherever the compiler maps these lanes onto vectors.
  static constexpr int generalRulePasses = 4;
  struct Doubles { double lane[samplesPerPass]; };
  struct Floats { float lane[samplesPerPass]; };

  static Doubles widen(const float* in) {
    Doubles wide;
    for (int s = 0; s < samplesPerPass; ++s) wide.lane[s] = in[s];
    return wide;
  }
  static Doubles multiply(Doubles left, Doubles right) {
    for (int s = 0; s < samplesPerPass; ++s) left.lane[s] *= right.lane[s];
    return left;
  }
  static Doubles broadcast(double value) {
    Doubles wide;
    for (double& lane : wide.lane) lane = value;
    return wide;
  }
  static void narrowStore(float* out, Doubles wide) {
    for (int s = 0; s < samplesPerPass; ++s) out[s] = static_cast<float>(wide.lane[s]);
  }
  static Floats load(const float* in) {
    Floats pass;
    for (int s = 0; s < samplesPerPass; ++s) pass.lane[s] = in[s];
    return pass;
  }
  static void store(float* out, Floats pass) {
    for (int s = 0; s < samplesPerPass; ++s) out[s] = pass.lane[s];
  }
};
