// Checking an SVG before librsvg reads it. libxml2's reader finds the references, the text, the
// style sheets and the shapes (with entities and character references resolved as librsvg sees
// them); the image headers are read here by hand, a few fields each, because no library sizes
// all of these without decoding.
#include "pictures/svg_document.h"

#include <libxml/xmlreader.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "engine/error.h"
#include "pictures/input_file.h"
#include "pictures/svg_drawing.h"

namespace latentra {

namespace {

// SVG documents drawn as images of images are walked this deep; deeper ones are refused.
constexpr int kMaxDepth = 8;

// Up to `size` bytes of an image at `offset`: fewer only where it ends.
using ReadFn = std::function<std::size_t(std::uint64_t offset, std::uint8_t* into, std::size_t size)>;

// Assembled byte by byte, so neither alignment nor the machine's own byte order matters: the bytes
// 1, 2 give 258 by Big16 and 513 by Little16.
std::uint32_t Big16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t Big32(const std::uint8_t* p) { return Big16(p) << 16 | Big16(p + 2); }
std::uint32_t Little16(const std::uint8_t* p) { return std::uint32_t{p[1]} << 8 | p[0]; }
std::uint32_t Little32(const std::uint8_t* p) { return Little16(p + 2) << 16 | Little16(p); }

// A gzipped SVG image inflated, to at most kMaxInflated bytes; what cannot be inflated is left
// for librsvg to refuse.
constexpr std::size_t kMaxInflated = std::size_t{64} << 20;
std::vector<std::uint8_t> Gunzipped(const std::vector<std::uint8_t>& packed) {
    std::vector<std::uint8_t> out;
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return out;
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(packed.size(), std::numeric_limits<uInt>::max()));
    std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
    int status = Z_OK;
    // The stream's end, damaged data and input that runs out each give a status other than Z_OK
    // and end the loop; what was inflated up to there is returned.
    while (status == Z_OK) {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        // Checked after each 64 KB chunk, so the output passes the cap by at most one chunk. z has
        // no destructor, hence the inflateEnd before the throw.
        if (out.size() > kMaxInflated) {
            inflateEnd(&z);
            throw Error("a compressed SVG image in it inflates to more than " + std::to_string(kMaxInflated >> 20) + " MB");
        }
    }
    inflateEnd(&z);
    return out;
}

// State shared by one whole check: pixels, style sheet bytes and files seen add up over the nested
// documents, while what a single document contains is gathered in its own DocumentReading. Control
// goes from document to reference to image and, for an SVG image, back to document one level
// deeper. Passing a limit at any level throws Error and ends the check.
struct Walk {
    std::uint64_t pixels = 0;
    // Files already sized or walked: each counts once, however often it is referenced (librsvg
    // loads it once), and a document referring to itself is not walked again.
    std::set<std::filesystem::path> seen;
    bool filters = false;  // in the document walked first

    // Both sizes come from fields of at most 32 bits, so their product fits in 64. The total is
    // tested at each image, and the first one to exceed it ends the walk.
    void add(std::uint64_t width, std::uint64_t height) {
        pixels += width * height;
        if (pixels > kMaxSvgImagePixels)
            throw Error("its images have more than " + std::to_string(kMaxSvgImagePixels >> 20) +
                        " million pixels in all (one of " + std::to_string(width) + " x " + std::to_string(height) +
                        "); this program reads no more");
    }

    // The markers up to the first frame header, which holds the size.
    void jpeg(const ReadFn& read) {
        // Starts behind the two-byte start marker, which image has already matched.
        std::uint64_t at = 2;
        std::uint8_t m[9];
        for (;;) {
            if (read(at, m, 2) != 2 || m[0] != 0xFF) return;
            const std::uint8_t code = m[1];
            if (code == 0xFF) {  // fill byte
                ++at;
                continue;
            }
            // These markers stand alone: no length field follows, so two bytes are all there is to
            // skip.
            if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
                at += 2;
                continue;
            }
            if (code == 0xD9 || code == 0xDA) return;
            if (read(at, m, 9) < 4) return;
            // C4, C8 and CC lie within the range of the frame headers but are not frames: Huffman
            // tables, a reserved marker and arithmetic coding conditions.
            const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
            if (frame) {
                // After the marker, the length and one byte of precision, the height stands at
                // offset 5 and the width at 7.
                if (read(at, m, 9) == 9) add(Big16(m + 7), Big16(m + 5));
                return;
            }
            // The length counts its own two bytes but not the marker's: a segment of length 16 at
            // offset 2 leads to offset 20.
            at += 2 + Big16(m + 2);
        }
    }

