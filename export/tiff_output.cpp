// libtiff over the output stream or a memory buffer.
#include "export/tiff_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/error.h"

namespace latentra {

namespace {

// Lets libtiff write to a stream or a buffer as if it were a file: the C callbacks get the
// TiffOutput as their handle and pass writes, seeks and messages on to it. The object tracks
// position and end itself, so the size is answered without asking the sink. The first exception
// from the sink is kept, makes later writes and seeks fail at once, and comes out of fail(). A
// caller ends with close(); abandon(), which the destructor also calls, drops the file.
TiffOutput& self(thandle_t handle) { return *static_cast<TiffOutput*>(handle); }

tmsize_t readProc(thandle_t, void*, tmsize_t) { return 0; }  // a file being written is never read back
tmsize_t writeProc(thandle_t handle, void* data, tmsize_t size) { return self(handle).write(data, size); }
toff_t seekProc(thandle_t handle, toff_t offset, int whence) { return self(handle).seek(offset, whence); }
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return self(handle).size(); }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int noteProc(TIFF*, void* handle, const char* module, const char* format, va_list arguments) {
    self(handle).note(module, format, arguments);
    // Nonzero tells libtiff the message is handled, so the process-wide handler is not called too.
    return 1;
}

}  // namespace

TiffOutput::TiffOutput(bandsave::OutputStream& stream, bool bigTiff, std::string name)
    : stream_(&stream), name_(std::move(name)) {
    position_ = end_ = stream.position();
    // In the mode, l is little-endian, 8 is BigTIFF and m turns memory mapping off.
    open(bigTiff ? "wl8m" : "wlm");
}

TiffOutput::TiffOutput(CodedBytes& memory) : memory_(&memory), name_("memory") {
    memory.clear();
    open("wlm");
}

void TiffOutput::open(const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, noteProc, this);
    // Warnings are dropped: the writer sets every field itself and checks what libtiff returns.
    TIFFOpenOptionsSetWarningHandlerExtR(options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; },
                                         this);
    tiff_ = TIFFClientOpenExt(name_.c_str(), mode, this, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                              unmapProc, options);
    // libtiff has copied the handlers by now, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(options);
    if (tiff_ == nullptr) fail("libtiff cannot begin the file");
}

TiffOutput::~TiffOutput() { abandon(); }

void TiffOutput::abandon() {
    if (tiff_ != nullptr) TIFFCleanup(std::exchange(tiff_, nullptr));
}

void TiffOutput::close() {
    // Cleared before anything can throw, so the destructor does not release the handle again.
    TIFF* tiff = std::exchange(tiff_, nullptr);
    // TIFFFlush writes the directory; TIFFCleanup then only releases memory.
    const int flushed = TIFFFlush(tiff);
    TIFFCleanup(tiff);
    if (flushed != 1 || streamError_) fail("libtiff cannot finish the file");
}

void TiffOutput::fail(const std::string& what) {
    if (streamError_) std::rethrow_exception(streamError_);
    throw Error("Cannot write " + name_ + ": " + (message_.empty() ? what : message_));
}

tmsize_t TiffOutput::write(const void* data, tmsize_t size) {
    if (streamError_ || size < 0) return -1;
    try {
        if (memory_ != nullptr) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            const std::uint64_t endOfWrite = position_ + static_cast<std::uint64_t>(size);
            // Grows only past the end: 8 bytes at position 4 of a 10-byte buffer make it 12, while
            // rewriting earlier bytes keeps the size.
            if (memory_->size() < endOfWrite) memory_->resize(endOfWrite);
            std::memcpy(memory_->data() + position_, bytes, static_cast<std::size_t>(size));
        } else {
            stream_->write(data, static_cast<std::size_t>(size));
        }
    } catch (...) {
        streamError_ = std::current_exception();
        return -1;
    }
    // Reached only once the sink took everything, so a failed write leaves the position alone.
    position_ += static_cast<std::uint64_t>(size);
    if (position_ > end_) end_ = position_;
    return size;
}

toff_t TiffOutput::seek(toff_t offset, int whence) {
    if (streamError_) return static_cast<toff_t>(-1);
    std::uint64_t target = offset;
    // Offsets are unsigned, so a step back wraps round: from 100, an offset of 2^64 - 20 gives 80.
    if (whence == SEEK_CUR) target = position_ + offset;
    if (whence == SEEK_END) target = end_ + offset;
    if (target == position_) return target;
    try {
        if (memory_ != nullptr) {
            // Growing here keeps the position within the buffer.
            if (memory_->size() < target) memory_->resize(target);
        } else {
            stream_->setPosition(target);
        }
    } catch (...) {
        streamError_ = std::current_exception();
        return static_cast<toff_t>(-1);
    }
    position_ = target;
    if (position_ > end_) end_ = position_;
    return target;
}

void TiffOutput::note(const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    if (!message_.empty()) return;  // the first message is the cause
    message_ = text;
    // The module goes in front only if the text does not already name it.
    if (module != nullptr && *module != '\0' && message_.find(module) == std::string::npos) {
        message_ = std::string(module) + ": " + message_;
    }
}

}  // namespace latentra
