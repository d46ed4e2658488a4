# One place for the flags every target shares.
#
# Floating point is IEEE double/single on SSE2 everywhere, with no contraction into fused
# multiply-adds and no fast-math, so every build writes the same bits. On 32-bit x86 that
# means SSE2 instead of x87, as the Windows toolchains default to.
add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()

if(WIN32)
  # A 32-bit Windows host may call with the stack aligned to 4 bytes only; every function
  # realigns where it needs to. Everything is linked statically so the binaries need no
  # runtime DLLs beyond Windows' own.
  add_compile_options(-mstackrealign)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

option(TANVELLE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TANVELLE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Coverage-guided fuzzing (clang): every target is instrumented; only the fuzz targets link
# libFuzzer's driver (fuzz/CMakeLists.txt).
option(TANVELLE_FUZZ "Build the fuzz targets, with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TANVELLE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

option(TANVELLE_SANITIZE_THREADS "Build with ThreadSanitizer" OFF)
if(TANVELLE_SANITIZE_THREADS)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