    // The logical screen and every frame, each of which gdk-pixbuf holds decoded.
    void gif(const ReadFn& read) {
        std::uint8_t b[10];
        if (read(6, b, 7) != 7) return;
        add(Little16(b), Little16(b + 2));
        // Six bytes of signature and seven of screen descriptor come before the global colour
        // table, if there is one.
        std::uint64_t at = 13;
        // The low three bits give the table's size: 7 means 256 colours of 3 bytes, 3 << 8 = 768.
        if (b[4] & 0x80) at += 3u << ((b[4] & 7) + 1);
        // Steps over data sub-blocks, each a length byte and that many bytes, up to the empty one
        // that ends them; a length of 4 moves at by 5. False when the file ends first.
        const auto skipBlocks = [&] {
            for (std::uint8_t n = 0;; at += 1 + n) {
                if (read(at, &n, 1) != 1) return false;
                if (n == 0) {
                    ++at;
                    return true;
                }
            }
        };
        for (;;) {
            if (read(at, b, 1) != 1) return;
            if (b[0] == 0x21) {
                // Past the introducer and the label; the rest of an extension is sub-blocks.
                at += 2;
                if (!skipBlocks()) return;
            } else if (b[0] == 0x2C) {
                if (read(at, b, 10) != 10) return;
                add(Little16(b + 5), Little16(b + 7));
                at += 10;
                if (b[9] & 0x80) at += 3u << ((b[9] & 7) + 1);
                ++at;  // the code size
                if (!skipBlocks()) return;
            } else {
                return;
            }
        }
    }

    // Follows the offset at byte 4 to the first directory and takes the size from its 12-byte
    // entries. A directory cut short keeps what was found before the cut, and a side that was not
    // found counts as 0.
    void tiff(const ReadFn& read, bool little) {
        std::uint8_t b[12];
        const auto u16 = [&](const std::uint8_t* p) { return little ? Little16(p) : Big16(p); };
        const auto u32 = [&](const std::uint8_t* p) { return little ? Little32(p) : Big32(p); };
        if (read(4, b, 4) != 4) return;
        const std::uint64_t ifd = u32(b);
        if (read(ifd, b, 2) != 2) return;
        const std::uint32_t entries = u16(b);
        std::uint64_t width = 0, height = 0;
        for (std::uint32_t i = 0; i < entries; ++i) {
            if (read(ifd + 2 + 12 * std::uint64_t{i}, b, 12) != 12) break;
            const std::uint32_t tag = u16(b), type = u16(b + 2);
            // A 16-bit value stands in the first two bytes of the four-byte field in either byte
            // order, so it cannot be read as a 32-bit one. Other types count as 0.
            const std::uint64_t value = type == 3 ? u16(b + 8) : type == 4 ? u32(b + 8) : 0;
            if (tag == 256) width = value;
            if (tag == 257) height = value;
        }
        add(width, height);
    }

