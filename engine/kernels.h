// The run-time switch between the vector kernels (SSE2 shift limiting, AVX2 ink counting) and
// the portable loops that do the same work one value at a time. Both are always compiled, so
// tests can run every fast path and its portable twin on the same machine.
#pragma once

namespace latentra {

enum class Kernels {
    Auto,      // the vector kernels where the processor has them
    Portable,  // the portable loops only
};

}  // namespace latentra
