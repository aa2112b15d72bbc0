// A row sink for the tests: keeps the view's rows as they are handed on, checking their order,
// and can fail at a chosen row as a full disc would.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "engine/error.h"
#include "engine/reveal_sink.h"

namespace latentra::test {

class KeptRows final : public RevealRowSink {
public:
    void viewBegins(std::int32_t columnCount, std::int32_t rowCount) override {
        ++begins;
        columns = columnCount;
        rows = rowCount;
    }
    void viewRow(std::int32_t row, std::span<const std::uint8_t> grey) override {
        EXPECT_EQ(row, next++);
        EXPECT_EQ(grey.size(), static_cast<std::size_t>(columns));
        if (row == failAt) throw Error("the disc is full");
        all.insert(all.end(), grey.begin(), grey.end());
    }
    int begins = 0;
    std::int32_t columns = 0, rows = 0, next = 0, failAt = -1;
    std::vector<std::uint8_t> all;
};

}  // namespace latentra::test