    // Sizes one image (or walks one SVG document) from its first bytes.
    // Returns what an SVG document draws, nothing for pictures.
    SvgDrawing image(const ReadFn& read, const std::function<std::vector<std::uint8_t>()>& whole,
                 const std::filesystem::path& folder, int depth) {
        // The signature tests need no more than these bytes, and whole is called just for SVG
        // text, so a picture costs a few small reads. The search for '<' comes last because it is
        // the loosest test: a picture's header may contain that byte too.
        std::uint8_t h[32] = {};
        const std::size_t got = read(0, h, sizeof h);
        if (got >= 24 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(h + 12, "IHDR", 4) == 0) {
            add(Big32(h + 16), Big32(h + 20));
        } else if (got >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) {
            jpeg(read);
        } else if (got >= 13 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0)) {
            gif(read);
        } else if (got >= 26 && h[0] == 'B' && h[1] == 'M') {
            if (Little32(h + 14) == 12) {
                add(Little16(h + 18), Little16(h + 20));
            } else {
                // A negative height marks rows stored from the top down. It is negated in 64 bits:
                // -600 gives 600, and the lowest 32-bit value, which has no positive 32-bit
                // counterpart, also comes out right.
                const auto height = static_cast<std::int32_t>(Little32(h + 22));
                add(Little32(h + 18), height < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{height})
                                                 : static_cast<std::uint64_t>(height));
            }
        } else if (got >= 8 && (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0)) {
            tiff(read, h[0] == 'I');
        } else if (got >= 2 && h[0] == 0x1F && h[1] == 0x8B) {  // a gzipped SVG, which librsvg inflates
            // depth is that of the document holding the reference, 0 for the first one. Documents
            // are thus read down to depth 8, and an SVG image inside one of those is refused.
            if (depth >= kMaxDepth) throw Error("its SVG images are nested more than " + std::to_string(kMaxDepth) + " deep");
            const std::vector<std::uint8_t> text = Gunzipped(whole());
            return document(text, folder, depth + 1);
        } else if (got > 0 && std::find(h, h + got, '<') != h + got) {
            if (depth >= kMaxDepth) throw Error("its SVG images are nested more than " + std::to_string(kMaxDepth) + " deep");
            const std::vector<std::uint8_t> text = whole();
            return document(text, folder, depth + 1);
        }
        return {};
    }

    // Returns what an SVG document referred to draws, each time it is drawn.
    SvgDrawing reference(const std::string& href, const std::filesystem::path& folder, int depth);
    // Returns the most the document draws; throws where it makes more than kMaxSvgDashes dashes
    // or kMaxSvgMarkers markers.
    SvgDrawing document(std::span<const std::uint8_t> text, const std::filesystem::path& folder, int depth);
    // Adds a style sheet the document loads, and those it imports, to `bound`.
    void styleSheet(const std::string& href, const std::filesystem::path& folder, SvgDrawingBound& bound);

    // An entry is made when a file's walk ends. A path in seen without an entry here is still
    // being walked or could not be read, and reference answers it with an empty drawing.
    std::map<std::filesystem::path, SvgDrawing> drawingOf;  // of the SVG files walked
    std::set<std::filesystem::path> sheets;
    std::uint64_t sheetBytes = 0;
};

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' without two hexadecimal digits after it stays as it is: "100%" is unchanged, while "%20"
// becomes 2 * 16 + 0 = 32, a space.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::uint8_t> Base64Decoded(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=') break;
        if (v < 0) continue;  // blanks and line breaks
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // The rest of an incomplete group. "TWE=" leaves three characters with bits = 79236: shifted
    // by 10 that is 77, shifted by 2 and cut to a byte it is 97, so "Ma". Two characters hold 12
    // bits and give one byte; a single one gives none.
    if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
    if (count == 3) {
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return out;
}

