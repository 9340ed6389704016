// The k-d tree viewer's tree thread: the root read at once, then after every camera change a pass
// that joins tiles too fine for the screen, asks the blocks of tiles still without theirs, merges
// the blocks that the access delivers and splits tiles too coarse for the screen.
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <queue>

#include "kdtree_viewer.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"

namespace PelyxCpp {

namespace {

typedef KdTreeViewer::Node Node;
typedef std::chrono::steady_clock Clock;

const char* const kSourceName = "kdtree_viewer";  // reported with memory requests
const int kWaitMicroseconds = 30000;  // between looks for a camera change
const int64_t kRedrawMsec = 200;      // the least time between redraws during refinement
const double kSampleRatio = 0.9;      // samples a tile needs per pixel it covers on screen

// The block and validity buffers that every request and delivery of the thread goes through.
class BlockBuffers {
 public:
  ~BlockBuffers() {
    MemoryBlock::Realloc(kSourceName, __LINE__, samples, (uint64_t)sampleBytes, 0);
    MemoryBlock::Realloc(kSourceName, __LINE__, bits, (uint64_t)bitBytes, 0);
  }

  // Sizes for blocks of 2^bitsperblock samples of field; false, with failure saying why, when
  // a buffer would not fit an int.
  bool size(const PelyxField* field, int bitsperblock, String* failure) {
    if (bitsperblock < 0 || bitsperblock > 30) {
      *failure = String::format("blocks of 2^%d samples do not fit a buffer", bitsperblock);
      return false;
    }
    const int64_t n = (int64_t)1 << bitsperblock;
    sampleBytes = PelyxGetByteSize(field->dtype, field->ndtype, n);
    bitBytes = field->bitfield ? PelyxGetByteSize(1, 1, n) : 0;
    if (sampleBytes <= INT_MAX && bitBytes <= INT_MAX) return true;
    *failure = String::format("a block's %lld bytes do not fit a buffer", (long long)sampleBytes);
    sampleBytes = bitBytes = 0;
    return false;
  }
  // False, with failure saying why, when the memory is refused.
  bool allocate(String* failure) {
    if (sampleBytes)
      samples = MemoryBlock::Realloc(kSourceName, __LINE__, nullptr, 0, (uint64_t)sampleBytes);
    if (bitBytes)
      bits = (unsigned char*)MemoryBlock::Realloc(kSourceName, __LINE__, nullptr, 0,
                                                  (uint64_t)bitBytes);
    if ((!sampleBytes || samples) && (!bitBytes || bits)) return true;
    *failure = String::format("a block's %lld bytes cannot be had", (long long)sampleBytes);
    return false;
  }

  int64_t sampleBytes = 0, bitBytes = 0;
  void* samples = nullptr;
  unsigned char* bits = nullptr;
};

// The request of levels 0 to the node's over its box, in the layout's coordinates.
PelyxData ImageData(const PelyxField* field, Image& image, float time) {
  return PelyxCreateData((PelyxField*)field, image.data.getSize(), image.data.getData(),
                         image.mask.getSize(), image.mask.getData(), time);
}

int64_t SampleCount(const Node* n) {
  return n->image ? (int64_t)n->image->dims[0] * n->image->dims[1] : 0;
}

// The state of the thread from its set-up to its exit, and one pass at a time.
class TreeThread {
 public:
  TreeThread(KdTreeViewer& viewer, PelyxFile* vf, int bitsperblock, PelyxData blockData)
      : viewer(viewer),
        vf(vf),
        b(bitsperblock),
        blockSamples((uint64_t)1 << bitsperblock),
        blockData(blockData) {}

  // Passes until the exit is asked for.
  void run() {
    for (int lastPass = -1; waitForChange(lastPass); lastPass = current) {
      view = viewer.takeView();
      walk();
      refine();
      end();
    }
    viewer.servePrintRequest();
  }

 private:
  // Waits in steps of 30 ms until cameraChanges differs from lastPass and takes it as current;
  // false when the exit is asked for.
  bool waitForChange(int lastPass) {
    for (;;) {
      if (viewer.exitRequested) return false;
      viewer.servePrintRequest();
      current = viewer.cameraChangesNow();
      if (current != lastPass) return true;
      usleep(kWaitMicroseconds);
    }
  }

