// A map on an EGA screen (or another geometry) and a scripted clock, for the
// network view's tests; and readers of its pixels and counters.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "netview/placement.h"
#include "support/script.h"

namespace talvex::testing {

inline void open_map(NetMap& map, GraphicsAdapter adapter = {DRIVER_VGA, VGAHI}) {
    map.screen.graphics.adapter = adapter;
    ASSERT_TRUE(view_open(map.screen, map.grid));
}

inline int pixel(const NetMap& map, int x, int y) { return getpixel(map.screen.graphics, x, y); }

inline int set_pixels_in(const NetMap& map, int left, int top, int right, int bottom) {
    int count = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) count += pixel(map, x, y) != 0;
    return count;
}

inline std::vector<std::uint8_t> counters(const NetworkGrid& grid) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < grid.cell_count; ++i) out.push_back(grid.cells[i].occupancy);
    return out;
}

inline std::uint16_t cell_at(const NetMap& map, int column, int row) {
    return colrow_to_cell(map.grid, column, row);
}

// The wall clock at a given second of a fixed day, so every random pick is known.
inline void clock_at_second(Clock& clock, int second_of_day) {
    clock_set(clock, 2026, 12, 20, second_of_day / 3600 % 24, second_of_day / 60 % 60, second_of_day % 60);
}

}  // namespace talvex::testing
