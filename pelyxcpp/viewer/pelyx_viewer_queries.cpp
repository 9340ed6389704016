// The viewer's queries: the frame loop that restarts and refines them, the operations that add
// them with their renders and pip twins, and those that change what they ask for.
#include <limits.h>
#include <stdio.h>

#include <algorithm>

#include "pelyx_viewer.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/render/pelyx_isorender.h"
#include "pelyxcpp/render/pelyx_palette.h"
#include "pelyxcpp/render/pelyx_slicerender.h"
#include "pelyxcpp/render/pelyx_volumerender.h"

namespace PelyxCpp {

namespace {

// Restarting a query takes two steps: restart() stops it and marks params.changed, and the next
// getData() pass waits until it is idle, fills in view, viewport and first deltah, and starts it
// again. Queries that a pass did not restart are refined by one more step once idle, until they
// are done. While the pip is enabled, a query can have a twin in pipTwins, keyed by the query's
// raw pointer, that runs on a copy of the query's params with the pip's own view. Erasing follows
// the same discipline: stop, wait for idle, then release.
const char* const kWho = "Viewer";
const char* const kDashes = "-------------------------------------------";

// The first deltah of a query of type over a dataset of dimension: dimension levels per
// refinement step, one step more for a box; clamped to an int.
int FirstDeltah(int dimension, int type, int nprogression) {
  // With dimension 3 and nprogression 4 this gives 3 * 3 = 9, and a box gets 9 + 3 = 12. The
  // product is taken in 64 bits so that a huge nprogression reaches the clamp instead of
  // overflowing.
  int64_t deltah = (int64_t)dimension * ((int64_t)nprogression - 1);
  if (type == QueryParams::BoxType) deltah += dimension;
  return (int)std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, deltah));
}

// The dataset's logic coordinates to the window of frustum.
Matrix ViewOf(const Frustum& frustum, const Volume& volume) {
  // The right-hand factor applies first: volumeTransform() places the dataset in the world, then
  // the frustum takes the world to the window.
  return frustum.directTransformation() * Viewer::volumeTransform(volume);
}

bool IsIdle(Query& query) {
  return (int)query.status == QueryStatus::Idle;
}

// Type and table are set together, so that the stored type names the table in use.
void SetPalette(Render& render, int type) {
  render.palette.type = type;
  Palette::setPalette(render.palette.table, type);
}

}  // namespace

// A copy that holds its own references, so a caller can change the selection while it walks the
// list.
std::vector<SmartPtr<Query>> toVector(const QuerySet& set) {
  return std::vector<SmartPtr<Query>>(set.begin(), set.end());
}

// Gives a null pointer for a query without a twin, which callers test before use.
SmartPtr<Query> Viewer::twinOf(const SmartPtr<Query>& query) const {
  auto twin = pipTwins.find(query.get());
  return twin == pipTwins.end() ? SmartPtr<Query>() : twin->second;
}

// With nothing selected, an operation applies to all queries.
std::vector<SmartPtr<Query>> Viewer::targets() const {
  return selection.empty() ? queries : toVector(selection);
}

// Does not wait for the query to go idle and does not start it; getData() does both when it finds
// the changed flag. The twin needs no flag of its own, because getData() restarts it along with
// its query.
void Viewer::restart(const SmartPtr<Query>& query) {
  query->stop();
  query->params.changed = true;
  if (!pipEnabled) return;
  if (SmartPtr<Query> twin = twinOf(query)) twin->stop();
}

// ---------------------------------------------------------------- frame loop

