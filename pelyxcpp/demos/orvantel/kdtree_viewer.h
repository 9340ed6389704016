// The k-d tree image viewer: a demonstration viewer for very large 2-D images. It keeps one image
// tile per block of the dataset's multiresolution layout in a tree whose every tile has two
// halves, refines and coarsens that tree on a thread of its own ("KdTreeThread") after every
// camera change, fetching new tiles' blocks through an access that answers asynchronously, and
// draws the leaves as textured quads.
#ifndef PELYXCPP_KDTREE_VIEWER_H
#define PELYXCPP_KDTREE_VIEWER_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_thread.h"
#include "pelyxcpp/image/pelyx_image.h"
#include "pelyxcpp/viewer/pelyx_viewer.h"

namespace PelyxCpp {

// Orders split candidates in a std::priority_queue: lower levels come out first and, within a
// level, lower addresses.
template <class NodeType>
struct NodeComparator {
  // True when a comes out after b.
  bool operator()(const NodeType* a, const NodeType* b) const {
    return a->level != b->level ? a->level > b->level : a->address > b->address;
  }
};

// Two threads: the message thread (setUrl, drawing, keys, commands, onCameraChanged, the
// destructor) and the tree thread (run), which runs from setUrl (when the dataset has an access)
// to the next setUrl or the destructor, each of which asks it to exit and waits for it before
// touching the tree or the access. Textures are made, uploaded and released only on the message
// thread inside the canvas bracket; images are made and written only by the tree thread.
class KdTreeViewer : public Viewer, public Thread {
 public:
  // One tile: the block of one level of the layout over a box of the dataset's logic
  // coordinates. Owned by its parent, the root by the viewer.
  struct Node {
    PelyxBox box;      // corners inclusive
    int level;         // the level whose block this node holds
    uint64_t address;  // of the block's first sample; all ones when the block failed
    Node* left = nullptr;   // owned halves; both null for a leaf
    Node* right = nullptr;
    Node* prev = nullptr;   // links of leaves; null when not in it
    Node* next = nullptr;
    SmartPtr<Image> image;      // the tile's samples on its level's lattice; null when none
    SmartPtr<Texture> texture;  // the uploaded image, made by the drawing code
    bool blockArrived = false;  // the node's own block was delivered (or failed)
    bool imageChanged = false;  // the image changed since the texture was made

    Node(PelyxBox box, int level, uint64_t address, SmartPtr<Image> image);
  };

  // The leaves in drawing order, linked through their prev and next.
  struct LeafList {
    int count = 0;
    Node* first = nullptr;
    Node* last = nullptr;

    void pushFront(Node* node);
    // Puts node right after at, which is in the list.
    void insertAfter(Node* at, Node* node);
    // Takes node out; nothing when it is not in the list.
    void remove(Node* node);
    // Forgets every leaf without touching the nodes.
    void clear();
  };

  static constexpr uint64_t kFailedAddress = ~(uint64_t)0;
  static constexpr int kViewGridCommand = 100001;

  // Guards the tree (root, children, leaves), the nodes' images, textures and flags, and
  // drawnTextures. The message thread takes the canvas's context lock (bind) before it.
  std::mutex tileMutex;
  Node* root;  // owned; null before a dataset with an access is loaded
  SmartPtr<Access> tileAccess;  // what the tree reads through; null before
  // Camera changes, raised with Platform::atomicAdd (full barrier); 0 at construction.
  int32_t cameraChanges;
  bool showGrid;  // outline every tile; message thread only
  // A reference to every texture drawn in the last frame and to every texture of a deleted
  // node, released by the next renderTiles or clear of the tree on the message thread.
  std::vector<SmartPtr<Texture>> drawnTextures;
  LeafList leaves;
  // The camera's frustum as published by onCameraChanged and setUrl before they signal the
  // thread, guarded by viewMutex; each pass works for a copy of it.
  std::mutex viewMutex;
  Frustum publishedView;
  // "s": set by the message thread while the tree thread runs; the tree thread prints the
  // access's statistics at its next step, then clears it.
  std::atomic<bool> printRequested;
  // The longest time in microseconds that a coarsening walk held tileMutex since the viewer was
  // made, for measurements; written by the tree thread.
  std::atomic<int64_t> longestWalkHold;

