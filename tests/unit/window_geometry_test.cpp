#include "platform/window_geometry.h"

#include <vector>

#include <gtest/gtest.h>

namespace quorel::platform {
namespace {

const MonitorRect PRIMARY{0, 0, 1920, 1080};
const MonitorRect RIGHT{1920, 0, 2560, 1440};
const MonitorRect LEFT{-1920, 200, 1920, 1080};

SavedGeometry saved(uint32_t w, uint32_t h, int32_t x, int32_t y, bool maximized = false,
                    std::optional<int32_t> mon_x = std::nullopt, std::optional<int32_t> mon_y = std::nullopt) {
  return SavedGeometry{w, h, x, y, maximized, mon_x, mon_y};
}

TEST(WindowGeometry, FindMonitorContainingUsesHalfOpenRanges) {
  std::vector<MonitorRect> monitors{PRIMARY, RIGHT, LEFT};
  struct Case {
    int32_t x, y;
    std::optional<MonitorRect> want;
  } cases[] = {
      {0, 0, PRIMARY},         {1919, 1079, PRIMARY}, {1920, 0, RIGHT},  {1919, 1080, std::nullopt},
      {-1, 200, LEFT},         {-1920, 1279, LEFT},   {-1921, 500, std::nullopt},
      {-1, 199, std::nullopt}, {4479, 1439, RIGHT},   {4480, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_monitor_containing(monitors, c.x, c.y), c.want) << c.x << "," << c.y;
  EXPECT_EQ(find_monitor_containing({}, 0, 0), std::nullopt);
  // A rectangle reaching past the 32-bit range does not wrap around.
  std::vector<MonitorRect> huge{{2147483000, 0, 4000000000u, 10}};
  EXPECT_TRUE(find_monitor_containing(huge, 2147483647, 5));
  EXPECT_FALSE(find_monitor_containing(huge, -5, 5));
}

TEST(WindowGeometry, PrimaryMonitorHoldsTheOrigin) {
  std::vector<MonitorRect> monitors{RIGHT, PRIMARY};
  EXPECT_EQ(primary_monitor(monitors), PRIMARY);
  std::vector<MonitorRect> none_at_origin{RIGHT, LEFT};
  EXPECT_EQ(primary_monitor(none_at_origin), RIGHT);
  EXPECT_EQ(primary_monitor({}), MonitorRect{});
}

TEST(WindowGeometry, InitialGeometryTable) {
  std::vector<MonitorRect> monitors{PRIMARY, RIGHT, LEFT};
  struct Case {
    const char* name;
    SavedGeometry saved;
    MonitorRect primary;
    double scale;
    InitialGeometry want;
  } cases[] = {
      {"first start at 100 %", {}, PRIMARY, 1.0, {360, 140, 1200, 800, false}},
      {"first start at 150 %", {}, {0, 0, 2880, 1620}, 1.5, {540, 210, 1800, 1200, false}},
      {"fractions are cut off", {}, PRIMARY, 1.25, {210, 40, 1500, 1000, false}},
      {"odd scale is not a number", {}, PRIMARY, 0.0, {360, 140, 1200, 800, false}},
      {"saved position on an attached monitor", saved(1000, 700, 2000, 100), PRIMARY, 1.0, {2000, 100, 1000, 700, false}},
      {"saved position on a monitor to the left", saved(800, 600, -1500, 300), PRIMARY, 1.0, {-1500, 300, 800, 600, false}},
      {"saved position on a detached monitor", saved(1000, 600, 5000, 100), PRIMARY, 1.0, {460, 240, 1000, 600, false}},
      {"only the width saved counts as never saved", saved(1000, 0, 2000, 100), PRIMARY, 1.0, {360, 140, 1200, 800, false}},
      {"maximised on the saved monitor", saved(1000, 700, 50, 60, true, 1920, 0), PRIMARY, 1.0, {1920, 0, 1000, 700, true}},
      {"maximised without a monitor origin", saved(1000, 700, 2000, 100, true), PRIMARY, 1.0, {460, 190, 1000, 700, true}},
      {"maximised on a detached monitor", saved(1000, 700, 0, 0, true, 9000, 0), PRIMARY, 1.0, {460, 190, 1000, 700, true}},
      {"maximised, size never saved", saved(0, 0, 0, 0, true, -1920, 200), PRIMARY, 1.0, {-1920, 200, 1200, 800, true}},
      {"wider and taller than the primary", saved(2500, 1500, 0, 0, false), PRIMARY, 1.0, {0, 0, 2500, 1500, false}},
      {"primary not at the origin", {}, {100, 50, 1600, 900}, 1.0, {300, 100, 1200, 800, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(initial_window_geometry(c.saved, monitors, c.primary, c.scale), c.want) << c.name;
}

TEST(WindowGeometry, StorePlacementKeepsNormalSizeWhileMaximisedAndOnlyTheFlagWhileMinimised) {
  SavedGeometry g;
  store_window_placement(g, {100, 120, 1000, 700, false, false, RIGHT});
  EXPECT_EQ(g, (SavedGeometry{1000, 700, 100, 120, false, 1920, 0}));

  // Maximised on the left monitor: the normal placement stays, the monitor and flag change.
  store_window_placement(g, {-1920, 200, 1920, 1080, true, false, LEFT});
  EXPECT_EQ(g, (SavedGeometry{1000, 700, 100, 120, true, -1920, 200}));

  // Minimised: only the maximised flag is written.
  store_window_placement(g, {-32000, -32000, 160, 28, false, true, PRIMARY});
  EXPECT_EQ(g, (SavedGeometry{1000, 700, 100, 120, false, -1920, 200}));

  // Unknown monitor: the saved origin stays.
  store_window_placement(g, {10, 20, 300, 200, false, false, std::nullopt});
  EXPECT_EQ(g, (SavedGeometry{300, 200, 10, 20, false, -1920, 200}));
}

TEST(WindowGeometry, ClosingMaximisedReopensMaximisedOnTheSameMonitor) {
  std::vector<MonitorRect> monitors{PRIMARY, RIGHT};
  SavedGeometry g;
  store_window_placement(g, {300, 200, 1000, 700, false, false, PRIMARY});
  store_window_placement(g, {1920, 0, 2560, 1440, true, false, RIGHT});
  auto opened = initial_window_geometry(g, monitors, PRIMARY, 1.0);
  EXPECT_EQ(opened, (InitialGeometry{1920, 0, 1000, 700, true}));
}

TEST(WindowGeometry, DragRestoreKeepsTheCursorAtItsRelativePlace) {
  struct Case {
    const char* name;
    Point cursor;
    std::optional<WindowRect> rect;
    int32_t normal_width;
    Point want;
  } cases[] = {
      {"a quarter across", {480, 10}, WindowRect{0, 0, 1920, 1080}, 1000, {230, -6}},
      {"on the right monitor", {1920 + 1280, 30}, WindowRect{1920, 0, 4480, 1440}, 800, {2800, 14}},
      {"left of the rectangle clamps to 0", {-5, 40}, WindowRect{0, 0, 1920, 1080}, 1000, {-5, 24}},
      {"right of the rectangle clamps to 1", {2500, 40}, WindowRect{0, 0, 1920, 1080}, 1000, {1500, 24}},
      {"zero width takes the middle", {600, 40}, WindowRect{0, 0, 0, 1080}, 1000, {100, 24}},
      {"unknown rectangle takes the middle", {600, 40}, std::nullopt, 1001, {100, 24}},
  };
  for (const auto& c : cases) EXPECT_EQ(drag_restore_origin(c.cursor, c.rect, c.normal_width), c.want) << c.name;
}

TEST(WindowGeometry, ResizeZonesAlongEveryEdgeWithLargerCorners) {
  using E = ResizeEdge;
  struct Case {
    double x, y;
    std::optional<E> want;
  };
  // an 800 x 600 window, 5 px borders, corners 16 px along each edge
  const std::vector<Case> cases = {
      {400, 300, std::nullopt}, {5, 300, std::nullopt},  {400, 5, std::nullopt},  {794, 300, std::nullopt},
      {0, 300, E::West},        {4.9, 300, E::West},      {799, 300, E::East},     {795, 300, E::East},
      {400, 0, E::North},       {400, 599, E::South},     {0, 0, E::NorthWest},    {799, 599, E::SouthEast},
      {2, 15, E::NorthWest},    {15, 2, E::NorthWest},    {2, 16, E::West},        {16, 2, E::North},
      {797, 10, E::NorthEast},  {10, 597, E::SouthWest},  {790, 598, E::SouthEast}, {-1, 300, std::nullopt},
      {800, 300, std::nullopt}, {400, 600, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resize_edge_at(c.x, c.y, 800, 600, 5, 16), c.want) << c.x << "," << c.y;
  EXPECT_EQ(resize_edge_at(0, 0, 0, 0, 5, 16), std::nullopt);
}

}  // namespace
}  // namespace quorel::platform
