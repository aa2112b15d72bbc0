// The texts that name the maker in every file the program writes: the plain TIFF's header
// (libbandsave.so), the compressed TIFFs and the PDF.
#pragma once

namespace bandsave {

inline constexpr char kSoftware[] = "latentra.example Latentra 10.1 https://latentra.example/";
inline constexpr char kArtist[] = "latentra.ex";

}  // namespace bandsave
