// The k-d tree viewer's keys and its "Tile Viewer" menu, before the viewer's own.
#include "kdtree_viewer.h"

namespace PelyxCpp {

// Puts the viewer's own keys and menu entry in front of Viewer's. The g key and the ViewGrid
// command both flip showGrid and ask for a redisplay; each key, handled or not, still goes on to
// Viewer.
void KdTreeViewer::onKeyPress(Widget* widget, int key) {
  if (key == 's' && tileAccess) {
    // While handle is set, print is only requested, because the tree thread is using tileAccess
    // itself.
    if (handle.load(std::memory_order_acquire))
      printRequested = true;
    else
      tileAccess->print();
  }
  if (key == 'g') {
    showGrid = !showGrid;
    postRedisplay(true);
  }
  Viewer::onKeyPress(widget, key);
}

Menu KdTreeViewer::getMenu() const {
  Menu root = Viewer::getMenu();
  Menu tiles("Tile Viewer");
  tiles.addCommand(getCommand(kViewGridCommand));
  root.addSubMenu(tiles);
  return root;
}

Command KdTreeViewer::getCommand(int id) const {
  if (id == kViewGridCommand) return Command(id, "ViewGrid", true, showGrid);
  return Viewer::getCommand(id);
}

bool KdTreeViewer::executeCommand(int id) {
  if (id != kViewGridCommand) return Viewer::executeCommand(id);
  showGrid = !showGrid;
  postRedisplay(true);
  return true;
}

}  // namespace PelyxCpp