void Viewer::getData() {
  const int width = canvas->getWidth(), height = canvas->getHeight();
  if (volumes.empty()) return;
  // A debug frustum takes the place of the camera's for the queries and the pip alike, so the data
  // stays that of the frozen view while the camera moves.
  const Frustum* frozen = debugFrustum;
  const Frustum& view = frozen ? *frozen : camera->frustum;

  if (pipEnabled) {
    Viewport pip;
    pip.width = (int)(width * pipDimension);
    pip.height = (int)(height * pipDimension);
    // The pip keeps 10 pixels from the canvas edge. On a canvas 800 wide with pipDimension 0.25 it
    // is 200 wide, and at the right its x is 800 - 200 - 10 = 590.
    pip.x = pipRight ? width - pip.width - 10 : 10;
    pip.y = pipTop ? height - pip.height - 10 : 10;
    pipFrustum.viewport = pip;
    pipFrustum.modelview = view.modelview;
    // The scale stands left of the projection, so it enlarges the projected picture and leaves the
    // eye's position and direction as they are.
    pipFrustum.projection = Matrix::scale(Point(pipZoom, pipZoom, pipZoom)) * view.projection;
  }

  // Stops every changed query and its twin before the next loop waits for the first of them, so
  // that they wind down side by side. It also covers queries whose flag was set without a call to
  // restart().
  for (const SmartPtr<Query>& query : queries)
    if (query->params.changed) restart(query);

  std::vector<SmartPtr<Query>> restarted;
  for (const SmartPtr<Query>& query : queries) {
    if (!query->params.changed) continue;
    const Volume& volume = *query->volume;
    const int dimension = PelyxGetPDim(volume.vf);
    // Cleared before the params are copied to the twin, so the twin's flag is clear too.
    query->params.changed = false;
    postRedisplay(true);
    // The params below may be written only once the query is idle, since a run in progress may
    // still be using them.
    query->status.wait(QueryStatus::Idle, kWho);
    query->params.view = ViewOf(view, volume);
    query->params.viewport = view.viewport;
    query->params.deltah = FirstDeltah(dimension, query->params.type, query->params.nprogression);
    query->getData();
    restarted.push_back(query);
    if (!pipEnabled) continue;
    SmartPtr<Query> twin = twinOf(query);
    if (!twin) continue;
    twin->status.wait(QueryStatus::Idle, kWho);
    // The whole of params is copied, so time, field and placement follow the query; view and
    // viewport are then replaced by the pip's. The first deltah stays the same in both.
    twin->params = query->params;
    twin->params.view = ViewOf(pipFrustum, volume);
    twin->params.viewport = pipFrustum.viewport;
    twin->getData();
  }

  // Takes one refinement step if the query is idle and has more to give. A busy query is left
  // alone for a later pass, so this never blocks the frame loop.
  const auto refine = [this](Query& query) {
    if (!IsIdle(query) || query.done) return;
    postRedisplay(true);
    query.getMore();
  };
  for (const SmartPtr<Query>& query : queries) {
    // A query started in this pass is still on its first step and must not be asked for more yet.
    if (std::find(restarted.begin(), restarted.end(), query) != restarted.end()) continue;
    refine(*query);
    if (!pipEnabled) continue;
    if (SmartPtr<Query> twin = twinOf(query)) refine(*twin);
  }

  // With waitCoarse set, the pass returns only after the restarted queries and their twins have
  // finished their first step, so coarse data is there to draw.
  if (!waitCoarse) return;
  for (const SmartPtr<Query>& query : restarted) {
    query->status.wait(QueryStatus::Idle, kWho);
    if (!pipEnabled) continue;
    if (SmartPtr<Query> twin = twinOf(query)) twin->status.wait(QueryStatus::Idle, kWho);
  }
}

// ---------------------------------------------------------------- making queries

SmartPtr<Query> Viewer::createQuery(SmartPtr<Access> access, int volumeIndex) {
  if (!hasDataset(volumeIndex)) return SmartPtr<Query>();
  SmartPtr<Query> query;
  try {
    // The query gets the volume as a raw pointer, which is why reset() erases the queries before
    // it clears the volumes.
    query = new Query(volumes[volumeIndex].get(), access);
  } catch (const char* error) {
    PelyxCppLog("QUERY", "ERROR", "no query of %s: %s", volumes[volumeIndex]->name.c_str(), error);
    return SmartPtr<Query>();
  }
  query->params.nprogression = numberOfLevels;
  query->compression_uint8 = compressionUint8;
  query->compression_float32 = compressionFloat32;
  query->compression_generic = compressionGeneric;
  PelyxCppLog("QUERY", "INFO", "%s", kDashes);
  PelyxCppLog("QUERY", "INFO", "Created new query with the following access");
  if (access)
    access->print();
  else
    PelyxCppLog("QUERY", "INFO", "pure remote query!");
  PelyxCppLog("QUERY", "INFO", "%s", kDashes);
  return query;
}

