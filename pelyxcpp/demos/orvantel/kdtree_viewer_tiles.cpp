// The tiles of the k-d tree viewer: the root of a dataset, the halves of a tile and a tile's size
// on screen.
#include <limits.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "kdtree_viewer.h"

namespace PelyxCpp {

namespace {

// Makes the nodes of the tile tree and measures them against the screen. createRoot prepares a
// zeroed image for the coarsest levels, which the tree thread then fills, and createChildren
// derives two finer tiles from an existing one. Neither links nodes into the tree; the caller does
// that under tileMutex. The thread compares the result of getPixelsOnScreen with a tile's sample
// count to choose between splitting and joining.
const char* const kSourceName = "kdtree_viewer";  // reported with memory requests

// A zeroed block of bytes; false when it does not fit an int or is refused.
bool ZeroFill(MemoryBlock& block, int64_t bytes) {
  if (bytes > INT_MAX || !block.resize((int)bytes, kSourceName, __LINE__)) return false;
  // A field without validity bits asks for a mask of 0 bytes, which succeeds with nothing to
  // clear.
  if (bytes) memset(block.data, 0, (size_t)bytes);
  return true;
}

}  // namespace

KdTreeViewer::Node::Node(PelyxBox box, int level, uint64_t address, SmartPtr<Image> image)
    : box(box), level(level), address(address), image(image) {}

KdTreeViewer::Node* KdTreeViewer::createRoot(PelyxFile* vf, int bitsperblock, String* failure) {
  const int level = bitsperblock + 1;
  PelyxQuery* query =
      PelyxCreateQuery(vf, vf->maxh, 0, level, PelyxGetStoredWorldBox(vf, vf->maxh));
  if (!query) {
    *failure = String::format("the root query of levels 0 to %d cannot be made", level);
    return nullptr;
  }
  const PelyxField* field = &vf->fields[0];
  const int64_t bytes = PelyxGetByteSize(field->dtype, field->ndtype, query->totsamples);
  const int64_t maskBytes = field->bitfield ? PelyxGetByteSize(1, 1, query->totsamples) : 0;
  SmartPtr<Image> image = new Image();
  image->dtype = field->dtype;
  image->ndtype = field->ndtype;
  image->dims = query->nsamples;
  const PelyxBox box = query->user_box;
  const int toh = query->toh;
  // The box, dims and level were copied out above because the query is gone after this.
  PelyxDestroyQuery(vf, query);
  if (bytes > INT_MAX || maskBytes > INT_MAX) {
    *failure = String::format("the root's %lld bytes do not fit a buffer", (long long)bytes);
    return nullptr;
  }
  if (!ZeroFill(image->data, bytes) || !ZeroFill(image->mask, maskBytes)) {
    *failure = String::format("the root's %lld bytes cannot be had", (long long)bytes);
    return nullptr;
  }
  // Level bitsperblock + 1 starts at sample 2^bitsperblock, so with 16 bits the root's address is
  // 65536.
  return new Node(box, toh, (uint64_t)1 << bitsperblock, image);
}

std::pair<KdTreeViewer::Node*, KdTreeViewer::Node*> KdTreeViewer::createChildren(
    const PelyxFile* vf, int bitsperblock, const Node& n) {
  // Needs n.level below vf->maxh, since the next level's bitmask entry is read too. With 16 bits
  // per block the root, at level 17, is cut along bitmask[1] and refined along bitmask[18].
  const int axis = vf->bitmask[n.level - bitsperblock];
  const int refine = vf->bitmask[n.level + 1];
  // Boxes include both corners: 0 to 255 gives mid 128, hence halves 0 to 127 and 128 to 255.
  const int mid = (n.box.p1[axis] + n.box.p2[axis] + 1) / 2;
  std::pair<SmartPtr<Image>, SmartPtr<Image>> halves;
  if (n.image) halves = n.image->split(axis);
  SmartPtr<Image> first = halves.first ? halves.first->upSample(refine) : nullptr;
  SmartPtr<Image> second = halves.second ? halves.second->upSample(refine) : nullptr;
  PelyxBox leftBox = n.box, rightBox = n.box;
  leftBox.p2[axis] = mid - 1;
  rightBox.p1[axis] = mid;
  const uint64_t block = (uint64_t)1 << bitsperblock;
  // Doubling the address moves to the next level: 65536 gives 131072 and, one block later, 196608.
  return {new Node(leftBox, n.level + 1, 2 * n.address, first),
          new Node(rightBox, n.level + 1, 2 * n.address + block, second)};
}

double KdTreeViewer::getPixelsOnScreen(const Node* node, const Matrix& toWindow,
                                       const Box& viewport) {
  const PelyxBox& b = node->box;
  const double z = b.p1[2];
  const Point c[4] = {toWindow * Point(b.p1[0], b.p1[1], z), toWindow * Point(b.p2[0], b.p1[1], z),
                      toWindow * Point(b.p2[0], b.p2[1], z), toWindow * Point(b.p1[0], b.p2[1], z)};
  // Starts empty, so the first corner sets both extremes.
  Box onScreen;
  for (const Point& corner : c) {
    onScreen.p1 = Point(std::min(onScreen.p1.x, corner.x), std::min(onScreen.p1.y, corner.y), 0);
    onScreen.p2 = Point(std::max(onScreen.p2.x, corner.x), std::max(onScreen.p2.y, corner.y), 0);
  }
  const Box visible(Point(std::max(onScreen.p1.x, viewport.p1.x),
                          std::max(onScreen.p1.y, viewport.p1.y), 0),
                    Point(std::min(onScreen.p2.x, viewport.p2.x),
                          std::min(onScreen.p2.y, viewport.p2.y), 0));
  // Zero makes the walk join a tile's children and keeps it from being split.
  if (!onScreen.isValid() || !visible.isValid()) return 0;
  auto length = [](const Point& a, const Point& b) { return hypot(a.x - b.x, a.y - b.y); };
  // The longer of each pair of opposite sides counts, and the part outside the viewport is
  // included: sides of 200 and 180 by 100 and 90 give 20000.
  return std::max(length(c[2], c[1]), length(c[3], c[0])) *
         std::max(length(c[1], c[0]), length(c[2], c[3]));
}

}  // namespace PelyxCpp
