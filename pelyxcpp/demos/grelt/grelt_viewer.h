// The annotation and grid viewer: the generic viewer of a two-dimensional dataset with polylines
// drawn over the image, a grid of cells coloured in five colours, a measuring tool, and text and
// image labels, with their grid, polyline and labels files.
#ifndef PELYXCPP_GRELT_VIEWER_H
#define PELYXCPP_GRELT_VIEWER_H

#include <vector>

#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/image/pelyx_image.h"
#include "pelyxcpp/viewer/pelyx_viewer.h"

namespace PelyxCpp {

// Everything runs on the toolkit's message thread. Positions of the annotation, the grid, the
// labels and the measuring tool are data coordinates: the origin of the camera's ray through a
// window point.
class GreltViewer : public Viewer {
 public:
  // What mode holds.
  enum Mode { NoMode = 0, Annotation = 1, GridEdit = 2, ColorGrid = 3, MeasureTool = 4 };
  // currentPolyline while taps start a new polyline.
  static constexpr int NoPolyline = -1;

  // A text or image label of the labels file.
  struct Label {
    enum Kind { ImageLabel = 0, TextLabel = 1, NotDrawn = 2 };
    int kind;
    String text;  // of a text label
    String file;  // of an image label
    SmartPtr<Image> image;
    SmartPtr<Texture> texture;  // made from image by the first frame that draws it
    Box boundingBox;            // where an image label is drawn
    Point point;                // where a text label is drawn
    bool backgroundEnabled;
    Color color;
    Color backgroundColor;
    float size;  // font size in points
    bool centered;

    // Not drawn, empty texts, no image or texture, a zero box and point, white colours, size 0.
    Label();
  };

  std::vector<Label> labels;  // in the order of the labels file's elements
  bool labelsShown;
  Point dragAnchor;  // data position of the right button at its last press or move
  String annotationFile;
  String gridFile;
  int mode;
  int currentPolyline;  // index into polylines, or NoPolyline
  std::vector<std::vector<Point>> polylines;
  int measureState;  // -1 before the first measuring tap, then 0 (one point) or 1 (both)
  Point measureFrom, measureTo;
  // The grid covers x from gridX0 to gridX1 + 1 and y from gridY0 to gridY1 + 1.
  int gridX0, gridX1, gridY0, gridY1;
  unsigned int gridColumns, gridRows;
  float cellWidth, cellHeight;  // cellWidth below 0: no grid yet
  bool gridModified;            // a cell was coloured since the grid was last written
  bool gridLocked;              // the grid may not be moved or resized
  // One colour index a cell (0 empty, 1 red, 2 green, 3 yellow, 4 blue, 5 black), index
  // row * gridColumns + column; empty or exactly gridColumns * gridRows bytes.
  MemoryBlock cells;
  unsigned char currentColor;  // what Color Grid taps give

  // The generic viewer of the configuration, then the camera mirrored in y and
  // onCameraChanged. The first dataset's "grid" and "labels" elements are not read.
  GreltViewer(const String& configFile, const String& title, int width, int height);
  // Releases the label textures with the canvas bound.
  ~GreltViewer() override;

  // "File", "Mode" and "View"; every command is enabled.
  Menu getMenu() const override;
  Command getCommand(int id) const override;
  // False for an unknown id and where the command's dialog or file operation answers false.
  bool executeCommand(int id) override;
  // The generic viewer's setUrl, then the dataset element's "grid" ("file", "locked") and
  // "labels" ("show", "file"). A "grid" element is refused, with the message of
  // refuseModifiedGrid, while gridModified is set. Answers the generic viewer's query.
  SmartPtr<Query> setUrl(const String& url, bool reset) override;
  // One frame: the generic viewer's layers with the data, then the polylines, the grid and
  // (when shown) the labels in data coordinates, then the mode's caption, the measuring tool and
  // the legend in window pixels.
  void renderScene() override;
  // The camera's keys, then this viewer's; the generic viewer's keys do nothing here.
  void onKeyPress(Widget* widget, int key) override;
  // The generic viewer's handling, with the right button also moving the grid in Grid Edit
  // (when it is not locked) and ending the current polyline in Annotation.
  void onMouseDown(Widget* widget, int button, int x, int y) override;
  void onMouseUp(Widget* widget, int button, int x, int y) override;
  void onMouseMove(Widget* widget, int button, int x, int y) override;
  // A tap does the mode's work: a measuring point, a polyline point or a coloured cell; other
  // gestures are the generic viewer's.
  void onGesture(Widget* widget, const Gesture& gesture) override;