SmartPtr<Render> Viewer::createRender(RenderKind kind) {
  switch (kind) {
    case RenderKind::Slice:
      return SmartPtr<Render>(new SliceRender(gl));
    case RenderKind::Volume:
      return SmartPtr<Render>(new VolumeRender(gl, pixelsPerRender));
    case RenderKind::Iso:
      return SmartPtr<Render>(new IsoRender(gl, marchingCubeVerticesPerRender, verticesPerRender));
    case RenderKind::None:
      break;
  }
  return SmartPtr<Render>();
}

// The shared path of the add operations: place sets the query's geometry, and kind chooses its
// render. The selection is cleared even if creating the query then fails.
SmartPtr<Query> Viewer::addQuery(int volumeIndex, int type, RenderKind kind,
                                 const std::function<void(Query&)>& place) {
  if (!hasDataset(volumeIndex)) return SmartPtr<Query>();
  selectNone();
  SmartPtr<Query> query = createQuery(createAccess(type, volumeIndex), volumeIndex);
  if (!query) return SmartPtr<Query>();
  query->render = createRender(kind);
  const bool palettable = kind == RenderKind::Slice || kind == RenderKind::Volume;
  // The render is not null here, because both palettable kinds make one. The default palette is
  // applied to three-dimensional datasets only, and 0 means that there is none.
  if (palettable && defaultPalette != 0 && PelyxGetPDim(getVf(volumeIndex)) == 3)
    SetPalette(*query->render, defaultPalette);
  place(*query);
  queries.push_back(query);
  fixOrderOfQuery();
  // A query without a render draws nothing, so it gets no twin. The twin has its own access and
  // render, while its placement arrives when getData() copies the params.
  if (pipEnabled && kind != RenderKind::None) {
    SmartPtr<Query> twin = createQuery(createAccess(type, volumeIndex), volumeIndex);
    if (twin) {
      twin->render = createRender(kind);
      pipTwins[query.get()] = twin;
    }
  }
  postRedisplay(true);
  return query;
}

SmartPtr<Query> Viewer::addSlicer(int axis, int volumeIndex) {
  // Axes outside 0 to 2 are brought to the nearest valid one: -1 becomes 0 and 7 becomes 2.
  const int across = std::max(0, std::min(2, axis));
  return addQuery(volumeIndex, QueryParams::SliceType, RenderKind::Slice,
                  [across](Query& query) { query.setSlicer(across); });
}

SmartPtr<Query> Viewer::addVolumeRender(int volumeIndex, double fraction) {
  return addQuery(volumeIndex, QueryParams::BoxType, RenderKind::Volume,
                  [fraction](Query& query) { query.setBox(fraction); });
}

SmartPtr<Query> Viewer::addIsoContour(int volumeIndex, double fraction) {
  return addQuery(volumeIndex, QueryParams::BoxType, RenderKind::Iso,
                  [fraction](Query& query) { query.setBox(fraction); });
}

// Covers the whole dataset and has no render, so selectAll(), selectStep() and getPick() pass over
// it.
SmartPtr<Query> Viewer::addJoinTree(int volumeIndex) {
  return addQuery(volumeIndex, QueryParams::BoxType, RenderKind::None,
                  [](Query& query) { query.setBox(1.0); });
}

// Moves volume renders behind the other queries, so loops over the list reach them last. The
// partition is stable, so the order within each group is kept; a query without a render counts as
// not being a volume.
void Viewer::fixOrderOfQuery() {
  if (queries.size() < 2) return;
  std::stable_partition(queries.begin(), queries.end(), [](const SmartPtr<Query>& query) {
    return !dynamic_cast<VolumeRender*>(query->render.get());
  });
}

// ---------------------------------------------------------------- changing queries

bool Viewer::refreshData() {
  const std::vector<SmartPtr<Query>> list = targets();
  if (list.empty()) return false;
  for (const SmartPtr<Query>& query : list) restart(query);
  postRedisplay(true);
  return true;
}

// Restarts nothing: a running query keeps its deltah, and the new depth counts from its next
// restart, when getData() works out the deltah from nprogression.
bool Viewer::setProgression(int levels) {
  numberOfLevels = levels;
  for (const SmartPtr<Query>& query : targets()) query->params.nprogression = std::max(1, levels);
  return true;
}

