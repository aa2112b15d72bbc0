// latentra-cli assess: how well a 1-bit TIFF artwork hides its picture once printed, and how
// well its film shows it.
#include <cmath>
#include <cstdio>
#include <string>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "engine/contrast_sensitivity.h"
#include "engine/error.h"
#include "engine/number_text.h"
#include "engine/print_assessment.h"
#include "export/temporary_file.h"
#include "pictures/tiff_assess.h"

namespace latentra::cli {

namespace {

// Turns the options of assess into settings, has the artwork judged, and prints contrast, hiding
// and a verdict, with warnings for marks finer than the press holds. Values outside their range
// throw an Error before the artwork is judged. With --output, a map of where the picture shows is
// written through a RevealPng that the judging is handed, and it is finished before the figures
// are printed. The functions outside the unnamed namespace, which work out print model, pitch and
// resolution, can serve other commands too.
double Ranged(const Arguments& args, const QString& name, const char* fallback, double minimum, double maximum,
              const char* what) {
    const double value = static_cast<double>(args.number(name, fallback));
    if (!(value >= minimum && value <= maximum)) {
        throw Error(ToUtf8("--" + name + ": " + QString(what) + QString(" must lie between %1 and %2").arg(minimum).arg(maximum)));
    }
    return value;
}

// An inch is 25400 um, so 3 px at 4800 dpi are 15.875 um, shown as 16.
long Micrometres(std::int32_t pixels, double dpi) { return std::lround(pixels * 25400.0 / dpi); }

// "bars of 3 px at 4800 dpi are 16 um; this press holds 20 um"
void WarnFiner(const char* what, std::int32_t pixels, double dpi, double minimumUm) {
    // Compares the unrounded size: with a minimum of 20 um at 4800 dpi, 3 px (15.875 um) warns and
    // 4 px (21.17 um) does not. A count of 0 or less gives no warning.
    if (pixels <= 0 || pixels * 25400.0 / dpi >= minimumUm) return;
    std::fprintf(stderr, "warning: %s of %d px at %g dpi are %ld um; this press holds %g um\n", what, pixels, dpi,
                 Micrometres(pixels, dpi), minimumUm);
}

// A lower hiding figure means a better hidden picture. The limits are tried from the lowest up, so
// a value equal to kHiddenBelow already counts as faint, while a contrast equal to kClearFrom
// counts as clear.
const char* Verdict(const Assessment& a) {
    const bool clear = a.Contrast >= kClearFrom;
    if (a.Hiding < kHiddenBelow) return clear ? "hidden without the film, clear through it" : "hidden without the film, weak through it";
    if (a.Hiding < kFaintBelow) return clear ? "faint without the film, clear through it" : "faint without the film, weak through it";
    return clear ? "shows without the film, clear through it" : "shows without the film, weak through it";
}

int RunAssess(const Arguments& args) {
    const QString typed = args.argument();
    AssessmentSettings settings;
    settings.Film.Axis = args.has("axis") ? ParseAxis(args.value("axis")) : FilmAxis::X;
    settings.Model = ParsePrintModel(args);
    settings.ViewingDistanceCm = Ranged(args, "viewing-distance", "30", 5, 10000, "the viewing distance in cm");
    // This is 0 when --dpi is absent, so code after the judging must use found.Dpi, as the
    // warnings do.
    settings.Dpi = ArtworkDpi(args);
    // Without the option this is 0, which switches the warnings off below; a typed 0 does the
    // same.
    const double minimumUm = args.has("min-feature") ? Ranged(args, "min-feature", "", 0, 1000, "the finest feature in um") : 0;

    const std::filesystem::path artwork = args.inputFile(typed);
    settings.Film.Pitch = FilmPitch(args, artwork);
    // Derived from the pitch, so it has to follow the line that sets it.
    settings.Film.Opaque = DefaultOpaqueWidth(settings.Film.Pitch);
    // Both owners are declared outside the if because the settings hold only raw pointers to them,
    // which must stay valid until AssessTiffFile has returned.
    std::unique_ptr<RevealPng> png;
    std::unique_ptr<TemporaryFile> spool;
    if (args.has("output")) {
        png = std::make_unique<RevealPng>(ToPath(args.value("output")), std::vector{artwork});
        // The map's greys wait for the mean of the whole artwork: until then its filtered
        // deviation is kept on disc rather than in memory.
        spool = std::make_unique<TemporaryFile>(TemporaryFolder(), "the leak map");
        settings.LeakRows = png.get();
        settings.LeakSpool = spool.get();
    }
    const TiffAssessment found = AssessTiffFile(artwork, settings);
    const Assessment& a = found.Figures;
    // Finishing comes after the whole artwork has been judged and before any figure is printed; if
    // it throws, no figures appear.
    if (png) png->finish();
    // When the PNG itself goes to standard output, the figures need another stream or they would
    // end up inside the image data.
    std::FILE* out = MessageStream(png && png->toStandardOutput());
    std::fprintf(out, "contrast: %.4f\n", a.Contrast);
    std::fprintf(out, "hiding: %.5f\n", a.Hiding);
    std::fprintf(out, "verdict: %s\n", Verdict(a));
    if (minimumUm > 0) {
        WarnFiner(found.Features.Bars ? "bars" : "dots", found.Features.Mark, found.Dpi, minimumUm);
        WarnFiner("gaps", found.Features.Gap, found.Dpi, minimumUm);
    }
    return kExitDone;
}

}  // namespace

PrintModel ParsePrintModel(const Arguments& args) {
    PrintModel model;
    model.InkSpreadUm = Ranged(args, "ink-spread", "0", 0, 100, "the ink spread in um");
    model.PaperReflectance = Ranged(args, "paper", "0.85", 0.01, 1, "the paper's reflectance");
    model.InkReflectance = Ranged(args, "ink", "0.03", 0, 0.99, "the ink's reflectance");
    // Each value can be within its own range and the pair still be impossible: --paper 0.5 with
    // --ink 0.6 passes both checks above and is refused here, as are equal values.
    if (model.InkReflectance >= model.PaperReflectance) throw Error("--ink: the ink's reflectance must be below the paper's");
    model.YuleNielsen = Ranged(args, "yule-nielsen", "1", 1, 10, "the Yule-Nielsen factor");
    return model;
}

// Tells whether an option was typed, not whether it changes anything: --ink-spread 0 counts
// although 0 is the default. --dpi does not count, although PrintModelOptions lists it.
bool PrintModelGiven(const Arguments& args) {
    for (const char* name : {"ink-spread", "paper", "ink", "yule-nielsen"})
        if (args.has(name)) return true;
    return false;
}

// args.dpi counts in ten-thousandths, so 4800 dpi arrives as 48000000 and is divided back. The
// result 0 means that no resolution was given.
double ArtworkDpi(const Arguments& args) { return args.has("dpi") ? static_cast<double>(args.dpi("")) / 10000 : 0; }

// Returns ten-thousandths of a dpi, the same unit as args.dpi. A typed --dpi wins, and the file's
// resolution is then not looked up.
std::int64_t LpiResolution(const Arguments& args, const std::filesystem::path& artwork) {
    if (args.has("dpi")) return args.dpi("");
    const double stated = TiffResolution(artwork);
    // Written as a negation so that a NaN is refused along with 0 and negative values.
    if (!(stated > 0)) throw Error(artwork.string() + " has no resolution: give it with --dpi for --lpi");
    // Stored in pixels a centimetre, or as a float, a resolution comes back a little off what was
    // meant (7200 dpi as 2834.6458 a centimetre): taken to the hundredth, lines per inch divide it.
    const double dpi = std::round(stated * 100) / 100;
    // Tested after the rounding, so a stated 0.004 dpi has become 0 and is refused here instead of
    // reaching the division by LPI.
    if (!(dpi >= 0.01 && dpi <= 429496)) {
        throw Error(artwork.string() + " states a resolution of " + formatGeneral(static_cast<Real>(stated), '.') +
                    " dpi, which --lpi cannot divide: give --dpi or --line-width");
    }
    // 7200 dpi becomes 72000000.
    return toFixed4(static_cast<Real>(dpi));
}

// The lookup is passed as a function, so an artwork that states no resolution raises no error here
// unless filmPitch asks for one. For 400 lines per inch at 4800 dpi the pitch is 12 pixels.
std::int32_t FilmPitch(const Arguments& args, const std::filesystem::path& artwork) {
    return args.filmPitch([&] { return LpiResolution(args, artwork); });
}

// LpiResolution also reads --dpi, which is not in this list; AssessCommand gets it from
// PrintModelOptions, so a command that takes only these options has to add it itself.
std::vector<Option> FilmPitchOptions() {
    return {
        Option({"line-width"}, "PX",
               "Side of one cell in pixels, the pitch of the film's lines, 2 to 255. Required unless --lpi is given."),
        Option({"lpi"}, "LPI",
               "Lines per inch instead of --line-width: the line width is the artwork's resolution (--dpi, or the "
               "file's own) over LPI, which must come out a whole number of pixels."),
    };
}

// Rewords a missing resolution as an Error that names the option to use. Other exceptions pass
// through unchanged.
TiffAssessment AssessTiffFile(const std::filesystem::path& artwork, const AssessmentSettings& settings) {
    try {
        return AssessTiff(artwork, settings);
    } catch (const MissingResolution& e) {
        throw Error(std::string(e.what()) + ": give the resolution with --dpi");
    }
}

std::vector<Option> PrintModelOptions() {
    return {
        Option({"ink-spread"}, "UM", "How far every edge of ink grows on the press, in micrometres (default 0)."),
        Option({"paper"}, "R", "Reflectance of the paper, up to 1 (default 0.85)."),
        Option({"ink"}, "R", "Reflectance of solid ink, below the paper's (default 0.03)."),
        Option({"yule-nielsen"}, "N", "Yule-Nielsen factor, 1 to 10 (default 1: the Murray-Davies law)."),
        Option({"dpi"}, "DPI", "Resolution of the artwork, for the ink spread and --lpi (default: the file's own)."),
    };
}

Command AssessCommand() {
    Command c;
    c.Name = "assess";
    c.Summary = "judge a 1-bit TIFF artwork as printed: how well it hides, how well its film shows";
    c.Description =
        "Prints two figures for the artwork as a press prints it (marks grown by the ink spread,\n"
        "the halftone's reflectance by the Murray-Davies law, or Yule-Nielsen's): 'contrast', the\n"
        "picture seen through the decoder film (the measure of 'reveal', which it equals for an\n"
        "ideal print), and 'hiding', how much of the picture shows without the film: the print's\n"
        "reflectance with the line screen averaged out, seen at the viewing distance through the\n"
        "eye's contrast sensitivity, as a root mean square over the mean (below 0.003 it does not\n"
        "show). Then a verdict. The file is read a row of cells at a time.";
    c.Argument = "ARTWORK.tif";
    c.ArgumentHelp = "The bilevel TIFF to judge; - reads standard input.";
    c.ArgumentComplete = Completion::File;
    c.ArgumentPattern = "*.[tT][iI][fF]*";
    c.Options = FilmPitchOptions();
    c.Options.insert(c.Options.end(), {
        Option({"viewing-distance"}, "CM", "Distance from the eye to the print in centimetres (default 30)."),
        Option({"o", "output"}, "FILE",
               "PNG file of where the picture shows without the film: grey where nothing shows, darker or "
               "lighter by up to 1 % contrast; - writes standard output, the figures then going to standard error.")
            .files("*.[pP][nN][gG]"),
        Option({"min-feature"}, "UM",
               "Finest line or gap the press holds in micrometres (20 to 25 for offset); warns of finer bars, dots "
               "or gaps."),
        AxisOption(),
    });
    // This list brings in --dpi, which the pitch options added first rely on for --lpi.
    for (Option& o : PrintModelOptions()) c.Options.push_back(o);
    c.Run = RunAssess;
    return c;
}

}  // namespace latentra::cli