  bool stillCurrent() {
    return viewer.cameraChangesNow() == current && !viewer.exitRequested &&
           viewer.debugFrustum == nullptr;
  }

  double wantedSamples(const Node* n) const {
    return kSampleRatio * KdTreeViewer::getPixelsOnScreen(n, view.toWindow, view.viewport);
  }

  bool splittable(const Node* n, double p) const {
    return n->level < vf->maxh && !n->left && n->address != KdTreeViewer::kFailedAddress &&
           p != 0 && SampleCount(n) < p;
  }

  // Asks the node's block; it is taken only from a later delivery. With tileMutex held.
  void request(Node* n) {
    blockData.from = n->address;
    blockData.to = n->address + blockSamples;
    viewer.tileAccess->read('r', blockData);
    awaited[n->address] = n;
  }

  // The coarsening walk, breadth first from the root, under tileMutex.
  void walk() {
    const int64_t t0 = PelyxGetTimeMs();
    int joins = 0;
    {
      std::lock_guard<std::mutex> hold(viewer.tileMutex);
      const Clock::time_point locked = Clock::now();
      std::deque<Node*> queue{viewer.root};
      while (!queue.empty() && stillCurrent()) {
        Node* n = queue.front();
        queue.pop_front();
        const double p = wantedSamples(n);
        if (n->left && (p == 0 || SampleCount(n) >= p)) {
          viewer.destroy(n->left);
          viewer.destroy(n->right);
          n->left = n->right = nullptr;
          viewer.leaves.pushFront(n);
          joins++;
          changed = true;
        } else if (!n->blockArrived) {
          request(n);
        } else if (stillCurrent() && n->level < vf->maxh) {
          if (n->left) {
            queue.push_back(n->left);
            queue.push_back(n->right);
          } else if (splittable(n, p)) {
            candidates.push(n);
          }
        } else if (n->left) {
          queue.push_back(n->left);
          queue.push_back(n->right);
        }
      }
      const int64_t held =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - locked).count();
      if (held > viewer.longestWalkHold) viewer.longestWalkHold = held;
    }
    if (!joins) return;
    viewer.postRedisplay(true);
    PelyxCppLog("KDTREE", "INFO", "*******************************************");
    PelyxCppLog("KDTREE", "INFO", "%d joins done in %d msec", joins,
                (int)(PelyxGetTimeMs() - t0));
  }

  // The refinement loop: deliveries merged, candidates split, until the pass is no longer
  // current or nothing is awaited and no candidate is left.
  void refine() {
    started = PelyxGetTimeMs();
    int64_t lastRedraw = started;
    while (stillCurrent() && (!awaited.empty() || !candidates.empty())) {
      viewer.servePrintRequest();
      const int64_t now = PelyxGetTimeMs();
      if (changed && now - lastRedraw > kRedrawMsec) {
        viewer.postRedisplay(true);
        changed = false;
        lastRedraw = now;
      }
      if (!takeDeliveries()) continue;
      while (!candidates.empty() && !viewer.exitRequested && viewer.debugFrustum == nullptr) {
        Node* n = candidates.top();
        candidates.pop();
        split(n);
        splits++;
        changed = true;
        if (viewer.cameraChangesNow() != current) break;
      }
    }
  }

  // Takes deliveries until none is ready; false when cameraChanges moved meanwhile.
  bool takeDeliveries() {
    for (;;) {
      if (!stillCurrent() || awaited.empty()) return true;
      const int result = viewer.tileAccess->async_read('r', &blockData);
      if (viewer.cameraChangesNow() != current) return false;
      if (result == PELYX_ACCESS_PENDING) return true;
      auto found = awaited.find(blockData.from);
      if (found == awaited.end()) continue;
      Node* n = found->second;
      arrive(n, result == PELYX_ACCESS_OK);
      if (stillCurrent() && splittable(n, wantedSamples(n))) candidates.push(n);
    }
  }

