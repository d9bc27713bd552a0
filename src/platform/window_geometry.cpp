#include "platform/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorel::platform {

namespace {

int32_t clamp_i32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint32_t scaled(uint32_t base, double scale) {
  double v = std::floor(static_cast<double>(base) * scale);
  if (!(v >= 1)) return 1;
  if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<MonitorRect> find_monitor_containing(std::span<const MonitorRect> monitors, int32_t px, int32_t py) {
  for (const auto& m : monitors) {
    int64_t x0 = m.x, y0 = m.y;
    if (x0 <= px && px < x0 + static_cast<int64_t>(m.width) && y0 <= py && py < y0 + static_cast<int64_t>(m.height))
      return m;
  }
  return std::nullopt;
}

MonitorRect primary_monitor(std::span<const MonitorRect> monitors) {
  if (auto m = find_monitor_containing(monitors, 0, 0)) return *m;
  if (!monitors.empty()) return monitors.front();
  return {};
}

InitialGeometry default_window_size(double scale) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  InitialGeometry g;
  g.width = scaled(1200, scale);
  g.height = scaled(800, scale);
  return g;
}

Point centre_on(const MonitorRect& monitor, uint32_t width, uint32_t height) {
  Point p{monitor.x, monitor.y};
  if (monitor.width >= width) p.x = clamp_i32(int64_t{monitor.x} + (int64_t{monitor.width} - width) / 2);
  if (monitor.height >= height) p.y = clamp_i32(int64_t{monitor.y} + (int64_t{monitor.height} - height) / 2);
  return p;
}

InitialGeometry initial_window_geometry(const SavedGeometry& saved, std::span<const MonitorRect> monitors,
                                        const MonitorRect& primary, double primary_scale) {
  InitialGeometry g;
  bool size_saved = saved.width != 0 && saved.height != 0;
  if (size_saved) {
    g.width = saved.width;
    g.height = saved.height;
  } else {
    g = default_window_size(primary_scale);
  }
  g.maximized = saved.maximized;

  std::optional<Point> wanted;
  if (saved.maximized) {
    if (saved.mon_x && saved.mon_y) wanted = Point{*saved.mon_x, *saved.mon_y};
  } else if (size_saved) {
    wanted = Point{saved.x, saved.y};
  }

  if (wanted && find_monitor_containing(monitors, wanted->x, wanted->y)) {
    g.x = wanted->x;
    g.y = wanted->y;
  } else {
    Point c = centre_on(primary, g.width, g.height);
    g.x = c.x;
    g.y = c.y;
  }
  return g;
}

void store_window_placement(SavedGeometry& saved, const PlacementSnapshot& now) {
  if (!now.minimized) {
    if (!now.maximized) {
      saved.x = now.outer_x;
      saved.y = now.outer_y;
      saved.width = now.client_width;
      saved.height = now.client_height;
    }
    if (now.monitor) {
      saved.mon_x = now.monitor->x;
      saved.mon_y = now.monitor->y;
    }
  }
  saved.maximized = now.maximized;
}

Point drag_restore_origin(Point cursor, std::optional<WindowRect> maximized_rect, int32_t normal_width) {
  double ratio = 0.5;
  if (maximized_rect) {
    double width = static_cast<double>(maximized_rect->right) - maximized_rect->left;
    if (width >= 1) ratio = std::clamp((static_cast<double>(cursor.x) - maximized_rect->left) / width, 0.0, 1.0);
  }
  auto grab = static_cast<int64_t>(static_cast<double>(normal_width) * ratio);
  return Point{clamp_i32(int64_t{cursor.x} - grab), clamp_i32(int64_t{cursor.y} - 16)};
}

std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height, int border, int corner) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  bool left = x < border, right = x >= width - border, top = y < border, bottom = y >= height - border;
  if (!left && !right && !top && !bottom) return std::nullopt;
  if (left || right) {
    if (y < corner) top = true;
    else if (y >= height - corner) bottom = true;
  }
  if (top || bottom) {
    if (x < corner) left = true;
    else if (x >= width - corner) right = true;
  }
  if (top) return left ? ResizeEdge::NorthWest : right ? ResizeEdge::NorthEast : ResizeEdge::North;
  if (bottom) return left ? ResizeEdge::SouthWest : right ? ResizeEdge::SouthEast : ResizeEdge::South;
  return left ? ResizeEdge::West : ResizeEdge::East;
}

}  // namespace quorel::platform
