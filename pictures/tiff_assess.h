// The print assessment of a 1-bit TIFF artwork from any program, read a row of cells at a time
// through the TIFF input layer: uncompressed files on several threads at once, others in order.
#pragma once

#include <filesystem>
#include <optional>

#include "engine/error.h"
#include "engine/print_assessment.h"

namespace latentra {

struct TiffAssessment {
    Assessment Figures;
    double Dpi = 0;          // the resolution used: the file's, or the one given
    FeatureSizes Features;   // the finest mark and gap, from the rows of cells that chose the phase
};

// Thrown as "FILE has no resolution" when neither the file nor the settings give one.
class MissingResolution : public Error {
public:
    using Error::Error;
};

// `settings.Dpi` of 0 takes the file's resolution (its XResolution tag, in inches or
// centimetres). With no phase in settings.Film the phase of strongest contrast is found first,
// as the reveal finds it. Errors as RevealTiff's, and MissingResolution.
TiffAssessment AssessTiff(const std::filesystem::path& file, AssessmentSettings settings);

// The resolution `file` states in dots per inch (its XResolution tag, in inches or centimetres),
// or 0 where it states none. Errors as RevealTiff's for a file libtiff cannot open.
double TiffResolution(const std::filesystem::path& file);

}  // namespace latentra