  // The Viewer (which loads the configuration's first dataset through Viewer::setUrl, without
  // tiles and without the thread), then the thread "KdTreeThread", not started, and the menus.
  KdTreeViewer(const String& configFile, const String& title, int width, int height);
  // Stops the thread, deletes the tree and releases its textures inside the canvas bracket,
  // then releases the access.
  ~KdTreeViewer() override;

  // Loads url as the only dataset (reset is not used: loading always resets), drops the query
  // Viewer::setUrl made, takes tileAccess from createAccess by the dataset's dimension and,
  // when there is one, starts the thread on it. Always null.
  SmartPtr<Query> setUrl(const String& url, bool reset) override;
  // Clears the request flags, binds, clears the frame and draws the tiles, gestures and logo.
  void renderScene() override;
  // With tileMutex held: uploads the leaves whose image has no texture or changed, then draws
  // every leaf with a texture as a quad over its box, outlined in yellow with showGrid.
  virtual void renderTiles();
  // Publishes the camera's frustum, raises cameraChanges and requests a new frame.
  void onCameraChanged() override;
  // "s": the access's statistics, printed by the tree thread at its next step while it runs
  // (it drives the access), else at once; "g": showGrid toggled and a new frame. Every key then
  // goes to Viewer::onKeyPress.
  void onKeyPress(Widget* widget, int key) override;
  // The viewer's menus with the sub-menu "Tile Viewer" of "ViewGrid" (kViewGridCommand)
  // appended to the root.
  Menu getMenu() const override;
  // "ViewGrid": enabled, ticked while showGrid; any other id is the viewer's.
  Command getCommand(int id) const override;
  // "ViewGrid" toggles showGrid and asks a new frame; true. Any other id is the viewer's.
  bool executeCommand(int id) override;

  // The tree thread: the root read synchronously, then one pass per camera change (the first
  // at once) until exitRequested. Ends at once, after an ERROR line under "KDTREE", when the
  // block buffers or the root cannot be had.
  void run() override;

  // The node's estimated size in pixels under toWindow (logic to window coordinates): the
  // longer of each pair of opposite edges of its box multiplied together; 0 when the box's
  // window rectangle misses viewport. A tile partly on screen counts whole.
  static double getPixelsOnScreen(const Node* node, const Matrix& toWindow, const Box& viewport);
  // The root of the dataset for blocks of 2^bitsperblock samples: level bitsperblock + 1 at
  // address 2^bitsperblock over the stored world box, with a zeroed image (and mask when the
  // field keeps validity bits) of the samples of levels 0 to bitsperblock + 1. Null, with
  // failure saying why, when that query cannot be made or its image would not fit an int or
  // cannot be allocated.
  static Node* createRoot(PelyxFile* vf, int bitsperblock, String* failure);
  // The two halves of n (at level L, address a) without linking them: level L + 1, addresses
  // 2a and 2a + 2^bitsperblock, boxes cut at mid on the axis of bitmask entry L - bitsperblock,
  // each image the half of n's upsampled along the axis of bitmask entry L + 1 (null when n has
  // no image or memory is refused).
  static std::pair<Node*, Node*> createChildren(const PelyxFile* vf, int bitsperblock,
                                                const Node& n);
  // Deletes the subtree, taking its leaves out of leaves and handing its textures to
  // drawnTextures. With tileMutex held or the thread stopped; null does nothing.
  void destroy(Node* node);

  // The view a pass works for: logic (here world) to window coordinates, and the viewport as
  // the box (x, y, 0) to (x + width, y + height, 1).
  struct PassView {
    Matrix toWindow;
    Box viewport;
  };
  // A copy of publishedView's.
  PassView takeView();
  // cameraChanges read with a full barrier.
  int cameraChangesNow();
  // The tree thread's side of "s": the access's print when it was asked for.
  void servePrintRequest();

 private:
  // Asks the thread to exit and waits for it.
  void stopTree();
  // Deletes the tree and releases its textures inside the canvas bracket; the thread stopped.
  void clearTiles();
  // stopTree, tileAccess dropped, clearTiles.
  void clearTree();
  // publishedView becomes the camera's frustum.
  void publishView();
};

}  // namespace PelyxCpp

#endif
