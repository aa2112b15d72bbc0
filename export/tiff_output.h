// libtiff writing through our own byte sinks (TIFFClientOpenExt): the compressed TIFF over the
// output stream, and one-strip TIFFs in memory for libtiff's own strip codecs. libtiff's
// messages belong to the file (per-file handlers), and a stream's Error is carried across
// libtiff's C frames instead of being thrown through them.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <tiffio.h>

#include "bandsave/output_stream.h"
#include "export/coded_bytes.h"

namespace latentra {

class TiffOutput {
public:
    // Over `stream`, from its current content; `bigTiff` picks the 64-bit layout. `name` is the
    // file the messages name.
    TiffOutput(bandsave::OutputStream& stream, bool bigTiff, std::string name);
    // Over a growing buffer in memory.
    explicit TiffOutput(CodedBytes& memory);
    ~TiffOutput();
    TiffOutput(const TiffOutput&) = delete;
    TiffOutput& operator=(const TiffOutput&) = delete;

    TIFF* tiff() { return tiff_; }
    // Throws the stream's own Error if one stopped libtiff, else Error "Cannot write NAME:
    // libtiff's message" (or `what` when libtiff said nothing).
    [[noreturn]] void fail(const std::string& what);
    // Writes the directory and ends the file; throws as fail() does.
    void close();
    // Ends libtiff's use of the sink without writing anything more.
    void abandon();

    // For libtiff's callbacks.
    tmsize_t write(const void* data, tmsize_t size);
    toff_t seek(toff_t offset, int whence);
    toff_t size() const { return end_; }
    void note(const char* module, const char* format, va_list arguments);

private:
    void open(const char* mode);

    bandsave::OutputStream* stream_ = nullptr;
    CodedBytes* memory_ = nullptr;
    std::string name_;
    std::uint64_t position_ = 0;
    std::uint64_t end_ = 0;
    std::exception_ptr streamError_;
    std::string message_;
    TIFF* tiff_ = nullptr;
};

}  // namespace latentra
