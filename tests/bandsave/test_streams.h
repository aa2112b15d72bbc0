// Streams for the header tests: one that keeps every byte in memory and records each call, and
// one that runs out of room after a given number of bytes, as a full disc does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "bandsave/output_stream.h"

namespace bandsave_test {

struct StreamCall {
    enum Kind { SetPosition, Write } kind;
    std::uint64_t offset;  // the target of SetPosition, or where a Write began
    std::size_t size;      // bytes of a Write

    bool operator==(const StreamCall&) const = default;
};

class MemoryStream : public bandsave::OutputStream {
public:
    MemoryStream() = default;
    // A stream that already holds `existing`, positioned at its end like a file opened to append.
    explicit MemoryStream(std::vector<unsigned char> existing)
        : bytes(std::move(existing)), position_(bytes.size()) {}

    void setPosition(std::uint64_t offset) override {
        calls.push_back({StreamCall::SetPosition, offset, 0});
        position_ = offset;
    }

    void write(const void* data, std::size_t size) override {
        calls.push_back({StreamCall::Write, position_, size});
        store(data, size);
    }

    std::uint64_t position() const override { return position_; }

    std::vector<unsigned char> bytes;
    std::vector<StreamCall> calls;

protected:
    void store(const void* data, std::size_t size) {
        if (position_ + size > bytes.size()) bytes.resize(position_ + size);
        if (size > 0) std::memcpy(bytes.data() + position_, data, size);
        position_ += size;
    }

private:
    std::uint64_t position_ = 0;
};

// Thrown by FailingStream; the header writer must let it through untouched.
class DiskFull : public std::runtime_error {
public:
    DiskFull() : std::runtime_error("Disk full") {}
};

class FailingStream : public MemoryStream {
public:
    explicit FailingStream(std::size_t room) : room_(room) {}

    // Writes what still fits, then fails, as a short write on a full disc.
    void write(const void* data, std::size_t size) override {
        calls.push_back({StreamCall::Write, position(), size});
        const std::size_t fits = std::min(size, room_ - written_);
        store(data, fits);
        written_ += fits;
        if (fits < size) throw DiskFull();
    }

private:
    std::size_t room_;
    std::size_t written_ = 0;
};

// A stream that cannot even be positioned.
class UnseekableStream : public MemoryStream {
public:
    void setPosition(std::uint64_t) override { throw std::runtime_error("I/O error 25"); }
};

}  // namespace bandsave_test
