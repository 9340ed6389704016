// The annotation and grid viewer's object, its commands and menus, its input, the grid's cells
// and its dataset settings.
#include "grelt_viewer.h"

#include <string.h>

#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

GreltViewer::Label::Label()
    : kind(NotDrawn),
      boundingBox(Point(), Point()),
      backgroundEnabled(false),
      color(1, 1, 1, 1),
      backgroundColor(1, 1, 1, 1),
      size(0),
      centered(false) {}

// No grid exists yet: the negative cellWidth is the mark that executeCommand tests before it lays
// out a starting grid, so a real grid must have a cellWidth of zero or more.
GreltViewer::GreltViewer(const String& configFile, const String& title, int width, int height)
    : Viewer(configFile, title, width, height),
      labelsShown(false),
      mode(NoMode),
      currentPolyline(NoPolyline),
      measureState(-1),
      gridX0(0),
      gridX1(0),
      gridY0(0),
      gridY1(0),
      gridColumns(0),
      gridRows(0),
      cellWidth(-1),
      cellHeight(0),
      gridModified(false),
      gridLocked(false),
      currentColor(0) {
  camera->mirrorY();
  // The qualified call runs the base class's handling of the mirrored camera and nothing that this
  // class adds to it.
  Viewer::onCameraChanged();
}

// Empties the labels through replaceLabels so that they are destroyed with the canvas surface
// bound; left to the member's own destruction they would go after this body, with nothing bound
// here.
GreltViewer::~GreltViewer() { replaceLabels({}); }

// Swaps the new labels in and destroys the old ones while the canvas surface, if there is one, is
// bound.
void GreltViewer::replaceLabels(std::vector<Label> replacement) {
  CanvasPeer* surface = canvas->peer;
  if (surface) surface->bind();
  labels.swap(replacement);
  // The swap left the old labels in the parameter, which outlives the unbind below, so they must
  // be cleared here.
  replacement.clear();
  if (surface) surface->unbind();
}

// ---------------------------------------------------------------- menus and commands

Menu GreltViewer::getMenu() const {
  // Entries come from getCommand, so titles and ticks show the state at the time of this call, and
  // the ids are the ones executeCommand switches on.
  Menu root("root");
  Menu file("File");
  file.addCommand(getCommand(2));
  file.addSeparator();
  file.addCommand(getCommand(4));
  file.addCommand(getCommand(3));
  file.addSeparator();
  file.addCommand(getCommand(6));
  file.addCommand(getCommand(5));
  file.addSeparator();
  file.addCommand(getCommand(1));
  root.addSubMenu(file);

  Menu modes("Mode");
  for (int id = 7; id <= 10; id++) modes.addCommand(getCommand(id));
  root.addSubMenu(modes);

  Menu view("View");
  view.addCommand(getCommand(15));
  view.addCommand(getCommand(16));
  view.addCommand(getCommand(17));
  view.addSeparator();
  view.addCommand(getCommand(12));
  Menu levels("Number of levels");
  // Ids 300 to 305 stand for 1 to 6 levels, the id less 299.
  for (int id = 300; id <= 305; id++) levels.addCommand(getCommand(id));
  view.addSubMenu(levels);
  view.addSeparator();
  view.addCommand(getCommand(13));
  view.addCommand(getCommand(14));
  view.addSeparator();
  view.addCommand(getCommand(11));
  root.addSubMenu(view);
  return root;
}

// Describes a command without running it; the last argument is its tick, worked out from the
// current state. An id that is not known gives an empty command with id 0.
Command GreltViewer::getCommand(int id) const {
  switch (id) {
    case 1: return Command(id, "Exit", true, false);
    case 2: return Command(id, "Open image...", true, false);
    case 3: return Command(id, "Save Annotation...", true, false);
    case 4: return Command(id, "Open Annotation...", true, false);
    case 5: return Command(id, "Save Grid...", true, false);
    case 6: return Command(id, "Open Grid...", true, false);
    case 7: return Command(id, "Annotation", true, mode == Annotation);
    case 8: return Command(id, "Grid Edit", true, mode == GridEdit);
    case 9: return Command(id, "Color Grid", true, mode == ColorGrid);
    case 10: return Command(id, "Measure Tool", true, mode == MeasureTool);
    case 11: return Command(id, "Refresh data", true, false);
    case 12: return Command(id, "Wait coarse level", true, waitCoarse);
    case 13: return Command(id, "Mirror X", true, false);
    case 14: return Command(id, "Mirror Y", true, false);
    case 15: return Command(id, "PiP", true, pipEnabled);
    case 16: return Command(id, "Ruler", true, rulerEnabled);
    case 17: return Command(id, "Labels", true, labelsShown);
  }
  if (id >= 300 && id <= 305) {
    // Ticked when every query refines in the same number of steps, and it is this one.
    const int levels = id - 299;
    // With no queries nothing is ticked. For id 302, levels is 3: queries at 3 and 3 tick it, 3
    // and 4 do not.
    bool ticked = !queries.empty();
    for (const SmartPtr<Query>& query : queries)
      ticked = ticked && query->params.nprogression == levels;
    return Command(id, String::fromInt32(levels), true, ticked);
  }
  return Command(0, "", false, false);
}