// Where an href leads: the bytes of a data: URI, or a file in `folder` or below it (the only
// other ones librsvg loads); nothing for the rest.
struct Target {
    std::vector<std::uint8_t> Data;
    std::filesystem::path File;  // empty for a data: URI
};
std::optional<Target> Resolve(const std::string& href, const std::filesystem::path& folder) {
    std::string_view ref(href);
    while (!ref.empty() && (ref.front() == ' ' || ref.front() == '\t' || ref.front() == '\n' || ref.front() == '\r'))
        ref.remove_prefix(1);
    std::string scheme;
    const std::size_t colon = ref.find(':');
    // A colon behind a '/', '?' or '#' belongs to the path or what follows it: "a/b:c.png" has no
    // scheme.
    if (colon != std::string_view::npos && ref.substr(0, colon).find_first_of("/?#") == std::string_view::npos) {
        scheme = std::string(ref.substr(0, colon));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    }
    if (scheme == "data") {
        const std::size_t comma = ref.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        // In "data:image/png;base64,AAAA" colon is 4 and comma 21, so meta is the 16 characters
        // "image/png;base64", and its last seven choose Base64.
        std::string meta(ref.substr(colon + 1, comma - colon - 1));
        std::transform(meta.begin(), meta.end(), meta.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::string_view body = ref.substr(comma + 1);
        Target target;
        if (meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0) {
            target.Data = Base64Decoded(body);
        } else {
            const std::string text = PercentDecoded(body);
            target.Data.assign(text.begin(), text.end());
        }
        return target;
    }
    if (!scheme.empty() && scheme != "file") return std::nullopt;  // librsvg fetches nothing from elsewhere
    if (scheme == "file") {
        ref.remove_prefix(colon + 1);
        if (ref.substr(0, 2) == "//") {
            ref.remove_prefix(2);
            const std::size_t slash = ref.find('/');
            if (slash == std::string_view::npos) return std::nullopt;
            ref.remove_prefix(slash);  // the host, empty or localhost
        }
    }
    // Cut off before the percent signs are decoded, so that an escaped "%23" stays part of the
    // file name. "pic.svg#g" leads to pic.svg, and "#g" leaves nothing.
    ref = ref.substr(0, ref.find_first_of("?#"));
    if (ref.empty()) return std::nullopt;  // within this document
    std::error_code error;
    const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
    if (error) return std::nullopt;
    Target target;
    // An absolute path replaces base in the join. Resolving ".." and symbolic links on both sides
    // makes the test below compare real places: from /a/b, "../x.png" becomes /a/x.png and is
    // turned down.
    target.File = std::filesystem::weakly_canonical(base / PercentDecoded(ref), error);
    if (error) return std::nullopt;
    // Only files in the document's folder or below it are loaded by librsvg.
    const auto [stop, unused] = std::mismatch(base.begin(), base.end(), target.File.begin(), target.File.end());
    (void)unused;
    // Paths are compared by component, not by character: /a/bc does not lie in /a/b although its
    // text begins the same.
    if (stop != base.end()) return std::nullopt;
    return target;
}

SvgDrawing Walk::reference(const std::string& href, const std::filesystem::path& folder, int depth) {
    const std::optional<Target> target = Resolve(href, folder);
    if (!target) return {};
    if (target->File.empty()) {
        const std::vector<std::uint8_t>& bytes = target->Data;
        const ReadFn read = [&](std::uint64_t offset, std::uint8_t* into, std::size_t size) -> std::size_t {
            // Offsets are computed from the image's own fields and may point past its end; without
            // this test the subtraction below would wrap round.
            if (offset >= bytes.size()) return 0;
            const std::size_t n = std::min<std::uint64_t>(size, bytes.size() - offset);
            std::memcpy(into, bytes.data() + offset, n);
            return n;
        };
        // A data: URI has no folder of its own, so references inside it are resolved against that
        // of the document holding it. It has no path to remember either and is sized again at each
        // reference.
        return image(read, [&] { return bytes; }, folder, depth);
    }
    // A file walked before is drawn again at the same cost; one still being walked refers to
    // itself, which librsvg does not draw.
    if (!seen.insert(target->File).second) {
        const auto known = drawingOf.find(target->File);
        return known == drawingOf.end() ? SvgDrawing{} : known->second;
    }
    std::unique_ptr<InputFile> file;
    try {
        file = std::make_unique<InputFile>(target->File, "Cannot read ");
    } catch (const Error&) {
        return {};  // librsvg leaves out what it cannot read
    }
    const ReadFn read = [&](std::uint64_t offset, std::uint8_t* into, std::size_t size) -> std::size_t {
        if (offset >= static_cast<std::uint64_t>(file->size())) return 0;
        return file->readUpTo(static_cast<std::int64_t>(offset), into, size);
    };
    const auto whole = [&] {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::int64_t>(file->size(), std::int64_t{64} << 20)));
        bytes.resize(file->readUpTo(0, bytes.data(), bytes.size()));
        return bytes;
    };
    // References inside the file are resolved against its own folder, which also becomes the
    // boundary Resolve holds them to.
    const SvgDrawing drawing = image(read, whole, target->File.parent_path(), depth);
    drawingOf[target->File] = drawing;
    return drawing;
}

// Style sheets in all, beyond which a document is refused.
constexpr std::uint64_t kMaxSheetBytes = std::uint64_t{64} << 20;

// Gives the sheet to bound, then follows its imports by calling itself. A file enters sheets
// before it is read, so sheets that import each other come to an end, and its bytes count once.
void Walk::styleSheet(const std::string& href, const std::filesystem::path& folder, SvgDrawingBound& bound) {
    const std::optional<Target> target = Resolve(href, folder);
    if (!target) return;
    std::vector<std::uint8_t> bytes = target->Data;
    if (!target->File.empty()) {
        if (!sheets.insert(target->File).second) return;
        try {
            const InputFile file(target->File, "Cannot read ");
            // One byte more than the limit is read, so that an overlong sheet trips the check
            // below instead of being cut short unnoticed.
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(file.size()), kMaxSheetBytes + 1)));
            bytes.resize(file.readUpTo(0, bytes.data(), bytes.size()));
        } catch (const Error&) {
            return;  // what cannot be read is not loaded
        }
    }
    sheetBytes += bytes.size();
    if (sheetBytes > kMaxSheetBytes)
        throw Error("its style sheets come to more than " + std::to_string(kMaxSheetBytes >> 20) + " MB");
    const std::string_view css(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    bound.styleSheet(css);
    // An import is looked for beside the sheet and beside the document, whichever librsvg takes.
    for (const std::string& import : StyleSheetImports(css)) {
        // Where both lookups lead to the same file, the second finds it in sheets and returns.
        styleSheet(import, folder, bound);
        if (!target->File.empty() && target->File.parent_path() != folder)
            styleSheet(import, target->File.parent_path(), bound);
    }
}

