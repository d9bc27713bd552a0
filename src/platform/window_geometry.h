// Window geometry over physical pixels: where a window opens, what of its
// placement is kept, and where a maximised window lands when dragged.
// Pure functions, so they work without a screen.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quorel::platform {

// A monitor's full rectangle (not its work area) in physical pixels.
struct MonitorRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const MonitorRect&) const = default;
};

// The placement kept in the settings: the client-area size (0 = never saved),
// the outer top-left corner, the maximised state and the origin of the
// monitor the window was on.
struct SavedGeometry {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool maximized = false;
  std::optional<int32_t> mon_x;
  std::optional<int32_t> mon_y;
  bool operator==(const SavedGeometry&) const = default;
};

// Where and how a window opens: the client-area size, the outer top-left
// corner and whether it starts maximised.
struct InitialGeometry {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool maximized = false;
  bool operator==(const InitialGeometry&) const = default;
};

// What the window reports when its placement is saved.
struct PlacementSnapshot {
  int32_t outer_x = 0;
  int32_t outer_y = 0;
  uint32_t client_width = 0;
  uint32_t client_height = 0;
  bool maximized = false;
  bool minimized = false;
  // The monitor that holds the window (the nearest one); none when unknown.
  std::optional<MonitorRect> monitor;
};

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// An outer window rectangle: left, top, right, bottom.
struct WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// The first monitor with x <= px < x + width and y <= py < y + height.
std::optional<MonitorRect> find_monitor_containing(std::span<const MonitorRect> monitors, int32_t px, int32_t py);

// The monitor holding (0, 0), else the first one, else an empty rectangle.
MonitorRect primary_monitor(std::span<const MonitorRect> monitors);

// The default client size: 1200 x 800 times the scale (fractions cut off).
// A scale that is not a positive number counts as 1.
InitialGeometry default_window_size(double scale);

// The opening geometry: the saved size (or the default), at the saved corner
// when a monitor holds it (the monitor origin for a maximised window), else
// centred on the primary monitor.
InitialGeometry initial_window_geometry(const SavedGeometry& saved, std::span<const MonitorRect> monitors,
                                        const MonitorRect& primary, double primary_scale);

// Top-left corner that centres a width x height window on the monitor; a
// window larger than the monitor starts at its edge.
Point centre_on(const MonitorRect& monitor, uint32_t width, uint32_t height);

// Updates the saved placement from the window: position and size only when
// neither minimised nor maximised, the monitor origin unless minimised, the
// maximised state always.
void store_window_placement(SavedGeometry& saved, const PlacementSnapshot& now);

// Where a maximised window's outer corner goes when a drag restores it: the
// cursor keeps its relative place across the width (clamped to 0..1; the
// middle when the width is below 1 or unknown) and sits 16 pixels below the top.
Point drag_restore_origin(Point cursor, std::optional<WindowRect> maximized_rect, int32_t normal_width);

// The edge or corner of a frameless window that a press at (x, y) resizes.
enum class ResizeEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

// The resize zone under (x, y) in a width x height window: `border` pixels
// along every edge, and a corner within `corner` pixels of it along either edge.
std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height, int border, int corner);

}  // namespace quorel::platform