  // Marks the node's block arrived: a good one's samples copied into the node's image, a failed
  // one's address all ones.
  void arrive(Node* n, bool good) {
    PelyxQuery* query =
        good && n->image ? PelyxCreateQuery(vf, vf->maxh, 0, n->level, n->box) : nullptr;
    if (query) query->currenth = n->level - 1;
    {
      std::lock_guard<std::mutex> hold(viewer.tileMutex);
      n->blockArrived = true;
      if (!good) n->address = KdTreeViewer::kFailedAddress;
      if (query) {
        blockData.ok = 1;
        PelyxFastLoop(vf, nullptr, b, query, 0,
                      ImageData(blockData.field, *n->image, blockData.time), blockData);
        n->imageChanged = true;
      }
    }
    if (query) PelyxDestroyQuery(vf, query);
  }

  // Replaces the leaf n by its two halves, each starting with its half of n's samples, and asks
  // their blocks.
  void split(Node* n) {
    if (n->left) return;
    std::pair<Node*, Node*> halves = KdTreeViewer::createChildren(vf, b, *n);
    std::lock_guard<std::mutex> hold(viewer.tileMutex);
    n->left = halves.first;
    n->right = halves.second;
    request(n->left);
    request(n->right);
    viewer.leaves.insertAfter(n, n->left);
    viewer.leaves.insertAfter(n->left, n->right);
    viewer.leaves.remove(n);
  }

  // The pass's end: its statistics when it split tiles, and the access stopped, abandoning the
  // requests still outstanding.
  void end() {
    if (splits > 0) {
      viewer.postRedisplay(true);
      PelyxCppLog("KDTREE", "INFO", "%d nsplits done in %d msec", splits,
                  (int)(PelyxGetTimeMs() - started));
      viewer.tileAccess->print();
    }
    viewer.tileAccess->stop();
    awaited.clear();
    candidates = decltype(candidates)();
    changed = false;
    splits = 0;
  }

  KdTreeViewer& viewer;
  PelyxFile* vf;
  const int b;
  const uint64_t blockSamples;
  PelyxData blockData;

  int current = 0;  // cameraChanges that the pass works for
  KdTreeViewer::PassView view;
  std::map<uint64_t, Node*> awaited;  // the nodes whose blocks the pass asked, by address
  std::priority_queue<Node*, std::vector<Node*>, NodeComparator<Node>> candidates;
  bool changed = false;  // the tree or an image changed since the last redraw request
  int splits = 0;
  int64_t started = 0;  // of the refinement loop
};

}  // namespace

void KdTreeViewer::run() {
  PelyxFile* vf = getVf(0);
  String failure;
  if (!tileAccess->c_access) {
    PelyxCppLog("KDTREE", "ERROR", "the access has no block store: no tiles");
    return;
  }
  const int b = tileAccess->c_access->bitsperblock;
  PelyxField* field = &vf->fields[0];
  const float time = (float)vf->time_from;
  BlockBuffers buffers;
  Node* newRoot = nullptr;
  if (!buffers.size(field, b, &failure) || !(newRoot = createRoot(vf, b, &failure)) ||
      !buffers.allocate(&failure)) {
    delete newRoot;
    PelyxCppLog("KDTREE", "ERROR", "%s: no tiles", failure.c_str());
    return;
  }
  // Read before it is published: no other thread sees it yet.
  PelyxQuery* query =
      PelyxCreateQuery(vf, vf->maxh, 0, newRoot->level, PelyxGetStoredWorldBox(vf, vf->maxh));
  PelyxRead(vf, tileAccess->c_access, query, ImageData(field, *newRoot->image, time));
  PelyxDestroyQuery(vf, query);
  newRoot->blockArrived = true;
  {
    std::lock_guard<std::mutex> hold(tileMutex);
    root = newRoot;
    leaves.pushFront(root);
  }
  TreeThread(*this, vf, b,
             PelyxCreateData(field, (int)buffers.sampleBytes, buffers.samples,
                             (int)buffers.bitBytes, buffers.bits, time))
      .run();
}

}  // namespace PelyxCpp