struct ReaderFree {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

// Lets a unique_ptr own strings that libxml2 allocated, which have to go back through xmlFree and
// not delete.
struct XmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

// Characters of UTF-8 text.
std::size_t Characters(const char* text) {
    std::size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted: a two-byte "é" adds 1.
    // A null text has 0 characters.
    for (const char* c = text; c != nullptr && *c != '\0'; ++c) n += (*c & 0xC0) != 0x80;
    return n;
}

// "up to 52 million", "up to 5e+10 million"; "without end" where no bound was found.
std::string DashCount(double dashes) {
    if (!std::isfinite(dashes)) return "without end";
    std::ostringstream out;
    // Below 1e14 the precision keeps the number from turning into an exponent: 51,200,000 dashes
    // are 51.2, rounded up to "52". From there on two digits are enough, as in "5e+10" for 5e16.
    out.precision(dashes < 1e14 ? 14 : 2);
    out << std::ceil(dashes / 1e6);
    return "up to " + out.str() + " million";
}

// What the document's reading finds, fed node by node from libxml2's reader and from the content
// of the internal entities it refers to, which libxml2 keeps parsed apart and librsvg draws in
// their place.
struct DocumentReading {
    SvgDrawingBound bound;
    std::vector<std::pair<std::string, std::size_t>> references;  // href, the element it is on
    std::vector<std::string> sheetRefs;
    bool filters = false;
    int textDepth = -1;     // of the <text> element being read, -1 outside one
    int styleDepth = -1;    // of the <style> element being read
    std::string style;      // its text
    std::size_t run = 0;    // characters of text since the last element began or ended
    std::uint64_t entityNodes = 0;  // walked in entities' content

