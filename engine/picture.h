// A picture as the sampler sees it: a size and a brightness per pixel (0 black ... 255 white).
// The engine reads pictures only through this interface, so it needs no image library; the
// BMP reader streams a file behind it and tests use pictures held in memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace latentra {

class Picture {
public:
    virtual ~Picture() = default;
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;

    // Fills out[i * xs.size() + k] with the brightness of pixel (xs[k], ys[i]), x from the left,
    // y from the top. Both lists are ascending (values may repeat) and lie inside the picture;
    // out holds xs.size() x ys.size() bytes. May throw Error (a file that cannot be read).
    //
    // Streaming: the sampler calls this again and again as the generator reaches each row of
    // cells, with ys ascending across calls too (a call's first y is never below the previous
    // call's last y), so a reader keeps a forward cursor and holds no more than it needs for
    // the rows asked. Asked for an earlier row after all, a reader starts again from the top
    // (slower, never wrong).
    virtual void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                            std::span<std::uint8_t> out) = 0;

    // Called once a sampling has read the last row it will: a reader that stops short of its
    // file's end may read on to it here, so that a file damaged below the rows sampled is
    // refused (Error) rather than taken for whole. Rows may still be asked for afterwards.
    virtual void finishReading() {}
};

// A picture held whole in memory, row by row from the top.
class MemoryPicture final : public Picture {
public:
    MemoryPicture(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> brightness);
    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                    std::span<std::uint8_t> out) override;
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

private:
    std::int32_t width_;
    std::int32_t height_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace latentra