// Runs a command by the id getCommand gave it. False means an unknown id, an empty file name from
// a chooser, a refused grid or a failed action.
bool GreltViewer::executeCommand(int id) {
  switch (id) {
    case 1:
      close();
      return true;
    case 2:
      return open(true, "*.idx");
    case 3:
      annotationFile = showFileChooserSave("Save Annotation", "*.txt");
      return !annotationFile.isEmpty() && write_lines(annotationFile);
    case 4:
      annotationFile = showFileChooser("Choose a annotation to open...", "*.txt");
      return !annotationFile.isEmpty() && read_lines(annotationFile);
    case 5:
      gridFile = showFileChooserSave("Save grid", "*.txt");
      return !gridFile.isEmpty() && write_grid(gridFile);
    case 6:
      // Tested before the chooser opens, so a refusal leaves gridFile naming the present grid.
      if (gridModified || gridLocked) {
        refuseModifiedGrid();
        return false;
      }
      gridFile = showFileChooser("Choose a grid to open...", "*.txt");
      return !gridFile.isEmpty() && read_grid(gridFile);
    case 7:
      if (mode == Annotation) {
        mode = NoMode;
      } else {
        mode = Annotation;
        // Entering the mode starts with no polyline selected, so an earlier one is not carried on.
        currentPolyline = NoPolyline;
      }
      postRedisplay(true);
      return true;
    case 8:
    case 9: {
      const int toggled = id == 8 ? GridEdit : ColorGrid;
      // Choosing the active mode leaves it, while choosing the other grid mode switches straight
      // over.
      mode = mode == toggled ? NoMode : toggled;
      // Only the first entry into a grid mode builds the grid; later toggles keep its layout and
      // cells.
      if (cellWidth < 0) {
        // The starting grid: one cell over the scene's box.
        gridX0 = (int)bounds.p1.x;
        gridX1 = (int)bounds.p2.x;
        gridY0 = (int)bounds.p1.y;
        gridY1 = (int)bounds.p2.y;
        gridColumns = gridRows = 1;
        // The corners are inclusive, so 0 to 511 is 512 wide. The sum is done in 64 bits because
        // gridX1 + 1 could overflow an int.
        cellWidth = (float)((int64_t)gridX1 + 1 - gridX0);
        cellHeight = (float)((int64_t)gridY1 + 1 - gridY0);
        clearCells(1);
      }
      postRedisplay(true);
      return true;
    }
    case 10:
      mode = mode == MeasureTool ? NoMode : MeasureTool;
      postRedisplay(true);
      return true;
    case 11:
      return refreshData();
    case 12:
      waitCoarse = !waitCoarse;
      return true;
    case 13:
    case 14:
      if (id == 13)
        camera->mirrorX();
      else
        camera->mirrorY();
      onCameraChanged();
      return true;
    case 15:
      if (pipEnabled)
        disablePip();
      else
        enablePip();
      return true;
    case 16:
      if (rulerEnabled)
        disableRuler();
      else
        enableRuler();
      return true;
    case 17:
      labelsShown = !labelsShown;
      postRedisplay(true);
      return true;
  }
  if (id >= 300 && id <= 305) return setProgression(id - 299);
  return false;
}

// Only logs; the callers do the refusing by skipping their own load.
void GreltViewer::refuseModifiedGrid() const {
  PelyxCppLog("GRELT", "INFO",
              "Attempting to overwrite a modified grid.  Preventing this to avoid losing data");
}

// ---------------------------------------------------------------- the grid's cells

bool GreltViewer::hasCell(uint64_t index) const { return index < (uint64_t)cells.getSize(); }