    void text(int at, const char* value) {
        if (styleDepth >= 0) {
            style += value;
            return;
        }
        if (textDepth < 0) return;
        const std::size_t characters = Characters(value);
        bound.text(at, characters);
        // The count runs on over neighbouring text, CDATA and entity content, because no element
        // begins or ends between them.
        run += characters;
        if (run > kMaxSvgTextRun)
            throw Error("a text of more than " + std::to_string(kMaxSvgTextRun) +
                        " characters in one run, which librsvg takes ever longer to draw (minutes at tens "
                        "of thousands); split it into <tspan> elements");
    }
    // The depth tells which end tag counts: with <text> at 2 and a <tspan> at 3, end(3) leaves
    // textDepth alone and end(2) clears it.
    void end(int at) {
        run = 0;
        if (at == textDepth) textDepth = -1;
        if (at == styleDepth) {
            styleDepth = -1;
            // A sheet's text may arrive in several nodes, so it is passed on when its element
            // closes. Its imports are queued, as loading them takes the folder, which
            // Walk::document has.
            bound.styleSheet(style);
            for (std::string& import : StyleSheetImports(style)) sheetRefs.push_back(std::move(import));
            style.clear();
        }
    }
    void element(int at, const char* name, bool empty, SvgDrawingBound::Attributes& attributes, bool first) {
        run = 0;
        // An empty element is left out because no end call follows it: textDepth would stay set,
        // and later text would be taken for the content of this element.
        if (textDepth < 0 && std::strcmp(name, "text") == 0 && !empty) textDepth = at;
        if (styleDepth < 0 && std::strcmp(name, "style") == 0 && !empty) styleDepth = at;
        if (first && std::strcmp(name, "filter") == 0) filters = true;
        // Attribute names arrive without their prefix, so xlink:href matches as well as href.
        std::string href;
        for (const auto& [attribute, value] : attributes)
            if (attribute == "href") href = value;
        const std::size_t number = bound.element(at, name, attributes);
        if (bound.full())
            throw Error("it has more than " + std::to_string(kMaxSvgElements) +
                        " elements, more than librsvg loads; simplify it, or give it as a PNG");
        // The href is kept with the number bound gave the element, so that Walk::document can
        // later add the cost of the referenced drawing to that very element.
        if (!href.empty() &&
            (std::strcmp(name, "image") == 0 || std::strcmp(name, "feImage") == 0 || std::strcmp(name, "use") == 0))
            references.emplace_back(std::move(href), number);
    }
    // The content of the internal entity `reference` stands at `at`, element by element.
    void entity(xmlNode* reference, int at, bool first, int nesting) {
        // The child of a reference node is the entity's declaration, not a copy of its content;
        // the parsed content hangs below the declaration. External and predefined entities are
        // passed over.
        const auto* declared = reinterpret_cast<const xmlEntity*>(reference->children);
        if (declared == nullptr || declared->etype != XML_INTERNAL_GENERAL_ENTITY) return;
        // libxml2 refuses entities that expand far past the document; this is the same guard.
        if (nesting > 40) throw Error("its entities are nested more than 40 deep");
        walk(declared->children, at, first, nesting + 1);
    }
    void walk(xmlNode* node, int at, bool first, int nesting) {
        SvgDrawingBound::Attributes attributes;
        for (; node != nullptr; node = node->next) {
            // The nesting limit alone would not bound the work: ten levels of entities, each
            // referring ten times to the next, make 10^10 nodes. The count runs over the whole
            // document, so repeated references add up.
            if (++entityNodes > kMaxSvgElements * std::uint64_t{4})
                throw Error("its entities expand to more than " + std::to_string(kMaxSvgElements * 4) + " nodes");
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                if (node->content != nullptr) text(at, reinterpret_cast<const char*>(node->content));
            } else if (node->type == XML_ENTITY_REF_NODE) {
                entity(node, at, first, nesting);
            } else if (node->type == XML_ELEMENT_NODE && node->name != nullptr) {
                attributes.clear();
                for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
                    // Resolves entity references within the attribute's value and returns a new
                    // string, which the unique_ptr frees.
                    const std::unique_ptr<xmlChar, XmlFree> value(xmlNodeListGetString(node->doc, a->children, 1));
                    if (a->name != nullptr && value != nullptr)
                        attributes.emplace_back(reinterpret_cast<const char*>(a->name),
                                                reinterpret_cast<const char*>(value.get()));
                }
                const bool empty = node->children == nullptr;
                element(at, reinterpret_cast<const char*>(node->name), empty, attributes, first);
                // Matches the reader's events, where an empty element has no end of its own.
                if (!empty) {
                    walk(node->children, at + 1, first, nesting);
                    end(at);
                }
            }
        }
    }
};

