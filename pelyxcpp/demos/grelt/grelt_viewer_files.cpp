// The annotation and grid viewer's three files: the grid, the polylines and the labels.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "grelt_viewer.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_file.h"
#include "pelyxcpp/core/pelyx_stringtree.h"

namespace PelyxCpp {

namespace {

// Replaces the file at path by text; false after an ERROR line when it cannot be opened, or
// written and closed whole.
bool WriteTextFile(const String& path, const std::string& text) {
  // Opening truncates the file, so a write that fails later has already lost the old content.
  // Binary mode keeps each newline a single byte on every platform.
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) {
    PelyxCppLog("GRELT", "ERROR", "Cannot open file %s", path.c_str());
    return false;
  }
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may only reach the disk, and fail, at that point.
  written = fclose(file) == 0 && written;
  if (!written) PelyxCppLog("GRELT", "ERROR", "Cannot write file %s", path.c_str());
  return written;
}

// Reads one number of type T; false, leaving the stream failed, for text that is not one or
// lies outside T.
template <class T>
bool ReadNumber(std::istream& in, T& value) {
  // Read as 64 bits first, because extracting "-1" straight into an unsigned type would wrap to a
  // huge count instead of failing. T must therefore fit in int64_t.
  int64_t number;
  if (!(in >> number)) return false;
  if (number < (int64_t)std::numeric_limits<T>::min() ||
      number > (int64_t)std::numeric_limits<T>::max()) {
    // Marks the stream failed by hand, so that a number out of range stops later reads just as
    // unreadable text does.
    in.setstate(std::ios::failbit);
    return false;
  }
  value = (T)number;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- grid file

bool GreltViewer::write_grid(const String& path) {
  std::ostringstream text;
  text << gridX0 << ' ' << gridX1 << ' ' << gridY0 << ' ' << gridY1 << '\n'
       << gridColumns << ' ' << gridRows << '\n';
  // Zero cells are left out, as read_grid starts from cleared cells. The cast makes the byte print
  // as a number; an unsigned char would be written as a character.
  for (int i = 0; i < cells.getSize(); i++)
    if (cells.data[i]) text << i << ' ' << (int)cells.data[i] << '\n';
  if (!WriteTextFile(path, text.str())) return false;
  // Cleared only after a whole write, so that after a failed save the key handler still refuses to
  // load over the colours.
  gridModified = false;
  return true;
}

bool GreltViewer::read_grid(const String& path) {
  std::ifstream in(path.c_str());
  if (!in) {
    PelyxCppLog("GRELT", "ERROR", "Grid file %s not found", path.c_str());
    return false;
  }
  int x0, x1, y0, y1;
  unsigned int columns, rows;
  if (!ReadNumber(in, x0) || !ReadNumber(in, x1) || !ReadNumber(in, y0) || !ReadNumber(in, y1) ||
      !ReadNumber(in, columns) || !ReadNumber(in, rows)) {
    PelyxCppLog("GRELT", "ERROR",
                "Grid file %s does not begin with its box and its numbers of columns and rows",
                path.c_str());
    return false;
  }
  const uint64_t count = (uint64_t)columns * rows;
  // The last step that can refuse. It comes before any grid field is assigned, so a refusal leaves
  // box, counts and cells agreeing with each other.
  if (!clearCells(count)) {
    PelyxCppLog("GRELT", "ERROR", "Grid file %s asks for %u x %u cells, more than can be had",
                path.c_str(), columns, rows);
    return false;
  }
  in.ignore(1024, '\n');
  gridX0 = x0;
  gridX1 = x1;
  gridY0 = y0;
  gridY1 = y1;
  gridColumns = columns;
  gridRows = rows;
  // The upper bound is inclusive, hence the 1: x from 0 to 99 in 10 columns gives cells 10 wide.
  // The 64-bit sum keeps extreme bounds from overflowing an int.
  cellWidth = (float)((int64_t)gridX1 + 1 - gridX0) / (float)gridColumns;
  cellHeight = (float)((int64_t)gridY1 + 1 - gridY0) / (float)gridRows;
  if (count) {
    gridLocked = false;
    int64_t index, value;
    while (in >> index >> value) {
      if (index < 0 || !hasCell((uint64_t)index)) continue;
      // Only the low byte is kept: 257 becomes 1, and 7 stays 7, which render_grid shows in grey.
      cells.data[index] = (unsigned char)(value & 0xff);
      gridLocked = true;
    }
  }
  mode = GridEdit;
  postRedisplay(true);
  return true;
}

// ---------------------------------------------------------------- polyline file

bool GreltViewer::write_lines(const String& path) {
  std::ostringstream text;
  // One polyline through (1, 2) and (3, 4) becomes "1", a newline, then 2, 1, 2, 3 and 4, each
  // followed by a tab.
  text << polylines.size();
  for (const std::vector<Point>& polyline : polylines) {
    text << '\n' << polyline.size() << '\t';
    for (const Point& p : polyline) text << p.x << '\t' << p.y << '\t';
  }
  return WriteTextFile(path, text.str());
}

bool GreltViewer::read_lines(const String& path) {
  std::ifstream in(path.c_str());
  if (!in) {
    PelyxCppLog("GRELT", "ERROR", "File not found %s", path.c_str());
    return false;
  }
  int count;
  // A count of 0 or an unreadable one skips the loading, yet the mode still changes and the old
  // polylines stay.
  if (in >> count && count > 0) {
    // Nothing is sized from the file's counts: a short file ends at its first failed read.
    std::vector<std::vector<Point>> loaded;
    bool whole = true, bad = false;
    for (int i = 0; i < count; i++) {
      int points;
      if (!(in >> points) || points < 0) {
        whole = false;
        break;
      }
      loaded.emplace_back();
      for (int j = 0; j < points; j++) {
        double x, y;
        if (!(in >> x >> y) || x < 0 || y < 0) {
          // Leaves only the inner loop. The outer one reads on, but bad is never reset, so nothing
          // loaded can replace the polylines any more.
          bad = true;
          break;
        }
        loaded.back().push_back(Point(x, y, 0));
      }
    }
    if (whole && !bad) {
      polylines.swap(loaded);
      PelyxCppLog("GRELT", "INFO", "Data loaded");
    }
  }
  mode = Annotation;
  // The old index may lie beyond the new list, and render_annotation would use it unchecked.
  currentPolyline = NoPolyline;
  postRedisplay(true);
  return true;
}

// ---------------------------------------------------------------- labels file

bool GreltViewer::loadLabels(const String& source) {
  // A path is taken to hold no line break, so XML passed directly must contain at least one, or it
  // is opened as a file name.
  const bool isText = source.find_first_of("\r\n") != String::npos;
  const String text = isText ? source : File::readTextFile(source);
  StringTree root;
  if (text.isEmpty() || !root.read(text)) return false;
  // One entry for each child, whatever its name; unknown elements keep the constructor's undrawn
  // kind, so positions match the file.
  std::vector<Label> loaded(root.children.size());
  for (size_t i = 0; i < root.children.size(); i++) {
    const StringTree& element = root.children[i];
    Label& label = loaded[i];
    if (element.name == "text_label") {
      label.kind = Label::TextLabel;
      label.text = element.getAttribute("text", "");
      label.point = Point(element.getAttribute("point", "0 0 0"));
      if (label.text.isEmpty()) label.kind = Label::NotDrawn;
      // Every value but exactly "false" switches it on, including "0" and an empty one; centered
      // works alike.
      label.backgroundEnabled = element.getAttribute("background_enabled", "false") != "false";
      label.color = Color(element.getAttribute("color", "0 0 1 1"));
      label.backgroundColor = Color(element.getAttribute("background_color", "1 1 1 1"));
      label.size = (float)atof(element.getAttribute("size", "18").c_str());
      label.centered = element.getAttribute("centered", "false") != "false";
    } else if (element.name == "image_label") {
      label.kind = Label::ImageLabel;
      label.file = element.getAttribute("file", "");
      label.boundingBox = Box(element.getAttribute("bounding_box", "0 0 0 0 0 0"));
      if (label.file.isEmpty()) {
        PelyxCppLog("GRELT", "ERROR", "Error: LoadLabels failed: no file specified");
        label.kind = Label::NotDrawn;
        continue;
      }
      label.image = new Image();
      if (!label.image->open(label.file, 0, nullptr)) {
        PelyxCppLog("GRELT", "ERROR", "Error: LoadLabels failed: cannot open file %s",
                    label.file.c_str());
        // An image label keeps its kind only with an opened image, which makeLabelTextures relies
        // on when it uploads.
        label.image = nullptr;
        label.kind = Label::NotDrawn;
      }
    }
  }
  // The old labels go only now, when the new ones are complete. Textures are left to the next
  // frame, which has the canvas bound.
  replaceLabels(loaded);
  return true;
}

}  // namespace PelyxCpp
