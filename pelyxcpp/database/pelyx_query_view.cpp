// View-dependent query construction: placing a box or a slice, clipping the unit domain to the
// dataset and the screen, the finest level worth reading, and the box or point-list query.
#include <limits.h>
#include <math.h>

#include <algorithm>

#include "pelyx_query.h"
#include "pelyxcpp/geometry/pelyx_box.h"
#include "pelyxcpp/geometry/pelyx_plane.h"

namespace PelyxCpp {

namespace {

// Of every inside test, and of box corners taken as integers.
constexpr double kTolerance = 0.0001;
constexpr int kLargestPowerOf2 = 1 << 30;

double Axis(const Point& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// The first three axes of the world box at maxh, as doubles.
Box WorldBox(PelyxFile* vf, int maxh) {
  const PelyxBox w = PelyxGetWorldBox(vf, maxh);
  return Box(Point(w.p1[0], w.p1[1], w.p1[2]), Point(w.p2[0], w.p2[1], w.p2[2]));
}

// The layout of the unit domain along axis: the first unit axis runs along logic y, x, x and
// the second along z, z, y for axis 0, 1, 2; the third along the axis itself.
Matrix AxisLayout(int axis, const Point& extent, const Point& origin) {
  const Point& e = extent;
  const Point& o = origin;
  if (axis == 0) return Matrix(0, 0, e.x, o.x, e.y, 0, 0, o.y, 0, e.z, 0, o.z, 0, 0, 0, 1);
  if (axis == 1) return Matrix(e.x, 0, 0, o.x, 0, 0, e.y, o.y, 0, e.z, 0, o.z, 0, 0, 0, 1);
  return Matrix(e.x, 0, 0, o.x, 0, e.y, 0, o.y, 0, 0, e.z, o.z, 0, 0, 0, 1);
}

// ---------------------------------------------------------------- shrinking the unit domain

double Value(const Plane& plane, const Point& p) {
  return plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
}

template <int N>
bool Inside(const Plane (&planes)[N], const Point& p) {
  for (const Plane& plane : planes) {
    if (!(Value(plane, p) <= kTolerance)) return false;
  }
  return true;
}

bool Opposite(double f0, double f1) { return (f0 > 0 && f1 < 0) || (f0 < 0 && f1 > 0); }

Point Crossing(const Point& p0, const Point& p1, double f0, double f1) {
  const double sum = fabs(f0) + fabs(f1);
  return p0 * (fabs(f1) / sum) + p1 * (fabs(f0) / sum);
}

void Grow(Box& range, const Point& p) {
  range.p1 = Point(std::min(range.p1.x, p.x), std::min(range.p1.y, p.y),
                   std::min(range.p1.z, p.z));
  range.p2 = Point(std::max(range.p2.x, p.x), std::max(range.p2.y, p.y),
                   std::max(range.p2.z, p.z));
}

// The corner of box that a corner of the unit cube stands for.
Point Corner(const Box& box, const Point& unit) {
  return Point(unit.x ? box.p2.x : box.p1.x, unit.y ? box.p2.y : box.p1.y,
               unit.z ? box.p2.z : box.p1.z);
}

// Grows range by the crossings of plane with the edges between corners that lie inside bounds.
void GrowByCrossings(Box& range, const Plane& plane, const Point (&corners)[8],
                     const Plane (&bounds)[6]) {
  for (const auto& edge : Box::edges) {
    const Point& p0 = corners[edge[0]];
    const Point& p1 = corners[edge[1]];
    const double f0 = Value(plane, p0), f1 = Value(plane, p1);
    if (!Opposite(f0, f1)) continue;
    const Point p = Crossing(p0, p1, f0, f1);
    if (Inside(bounds, p)) Grow(range, p);
  }
}

// Range cut to [0, 1] on x and y and to z; false when nothing is left.
bool ClipToUnit(Box& range, double zMax) {
  if (!range.isValid()) return false;
  range.p1 = Point(std::max(range.p1.x, 0.), std::max(range.p1.y, 0.), std::max(range.p1.z, 0.));
  range.p2 = Point(std::min(range.p2.x, 1.), std::min(range.p2.y, 1.),
                   std::min(range.p2.z, zMax));
  return range.isValid();
}

bool ShrinkBox(Matrix& out, const Matrix& map, const Box& box) {
  const Plane target[6] = {
      Plane(-1, 0, 0, box.p1.x) * map, Plane(1, 0, 0, -box.p2.x) * map,
      Plane(0, -1, 0, box.p1.y) * map, Plane(0, 1, 0, -box.p2.y) * map,
      Plane(0, 0, -1, box.p1.z) * map, Plane(0, 0, 1, -box.p2.z) * map,
  };
  const Plane unit[6] = {
      Plane(-1, 0, 0, 0), Plane(1, 0, 0, -1), Plane(0, -1, 0, 0),
      Plane(0, 1, 0, -1), Plane(0, 0, -1, 0), Plane(0, 0, 1, -1),
  };
  const Matrix inverse = map.invert();
  Point corners[8];
  for (int i = 0; i < 8; i++) corners[i] = inverse * Corner(box, Box::unit_box_points[i]);

  Box range;
  for (const Point& p : Box::unit_box_points) {
    if (Inside(target, p)) Grow(range, p);
  }
  for (const Point& p : corners) {
    if (Inside(unit, p)) Grow(range, p);
  }
  for (const Plane& plane : target) GrowByCrossings(range, plane, Box::unit_box_points, target);
  for (const Plane& plane : unit) GrowByCrossings(range, plane, corners, unit);

  if (!ClipToUnit(range, 1)) return false;
  const Point d = range.p2 - range.p1;
  out = Matrix(d.x, 0, 0, range.p1.x, 0, d.y, 0, range.p1.y, 0, 0, d.z, range.p1.z, 0, 0, 0, 1);
  return true;
}

bool ShrinkSlice(Matrix& out, const Matrix& map, const Box& box) {
  const Matrix inverse = map.invert();
  const double* r = inverse.mat + 8;
  const Plane plane(r[0], r[1], r[2], r[3]);
  Point corners[8];
  double values[8];
  for (int i = 0; i < 8; i++) {
    corners[i] = Corner(box, Box::unit_box_points[i]);
    values[i] = Value(plane, corners[i]);
  }

  // The square's own points, with z 0.
  Box range;
  auto grow = [&](const Point& target) {
    const Point p = inverse * target;
    Grow(range, Point(p.x, p.y, 0));
  };
  for (int i = 0; i < 8; i++) {
    if (values[i] == 0) grow(corners[i]);
  }
  for (const auto& edge : Box::edges) {
    const int i = edge[0], j = edge[1];
    if (Opposite(values[i], values[j]))
      grow(Crossing(corners[i], corners[j], values[i], values[j]));
  }

  if (!ClipToUnit(range, 0)) return false;
  const Point d = range.p2 - range.p1;
  out = Matrix(d.x, 0, 0, range.p1.x, 0, d.y, 0, range.p1.y, 0, 0, 1, 0, 0, 0, 0, 1);
  return true;
}

// ---------------------------------------------------------------- levels and sample grids

// The corners of the unit domain carried to logic coordinates and to the screen (depth 0).
struct DomainImage {
  int edgeCount;
  Point logic[8];
  Point window[8];

  DomainImage(int type, const Matrix& position, const Matrix& view)
      : edgeCount(type == QueryParams::SliceType ? 4 : 12) {
    const int cornerCount = type == QueryParams::SliceType ? 4 : 8;
    for (int i = 0; i < cornerCount; i++) {
      logic[i] = position * Box::unit_box_points[i];
      const Point w = view * logic[i];
      window[i] = Point(w.x, w.y, 0);
    }
  }

  double screenLength(int edge) const {
    return (window[Box::edges[edge][0]] - window[Box::edges[edge][1]]).length();
  }
  // The logic extent of edge: its first corner minus its second.
  Point logicDelta(int edge) const {
    return logic[Box::edges[edge][0]] - logic[Box::edges[edge][1]];
  }
  // The unit axis along which edge runs.
  static int unitAxis(int edge) { return edge >= 8 ? 2 : edge % 2; }
};

// The largest power of two not above d (0 for d < 1; at most 2^30); 1 when d is not finite.
int PowerOf2NotAbove(double d) {
  if (!isfinite(d)) return 1;
  int c = PelyxGetPowerOf2(d >= kLargestPowerOf2 ? kLargestPowerOf2 : (int)d);
  while (c > d) c >>= 1;
  return c;
}

// v truncated, saturated at INT_MAX; 0 for NaN and values below 0.
int Count(double v) {
  if (!(v > 0)) return 0;
  return v >= (double)INT_MAX ? INT_MAX : (int)v;
}

// ---------------------------------------------------------------- query construction

// v, taken as the integer it lies within kTolerance of, truncated toward zero.
int ToInteger(double v) {
  const double nearest = round(v);
  return (int)(fabs(v - nearest) <= kTolerance ? nearest : v);
}

// The integer box covered by position's image of the unit domain, clamped to world.
PelyxBox CoveredBox(int type, const Matrix& position, const Box& world) {
  Box range;
  for (Point corner : Box::unit_box_points) {
    if (type == QueryParams::SliceType) corner.z = 0;
    const Point p = position * corner;
    // Clamped so that a NaN gives a bound as well.
    Grow(range, Point(std::max(world.p1.x, std::min(world.p2.x, p.x)),
                      std::max(world.p1.y, std::min(world.p2.y, p.y)),
                      std::max(world.p1.z, std::min(world.p2.z, p.z))));
  }
  PelyxBox box = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
  for (int k = 0; k < 3; k++) {
    box.p1[k] = ToInteger(Axis(range.p1, k));
    box.p2[k] = ToInteger(Axis(range.p2, k));
  }
  return box;
}

// The position of the whole sample cells of box, in the slice layout of the first axis with a
// single sample.
Matrix CellsPosition(const PelyxBox& box, const PelyxPoint& nsamples) {
  const Point origin(box.p1[0], box.p1[1], box.p1[2]);
  const Point extent = Point(box.p2[0], box.p2[1], box.p2[2]) - origin + Point(1, 1, 1);
  const int axis = nsamples[0] == 1 ? 0 : nsamples[1] == 1 ? 1 : 2;
  return AxisLayout(axis, extent, origin);
}

// v truncated toward zero; INT_MIN, outside every dataset, when it is not finite or does not
// fit an int.
int ToLocation(double v) {
  if (!(v > (double)INT_MIN - 1 && v < (double)INT_MAX + 1)) return INT_MIN;
  return (int)v;
}

}  // namespace

// ---------------------------------------------------------------- placing a box or a slice

void Query::setBox(double fraction) {
  stop();
  params.type = QueryParams::BoxType;
  const Box world = WorldBox(volume->vf, volume->vf->maxh);
  const Point size = (world.p2 - world.p1) * fraction;
  const Point start = (world.p2 + world.p1) * 0.5 - size * 0.5;
  params.position = AxisLayout(2, size, start);
  params.changed = true;
}

void Query::setSlicer(int axis) {
  stop();
  params.type = QueryParams::SliceType;
  const Box world = WorldBox(volume->vf, volume->vf->maxh);
  const Point d = world.p2 - world.p1;
  const Point extent(std::max(d.x, 1.), std::max(d.y, 1.), std::max(d.z, 1.));
  const Point centre = (world.p2 + world.p1) * 0.5;
  const Point& p1 = world.p1;
  if (axis == 0) params.position = AxisLayout(0, extent, Point(centre.x, p1.y, p1.z));
  if (axis == 1) params.position = AxisLayout(1, extent, Point(p1.x, centre.y, p1.z));
  if (axis == 2) params.position = AxisLayout(2, extent, Point(p1.x, p1.y, centre.z));
  params.changed = true;
}

// ---------------------------------------------------------------- static members

bool Query::shrinkDomain(int type, Matrix& out, const Matrix& map, Box box) {
  if (type == QueryParams::BoxType) return ShrinkBox(out, map, box);
  if (type == QueryParams::SliceType) return ShrinkSlice(out, map, box);
  return false;
}

int Query::getEndH(PelyxFile* vf, int type, const Matrix& position, const Matrix& view) {
  const DomainImage image(type, position, view);
  int longest = 0;
  double length = image.screenLength(0);
  for (int e = 1; e < image.edgeCount; e++) {
    const double l = image.screenLength(e);
    if (l > length) {
      length = l;
      longest = e;
    }
  }
  const Point delta = image.logicDelta(longest);

  int end = vf->maxh;
  for (int k = 0; k < 3; k++) {
    int c = PowerOf2NotAbove(fabs(Axis(delta, k)) / length);
    int j = vf->maxh;
    for (; c > 1 && j >= 0; j--) {
      if (vf->bitmask[j] == k) c >>= 1;
    }
    end = std::min(end, j);
  }
  return end;
}

PelyxPoint Query::getNumSamples(PelyxFile* vf, int type, const Matrix& position,
                                const Matrix& view, int level) {
  const DomainImage image(type, position, view);
  const Box world = WorldBox(vf, vf->maxh);
  const Point extent = world.p2 - world.p1;

  PelyxPoint result = PelyxCreatePoint(1);
  for (int e = 0; e < image.edgeCount; e++) {
    int& pixels = result[DomainImage::unitAxis(e)];
    pixels = std::max(pixels, Count(image.screenLength(e)));
  }

  double levelSamples[3] = {1, 1, 1};
  for (int i = 1; i <= level && i < 512; i++) {
    const int axis = vf->bitmask[i];
    if (axis >= 0 && axis < 3) levelSamples[axis] *= 2;
  }

  int spanned[3] = {1, 1, 1};
  for (int e = 0; e < image.edgeCount; e++) {
    const Point delta = image.logicDelta(e);
    int& samples = spanned[DomainImage::unitAxis(e)];
    for (int j = 0; j < 3; j++) {
      const double e_j = Axis(extent, j);
      if (e_j == 0) continue;
      samples = std::max(samples, Count(levelSamples[j] * (fabs(Axis(delta, j)) / e_j)));
    }
  }
  for (int k = 0; k < 3; k++) result[k] = std::min(result[k], spanned[k]);
  return result;
}

SmartPtr<RefCountedPelyxQuery> Query::createQuery(PelyxFile* vf, int type, Matrix& position,
                                                  const Matrix& view, const Viewport& viewport,
                                                  int maxh, int deltah, int flags) {
  const Box world = WorldBox(vf, maxh);
  Matrix clipped = position, shrink;
  if (!shrinkDomain(type, shrink, clipped, world)) return SmartPtr<RefCountedPelyxQuery>();
  clipped = clipped * shrink;

  const Box screen(Point(viewport.x, viewport.y, 0),
                   Point((double)viewport.x + viewport.width,
                         (double)viewport.y + viewport.height, 1));
  shrink = Matrix();
  if (!shrinkDomain(type, shrink, view * clipped, screen)) return SmartPtr<RefCountedPelyxQuery>();
  clipped = clipped * shrink;

  const int64_t levels = (int64_t)getEndH(vf, type, clipped, view) - deltah;
  const int toh = (int)std::clamp<int64_t>(levels, 0, INT_MAX);

  SmartPtr<RefCountedPelyxQuery> query;
  if ((flags & PELYX_QUERY_FASTLOOP) && clipped.isOrthogonal()) {
    const PelyxBox box = CoveredBox(type, clipped, world);
    query = RefCountedPelyxQuery::create(vf, box, maxh, 0, toh);
    if (query) clipped = CellsPosition(box, query->c_query()->nsamples);
  }
  if (!query && (flags & PELYX_QUERY_LOCBYLOC)) {
    const PelyxPoint nsamples = getNumSamples(vf, type, clipped, view, toh);
    query = RefCountedPelyxQuery::createLoc(vf, nsamples, maxh, 0, toh);
  }
  position = clipped;
  return query;
}

bool Query::setLocs(SmartPtr<RefCountedPelyxQuery> query, const Matrix& position,
                    MemoryBlock& out) {
  if (!query) return false;
  const PelyxPoint n = query->c_query()->nsamples;
  int64_t bytes = sizeof(PelyxPoint);
  for (int a = 0; a < 5 && bytes <= INT_MAX; a++) bytes *= std::max(n[a], 0);
  if (bytes > INT_MAX || !out.resize((int)bytes, __FILE__, __LINE__)) return false;

  const double* m = position.mat;
  auto step = [](int count) { return count > 1 ? 1. / (count - 1) : 0.; };
  const Point stepX = Point(m[0], m[4], m[8]) * step(n[0]);
  const Point stepY = Point(m[1], m[5], m[9]) * step(n[1]);
  const Point stepZ = Point(m[2], m[6], m[10]) * step(n[2]);
  PelyxPoint* locs = reinterpret_cast<PelyxPoint*>(out.data);
  Point plane(m[3], m[7], m[11]);
  for (int z = 0; z < n[2]; z++, plane = plane + stepZ) {
    Point row = plane;
    for (int y = 0; y < n[1]; y++, row = row + stepY) {
      Point p = row;
      for (int x = 0; x < n[0]; x++, p = p + stepX)
        *locs++ = PelyxPoint{{ToLocation(p.x), ToLocation(p.y), ToLocation(p.z), 0, 0}};
    }
  }
  return true;
}

}  // namespace PelyxCpp
