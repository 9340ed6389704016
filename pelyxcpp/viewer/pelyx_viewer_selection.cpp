// The selection of queries and what follows its changes: the manipulator's object, the
// threshold slider and the menu.
#include <algorithm>
#include <mutex>

#include "pelyx_viewer.h"
#include "pelyxcpp/render/pelyx_isorender.h"

namespace PelyxCpp {

namespace {

const int kUint8 = 8, kFloat32 = 0x10020;  // sample type codes of QueryData::dtype

// The query's unit square or cube into the world.
Matrix WorldMatrix(const Query& query) {
  return query.volume->global_transform * query.volume->logic_to_physical * query.params.position;
}

void Grow(Box& box, const Point& p) {
  box.p1 = Point(std::min(box.p1.x, p.x), std::min(box.p1.y, p.y), std::min(box.p1.z, p.z));
  box.p2 = Point(std::max(box.p2.x, p.x), std::max(box.p2.y, p.y), std::max(box.p2.z, p.z));
}

}  // namespace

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
      std::lock_guard<std::mutex> lock(data.mutex);
      const double value = iso->setThreshold(-1);
      if (data.dtype == kUint8)
        peer->enableThresholdSlider(true, 0, 255, 1, value);
      else if (data.dtype == kFloat32)
        peer->enableThresholdSlider(true, data.min, data.max, (data.max - data.min) / 100, value);
    }
    manipulatorMatrix = WorldMatrix(query);
    manipulator.setOperation(Manipulator::Translate);
    const double depth = query.params.type == QueryParams::SliceType ? 0 : 1;
    box = Box(Point(0, 0, 0), Point(1, 1, depth));
  } else {
    for (const SmartPtr<Query>& query : selection) {
      const Matrix world = WorldMatrix(*query);
      for (const Point& corner : {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0)})
        Grow(box, world * corner);
      if (query->params.type == QueryParams::BoxType) Grow(box, world * Point(0, 0, 1));
    }
  }
  manipulator.setObject(box, &manipulatorMatrix);
  populateMenu();
  postRedisplay(true);
}

}  // namespace PelyxCpp