// Makes the grid count cells of one byte, all zero, losing the old contents. The limit comes from
// resize taking an int. Callers change the column or row count only after this succeeds, so that
// the counts and the storage agree.
bool GreltViewer::clearCells(uint64_t count) {
  if (count > (uint64_t)INT32_MAX) return false;
  if (!cells.resize((int)count, __FILE__, __LINE__)) return false;
  if (count) memset(cells.data, 0, count);
  cells.shrink(__FILE__, __LINE__);
  return true;
}

// Left edge of column c. Passing gridColumns gives the grid's outer edge: 0 to 511 in 4 columns
// has cells 128 wide, so c = 4 gives 512.
float GreltViewer::cellX(unsigned int c) const {
  return c == 0 ? (float)gridX0 : (float)gridX0 + (float)c * cellWidth;
}

float GreltViewer::cellY(unsigned int r) const {
  return r == 0 ? (float)gridY0 : (float)gridY0 + (float)r * cellHeight;
}

// Divides the same extent into a new number of columns, which zeroes every cell; hence the refusal
// once the grid is coloured or locked.
void GreltViewer::grid_set_column(int columns) {
  if (columns < 1 || gridModified || gridLocked) return;
  if (!clearCells((uint64_t)columns * gridRows)) return;
  gridColumns = (unsigned int)columns;
  cellWidth = (float)((int64_t)gridX1 + 1 - gridX0) / (float)gridColumns;
}

void GreltViewer::grid_set_row(int rows) {
  if (rows < 1 || gridModified || gridLocked) return;
  if (!clearCells((uint64_t)gridColumns * rows)) return;
  gridRows = (unsigned int)rows;
  // Rows split the inclusive height as columns do the width: 0 to 511 in 2 rows gives 256.
  cellHeight = (float)((int64_t)gridY1 + 1 - gridY0) / (float)gridRows;
}

void GreltViewer::color_grid(float x, float y) {
  // Points on the border are outside, and the negated form also rejects NaN, which fails every
  // comparison.
  if (!(gridX0 < x && x < gridX1 && gridY0 < y && y < gridY1) || !cells.getSize()) return;
  const int64_t row = (int64_t)((y - (float)gridY0) / cellHeight);
  const int64_t column = (int64_t)((x - (float)gridX0) / cellWidth);
  // Float rounding could yield a column one past the end, which would otherwise index the first
  // cell of the next row.
  if (column >= gridColumns || row >= gridRows) return;
  // Cells are stored row by row. With 4 columns of 128 and 2 rows of 256 from 0, the point (300,
  // 300) is column 2, row 1, so index 6.
  const uint64_t index = (uint64_t)row * gridColumns + (uint64_t)column;
  if (!hasCell(index)) return;
  cells.data[index] = currentColor;
  // From here on the grid can be neither divided anew nor replaced by the open command, and setUrl
  // keeps it too.
  gridModified = gridLocked = true;
}

// ---------------------------------------------------------------- dataset settings

SmartPtr<Query> GreltViewer::setUrl(const String& url, bool reset) {
  // The base class opens the dataset first; whatever happens to the grid or labels below, its
  // query is what the caller gets.
  SmartPtr<Query> query = Viewer::setUrl(url, reset);
  const StringTree settings = findConfig(url);
  const int grid = settings.findFirstChild("grid");
  if (grid >= 0) {
    const StringTree& element = settings.children[grid];
    // A coloured grid survives a change of dataset, together with its file name and lock.
    if (gridModified) {
      refuseModifiedGrid();
    } else {
      gridFile = element.getAttribute("file", "");
      if (!gridFile.isEmpty()) read_grid(gridFile);
      // Set after the read so that the configured lock has the last word; anything but exactly
      // "true" unlocks.
      gridLocked = element.getAttribute("locked", "") == "true";
    }
  }
  labelsShown = false;
  const int labelsElement = settings.findFirstChild("labels");
  if (labelsElement >= 0) {
    const StringTree& element = settings.children[labelsElement];
    labelsShown = element.getAttribute("show", "") == "true";
    const String file = element.getAttribute("file", "");
    // When a file is named, the outcome of loading it replaces the "show" setting.
    if (!file.isEmpty()) labelsShown = loadLabels(file);
  }
  return query;
}

// Takes the start of the camera's ray through the window position and ignores the ray's direction.
Point GreltViewer::dataPosition(double x, double y) { return camera->getRay(Point(x, y, 0)).origin; }

}  // namespace PelyxCpp