  // The grid file: "x0 x1 y0 y1\ncolumns rows\n" then "index colour\n" for each non-zero cell
  // in index order. False after an ERROR line when the file cannot be opened, written or
  // closed; true clears gridModified.
  bool write_grid(const String& path);
  // Replaces the grid by the file's and enters Grid Edit. Refused with false after an ERROR
  // line, the grid as it was: a missing file, a first line that is not four ints and two
  // unsigned counts, more than 2^31 - 1 cells, or cells that cannot be had. With cells,
  // gridLocked ends up set exactly when a pair "index colour" inside the grid was read;
  // other pairs are ignored.
  bool read_grid(const String& path);
  // The polyline file: the count, then per polyline "\n" and its point count, then "x\ty\t"
  // per point (6 significant digits). False after an ERROR line when the file cannot be opened,
  // written or closed.
  bool write_lines(const String& path);
  // Enters Annotation with no current polyline. The file's polylines replace the old ones only
  // when all were read whole with no coordinate below 0. False only for a missing file.
  bool read_lines(const String& path);
  // Replaces labels by the XML text (a source holding a line break) or the file's: one label a
  // child element of the root, "text_label" and "image_label" drawn, others not. False, labels
  // unchanged, for an empty or unparsable text.
  bool loadLabels(const String& source);
  // Each sets the number of cells across (up), clearing every colour; nothing for n below 1,
  // a modified or locked grid, more than 2^31 - 1 cells or cells that cannot be had.
  void grid_set_column(int columns);
  void grid_set_row(int rows);
  // Colours the cell under (x, y) with currentColor and sets gridModified and gridLocked;
  // nothing unless gridX0 < x < gridX1 and gridY0 < y < gridY1 and the cell exists.
  void color_grid(float x, float y);

  // The layers of a frame, in the camera's frustum unless told otherwise.
  void render_annotation();
  // Grid Edit and Color Grid only.
  void render_grid();
  // Image labels under the camera's frustum, text labels in a window frustum with y up.
  void render_labels();
  // Measure Tool with both points only; in the window frustum with y down.
  void render_measure(int height);
  // Color Grid only; in the window frustum with y down.
  void render_legend(int width, int height);
  // A rectangle of one colour at z 0 with those corners.
  void drawQuad(float r, float g, float b, float a, int x0, int y0, int x1, int y1);

 private:
  // Uploads the image of each image label without a texture; a failed upload is logged and
  // the label is never drawn.
  void makeLabelTextures();
  // Logs the refusal to read a grid over one whose colours would be lost.
  void refuseModifiedGrid() const;
  // Whether the grid has a cell at that index.
  bool hasCell(uint64_t index) const;
  // Gives cells count zero bytes; false, cells as they were, for more than 2^31 - 1 cells or
  // cells that cannot be had.
  bool clearCells(uint64_t count);
  // The left (bottom) edge of column c (row r); c = 0 is gridX0 also while there are no
  // columns.
  float cellX(unsigned int c) const;
  float cellY(unsigned int r) const;
  // The data position under a window point.
  Point dataPosition(double x, double y);
  // Drops the labels, releasing their textures with the canvas bound.
  void replaceLabels(std::vector<Label> replacement);
};

}  // namespace PelyxCpp

#endif
