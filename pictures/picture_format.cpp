// The table of picture formats and the choice of a reader by a file's first bytes.
#include "pictures/picture_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/error.h"
#include "pictures/bmp_picture.h"
#include "pictures/text_picture.h"

namespace latentra {

namespace {

bool StartsWith(std::span<const std::uint8_t> head, std::string_view bytes) {
    return head.size() >= bytes.size() && std::memcmp(head.data(), bytes.data(), bytes.size()) == 0;
}

bool SniffBmp(std::span<const std::uint8_t> head) { return StartsWith(head, "BM"); }

std::unique_ptr<Picture> OpenBmp(const std::filesystem::path& file, const RasterHint&) {
    return std::make_unique<BmpPicture>(file);
}

constexpr std::array<std::string_view, 1> kBmpSuffixes{"bmp"};

const std::array<PictureFormat, 1> kFormats{{
    {"BMP", kBmpSuffixes, SniffBmp, OpenBmp},
}};

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& reason) {
    throw Error("Cannot read picture " + file.string() + ": " + reason);
}

std::vector<std::uint8_t> ReadHead(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(file, std::strerror(errno));
    std::vector<std::uint8_t> head(kSniffBytes);
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            Fail(file, std::strerror(error));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    return head;
}

}  // namespace

std::span<const PictureFormat> PictureFormats() { return kFormats; }

const PictureFormat* SniffPicture(std::span<const std::uint8_t> head) {
    for (const PictureFormat& format : kFormats)
        if (format.Sniff(head)) return &format;
    return nullptr;
}

std::unique_ptr<Picture> OpenPicture(const std::filesystem::path& file, const RasterHint& hint) {
    const std::vector<std::uint8_t> head = ReadHead(file);
    if (head.empty()) Fail(file, "the file is empty");
    const PictureFormat* format = SniffPicture(head);
    if (format == nullptr) {
        std::string names;
        for (std::size_t i = 0; i < kFormats.size(); ++i) {
            if (i > 0) names += i + 1 == kFormats.size() ? " or " : ", ";
            names += kFormats[i].Name;
        }
        Fail(file, "not a " + names + " file");
    }
    return format->Open(file, hint);
}

std::unique_ptr<Picture> OpenPictureSource(const PictureSource& source, const RasterHint& hint) {
    if (!source.Text.empty()) {
        // Text has no size of its own: without a grid it gets a 4:1 banner.
        const std::int32_t columns = hint.empty() ? 1024 : hint.Columns;
        const std::int32_t rows = hint.empty() ? 256 : hint.Rows;
        return std::make_unique<TextPicture>(source.Text, source.Font, columns, rows);
    }
    return OpenPicture(source.File, hint);
}

}  // namespace latentra