// Works in two stages: the reader's events fill a DocumentReading, then the style sheets and
// referenced images are loaded, handed to bound, and the total is held against the limits. The
// returned drawing is what an element referring to this document is charged with.
SvgDrawing Walk::document(std::span<const std::uint8_t> text, const std::filesystem::path& folder, int depth) {
    DocumentReading reading;
    {
        // The inner block frees the reader before sheets and referenced documents are loaded, so
        // nested walks do not keep the outer parse in memory. Entities are not substituted, as
        // XML_PARSE_NOENT is absent: they arrive as reference nodes, which reading.entity walks.
        // XML_PARSE_NONET forbids network access.
        const std::unique_ptr<xmlTextReader, ReaderFree> reader(
            xmlReaderForMemory(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()), nullptr, nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (!reader) return {};
        xmlTextReaderSetErrorHandler(reader.get(), [](void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {},
                                     nullptr);
        SvgDrawingBound::Attributes attributes;
        // Read gives 0 at the end and -1 at an error. Both end the loop, and what was found before
        // an error still counts.
        while (xmlTextReaderRead(reader.get()) == 1) {
            const int type = xmlTextReaderNodeType(reader.get());
            const int at = xmlTextReaderDepth(reader.get());
            if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE) {
                const auto* value = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader.get()));
                if (value != nullptr) reading.text(at, value);
                continue;
            }
            if (type == XML_READER_TYPE_ENTITY_REFERENCE) {
                // The node belongs to the reader and may be freed by the next read, so the
                // entity's content is walked at once.
                reading.entity(xmlTextReaderCurrentNode(reader.get()), at, depth == 0, 0);
                continue;
            }
            if (type == XML_READER_TYPE_PROCESSING_INSTRUCTION) {
                const auto* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader.get()));
                const auto* value = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader.get()));
                if (name == nullptr || value == nullptr || std::strcmp(name, "xml-stylesheet") != 0) continue;
                const std::string_view data(value);
                // The instruction's data is plain text, not real attributes, so the href is cut
                // out by hand: type="text/css" href="a.css" gives a.css. The closing quote must be
                // of the same kind as the opening one.
                const std::size_t href = data.find("href");
                const std::size_t open = href == std::string_view::npos ? href : data.find_first_of("\"'", href);
                if (open == std::string_view::npos) continue;
                const std::size_t close = data.find(data[open], open + 1);
                if (close != std::string_view::npos) reading.sheetRefs.emplace_back(data.substr(open + 1, close - open - 1));
                continue;
            }
            if (type == XML_READER_TYPE_END_ELEMENT) {
                reading.end(at);
                continue;
            }
            if (type != XML_READER_TYPE_ELEMENT) continue;
            const auto* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader.get()));
            if (name == nullptr) continue;
            // Asked before the attributes are visited: while the reader stands on an attribute it
            // does not report an empty element.
            const bool empty = xmlTextReaderIsEmptyElement(reader.get()) != 0;
            attributes.clear();
            while (xmlTextReaderMoveToNextAttribute(reader.get()) == 1) {
                const auto* attribute = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader.get()));
                const auto* value = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader.get()));
                if (attribute != nullptr && value != nullptr) attributes.emplace_back(attribute, value);
            }
            xmlTextReaderMoveToElement(reader.get());
            reading.element(at, name, empty, attributes, depth == 0);
        }
    }
    if (reading.filters) filters = true;
    SvgDrawingBound& bound = reading.bound;
    std::vector<std::string>& sheetRefs = reading.sheetRefs;
    std::vector<std::pair<std::string, std::size_t>>& references = reading.references;
    // Sheets and images come after the document has been read to its end, and before bound.bound()
    // is asked, so that the result takes them into account. depth is passed on unchanged; image
    // adds one when it enters an SVG.
    for (const std::string& href : sheetRefs) styleSheet(href, folder, bound);
    for (const auto& [href, element] : references) bound.image(element, reference(href, folder, depth));
    const SvgDrawing drawing = bound.bound();
    // Written as a negated comparison so that a count that is not a number is refused too, as is
    // an infinite one.
    const bool tooManyDashes = !(drawing.Dashes <= static_cast<double>(kMaxSvgDashes));
    const bool tooManyMarkers = !(drawing.Markers <= static_cast<double>(kMaxSvgMarkers));
    // Tested before the two messages below: with a loop among the references the counts mean
    // nothing, and advice about dashes or markers would mislead.
    if ((tooManyDashes || tooManyMarkers) && !bound.loop().empty())
        throw Error("its references go round in a loop (through #" + bound.loop() +
                    "), so what its dashes and markers cost cannot be counted; mend the references");
    if (tooManyMarkers) {
        std::ostringstream count;
        count.precision(std::isfinite(drawing.Markers) && drawing.Markers < 1e14 ? 14 : 2);
        count << drawing.Markers;
        throw Error("it could draw more than " + std::to_string(kMaxSvgMarkers) + " elements as markers (up to " +
                    count.str() +
                    ": a marker's elements at every inner vertex of a line with marker-mid), which librsvg draws "
                    "one by one; give such lines fewer vertices or simpler markers");
    }
    if (tooManyDashes) {
        throw Error("its dashed lines could make more than " + std::to_string(kMaxSvgDashes / 1'000'000) +
                    " million dashes (" + DashCount(drawing.Dashes) +
                    " by their lengths and the shortest dash), which cairo draws one by one; give the dashes "
                    "(stroke-dasharray) longer lengths, or draw long lines without dashes");
    }
    return drawing;
}

}  // namespace

// Starts the walk at depth 0, which makes this the document whose filters are reported. Passed
// limits come out as an Error; the drawing itself is not returned, since the caller is told just
// whether filters occur.
SvgDocumentFacts CheckSvgDocument(std::span<const std::uint8_t> document, const std::filesystem::path& folder) {
    Walk walk;
    walk.document(document, folder, 0);
    return {walk.filters};
}

}  // namespace latentra