bool Viewer::stepTime(float step) {
  const std::vector<SmartPtr<Query>> list = targets();
  if (list.empty()) return false;
  for (const SmartPtr<Query>& query : list) {
    query->params.time += step;
    restart(query);
  }
  postRedisplay(true);
  return true;
}

bool Viewer::nextTimestep() {
  return stepTime(1.0f);
}

bool Viewer::prevTimestep() {
  return stepTime(-1.0f);
}

// Takes its list by value, so it stays intact if the caller's container changes. An empty list or
// a null field changes nothing.
bool Viewer::changeField(std::vector<SmartPtr<Query>> list, PelyxField* field) {
  if (list.empty() || !field) return false;
  for (const SmartPtr<Query>& query : list) {
    query->params.field = field->name;
    restart(query);
  }
  postRedisplay(true);
  return true;
}

bool Viewer::changePalette(std::vector<SmartPtr<Query>> list, int type) {
  if (type < 1 || type > 13 || list.empty()) return false;
  for (const SmartPtr<Query>& query : list) {
    if (!query->render) continue;
    // Stopped before its palette table is rewritten, then flagged so that getData() runs it again
    // with the new palette.
    query->stop();
    SetPalette(*query->render, type);
    query->params.changed = true;
    if (!pipEnabled) continue;
    SmartPtr<Query> twin = twinOf(query);
    if (!twin) continue;
    if (twin->render) SetPalette(*twin->render, type);
    twin->stop();
  }
  postRedisplay(true);
  return true;
}

// A threshold or persistence of the one selected query's render.
static void SetSelectedRender(const QuerySet& selection,
                              const std::function<void(Render&)>& set) {
  // The caller must have exactly one query selected; any other number ends the program. A selected
  // query without a render is accepted and left alone.
  if (selection.size() != 1) {
    PelyxError(__FILE__, __LINE__, "%s", "this->selection.q.size()==1");
    __builtin_abort();
  }
  Render* render = selection.begin()->get()->render.get();
  if (render) set(*render);
}

void Viewer::setThreshold(double value) {
  SetSelectedRender(selection, [&](Render& render) {
    render.setThreshold(value);
    postRedisplay(true);
  });
}

void Viewer::setPersistence(double value) {
  SetSelectedRender(selection, [&](Render& render) {
    render.setPersistence(value);
    postRedisplay(true);
  });
}

// ---------------------------------------------------------------- dropping queries

void Viewer::eraseQueries(std::vector<SmartPtr<Query>> gone) {
  std::vector<SmartPtr<Query>> stopped;
  for (const SmartPtr<Query>& query : gone) {
    stopped.push_back(query);
    if (pipEnabled)
      if (SmartPtr<Query> twin = twinOf(query)) stopped.push_back(twin);
  }
  // All are stopped before the first wait, so the total wait is not the sum of one stop after
  // another.
  for (const SmartPtr<Query>& query : stopped) query->stop();
  for (const SmartPtr<Query>& query : stopped) query->status.wait(QueryStatus::Idle, kWho);

  CanvasPeer* surface = canvas->peer;
  // The renders were made with the canvas's gl, so the canvas is bound while the last references
  // go.
  if (surface) surface->bind();
  for (const SmartPtr<Query>& query : gone) {
    queries.erase(std::remove(queries.begin(), queries.end(), query), queries.end());
    // The key is a raw pointer, so a leftover entry could be taken for the twin of a later query
    // at the same address.
    pipTwins.erase(query.get());
    selection.erase(query);
  }
  // These lists still hold references after the containers have let go; emptying them here, before
  // unbind(), releases the queries while the canvas is bound.
  stopped.clear();
  gone.clear();
  if (surface) surface->unbind();
}

bool Viewer::eraseCurrentSelection() {
  if (selection.empty()) return false;
  eraseQueries(toVector(selection));
  selectNone();
  postRedisplay(true);
  return true;
}

void Viewer::reset() {
  disableDebugFrustum();
  eraseQueries(queries);
  selectNone();
  volumes.clear();
}

}  // namespace PelyxCpp
