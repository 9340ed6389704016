// The selection of queries, the picking of a query under a ray, and what follows a change of
// the selection: the manipulator's object, the threshold slider and the menu.
#include <algorithm>
#include <mutex>

#include "pelyx_viewer.h"
#include "pelyxcpp/geometry/pelyx_plane.h"
#include "pelyxcpp/render/pelyx_isorender.h"

namespace PelyxCpp {

namespace {

// Changes to the selection end in onSelectionChanged(), which hides the sliders, gives the
// manipulator a new object and rebuilds the menu. A single selected query is handled in its own
// unit coordinates through manipulatorMatrix, while several share one box in world coordinates.
// Stepping and picking work on the viewer's query list and pass over queries without a render.
// getPick() only returns the nearest hit and leaves the selection as it was.
const int kUint8 = 8, kFloat32 = 0x10020;  // sample type codes of QueryData::dtype

// Widens the box just enough to hold p; a point already inside changes nothing.
void Grow(Box& box, const Point& p) {
  box.p1 = Point(std::min(box.p1.x, p.x), std::min(box.p1.y, p.y), std::min(box.p1.z, p.z));
  box.p2 = Point(std::max(box.p2.x, p.x), std::max(box.p2.y, p.y), std::max(box.p2.z, p.z));
}

}  // namespace

// "First" is the set's own order, not the order of the query list or of selecting.
SmartPtr<Query> Viewer::getFirstSelectedQuery() {
  return selection.empty() ? SmartPtr<Query>() : *selection.begin();
}

bool Viewer::selectNone() {
  selection.clear();
  onSelectionChanged();
  return true;
}

bool Viewer::selectAll() {
  selectNone();
  for (const SmartPtr<Query>& query : queries)
    if (query->render) selection.insert(query);
  onSelectionChanged();
  return true;
}

bool Viewer::selectNext() {
  selectStep(1);
  return true;
}

bool Viewer::selectPrev() {
  selectStep(-1);
  return true;
}

// Moves to the next query with a render in the given direction, wrapping round at the ends. If
// nothing is selected, or the selected query is no longer listed, it takes the first one with a
// render.
void Viewer::selectStep(int direction) {
  const int n = (int)queries.size();
  const SmartPtr<Query> first = getFirstSelectedQuery();
  // Must be found before selectNone() empties the selection. A result of n means that the query is
  // not in the list.
  const int from = (int)(std::find(queries.begin(), queries.end(), first) - queries.begin());
  if (!first || from == n) {
    for (const SmartPtr<Query>& query : queries) {
      if (!query->render) continue;
      selection.insert(query);
      break;
    }
    onSelectionChanged();
    return;
  }
  selectNone();
  for (int step = 1; step <= n; step++) {
    // The remainder can be negative, so n is added before the second one: with n = 4, from = 0 and
    // direction = -1, -1 becomes 3. Step n comes back to the starting query, which is selected
    // again if no other has a render.
    const SmartPtr<Query>& query = queries[((from + direction * step) % n + n) % n];
    if (!query->render) continue;
    selection.insert(query);
    break;
  }
  onSelectionChanged();
}

SmartPtr<Query> Viewer::getPick(Ray ray) {
  SmartPtr<Query> best;
  double bestDistance = 1e18;
  const auto consider = [&](const SmartPtr<Query>& query, double distance) {
    // The first hit is taken whatever its distance; later ones must be strictly nearer, so on a
    // tie the earlier query in the list stays.
    if (best && !(distance < bestDistance)) return;
    best = query;
    bestDistance = distance;
  };
  for (const SmartPtr<Query>& query : queries) {
    if (!query->render) continue;
    const Matrix world = worldMatrix(*query);
    if (query->params.type == QueryParams::SliceType) {
      // Three corners of the unit square, taken to the world, span the slice's plane.
      const Plane plane(world * Point(0, 0, 0), world * Point(1, 0, 0), world * Point(0, 1, 0));
      const Point hit = ray.intersection(plane);
      if (!hit.isValid()) continue;
      Point unit = world.invert() * hit;
      // The hit lies on the plane, so z can only be rounding noise; the square is tested in x and
      // y alone.
      unit.z = 0;
      if (unit.x >= 0 && unit.x <= 1 && unit.y >= 0 && unit.y <= 1)
        consider(query, (hit - ray.origin).length());
    } else if (query->params.type == QueryParams::BoxType) {
      const Ray unitRay = ray.transform(world.invert());
      double tmin, tmax;
      if (!unitRay.intersectBox(tmin, tmax, Box(Point(0, 0, 0), Point(1, 1, 1)))) continue;
      const Point hit = unitRay.origin + unitRay.direction * tmin;
      // Measured in world units, since tmin belongs to the transformed ray and cannot be compared
      // between queries of different sizes.
      consider(query, (world * hit - ray.origin).length());
    }
  }
  return best;
}

void Viewer::onSelectionChanged() {
  manipulatorMatrix = Matrix();
  if (peer) {
    peer->showThresholdSlider(false);
    peer->showPersistenceSlider(false);
  }
  Box box;
  if (selection.size() == 1) {
    const Query& query = **selection.begin();
    IsoRender* iso = dynamic_cast<IsoRender*>(query.render.get());
    if (iso && peer) {
      QueryData& data = *query.data;
      // Held while dtype, min and max are read, so that they belong together.
      std::lock_guard<std::mutex> lock(data.mutex);
      const double value = iso->setThreshold(-1);
      if (data.dtype == kUint8)
        peer->enableThresholdSlider(true, 0, 255, 1, value);
      else if (data.dtype == kFloat32)
        peer->enableThresholdSlider(true, data.min, data.max, (data.max - data.min) / 100, value);
    }
    manipulatorMatrix = worldMatrix(query);
    manipulator.setOperation(Manipulator::Translate);
    box = unitBox(query);
  } else {
    for (const SmartPtr<Query>& query : selection) {
      const Matrix world = worldMatrix(*query);
      for (const Point& corner : {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0)})
        Grow(box, world * corner);
      if (query->params.type == QueryParams::BoxType) Grow(box, world * Point(0, 0, 1));
    }
  }
  // The manipulator is given the address of the member, so the matrix outlives this call. For
  // several queries or none it is still the default set at the top.
  manipulator.setObject(box, &manipulatorMatrix);
  populateMenu();
  postRedisplay(true);
}

}  // namespace PelyxCpp
