// The binding of libbandsave.so: loaded by its bare name at every export, so the system's
// library search order applies (the programs' RUNPATH of $ORIGIN finds the copy beside them).
#pragma once

#include <cstdint>

#include "bandsave/output_stream.h"

namespace latentra {

using SaveTiffFunction = std::int32_t (*)(bandsave::OutputStream& stream, std::uint16_t samples,
                                          std::int32_t width, std::int32_t height,
                                          std::int64_t xResolution, std::int64_t yResolution);

#if defined(_WIN32)
inline constexpr const char* kBandsaveLibrary = "bandsave.dll";
#else
inline constexpr const char* kBandsaveLibrary = "libbandsave.so";
#endif

// Loads the library (never unloaded) and looks up savetiff0. Throws Error
// "Cannot load libbandsave.so: REASON" or "libbandsave.so has no routine savetiff0".
SaveTiffFunction LoadSaveTiff();

}  // namespace latentra
