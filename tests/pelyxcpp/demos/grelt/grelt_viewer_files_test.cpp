// The annotation and grid viewer's files: the grid, the polylines and the labels, written and
// read back, and the files it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grelt_viewer_support.h"
#include "pelyx_allocation_probe.h"

using PelyxCpp::GreltViewer;
using PelyxCpp::Point;

namespace {

class GreltFiles : public GreltTest {
 protected:
  // The 3 x 2 grid over 0..99 x 0..49 with cell 0 red and cell 5 blue, coloured by taps.
  void colourTheSmallGrid(GreltViewer& v) {
    // The command makes the starting grid, so it has to run before the box and the counts are
    // given fixed values.
    ASSERT_TRUE(v.executeCommand(8));
    v.gridX0 = 0;
    v.gridX1 = 99;
    v.gridY0 = 0;
    v.gridY1 = 49;
    // The counts follow the box, whose 100 by 50 units then divide into cells 33.3 wide and 25
    // high.
    v.grid_set_column(3);
    v.grid_set_row(2);
    // Painting comes last, because a coloured cell locks the grid and a resize drops the colours.
    ASSERT_TRUE(v.executeCommand(9));
    v.currentColor = 1;
    // 16 / 33.3 gives column 0 and 12 / 25 gives row 0, so this is cell 0.
    v.color_grid(16, 12);
    v.currentColor = 4;
    // 80 / 33.3 gives column 2 and 40 / 25 gives row 1. Cells run row by row, so this is 1 * 3 + 2
    // = cell 5.
    v.color_grid(80, 40);
  }

  static std::vector<int> cellsOf(const GreltViewer& v) {
    // The cells are copied out, so lists compare by value; a grid without cells gives an empty
    // list.
    return std::vector<int>(v.cells.data, v.cells.data + v.cells.getSize());
  }

  // The grid members and cells as one text, for comparing a grid before and after.
  static std::string gridOf(const GreltViewer& v) {
    // std::to_string writes six decimals, so 100 / 3 in single precision appears as 33.333332. The
    // words "locked" and "modified" appear only when set, and the mode is included so that a
    // failed read that changes it is noticed.
    std::string text = std::to_string(v.gridX0) + " " + std::to_string(v.gridX1) + " " +
                       std::to_string(v.gridY0) + " " + std::to_string(v.gridY1) + " " +
                       std::to_string(v.gridColumns) + "x" + std::to_string(v.gridRows) + " " +
                       std::to_string(v.cellWidth) + "," + std::to_string(v.cellHeight) +
                       (v.gridLocked ? " locked" : "") + (v.gridModified ? " modified" : "") +
                       " mode " + std::to_string(v.mode) + " cells";
    for (int cell : cellsOf(v)) text += " " + std::to_string(cell);
    return text;
  }

  typedef std::vector<std::vector<Point>> Polylines;
  // Each polyline has its own brackets, so the same points divided differently give a different
  // text.
  static std::string linesOf(const Polylines& polylines) {
    std::string text;
    for (const std::vector<Point>& polyline : polylines) {
      text += "[";
      for (const Point& p : polyline) text += " (" + p.toString() + ")";
      text += " ]";
    }
    return text;
  }
};

TEST_F(GreltFiles, AGridWritesItsBoxCountsAndColouredCellsAndReadsBackLockedInGridEdit) {
  GreltViewer& painted = startGrey();
  colourTheSmallGrid(painted);
  EXPECT_EQ(cellsOf(painted), (std::vector<int>{1, 0, 0, 0, 0, 4}));
  EXPECT_TRUE(painted.gridModified);
  const std::string path = dir.file("grid.txt");
  ASSERT_TRUE(painted.write_grid(path));
  // The first line is the box as x0 x1 y0 y1, the second the columns and rows, and then comes one
  // "cell colour" pair for each coloured cell. Cells of colour 0 are left out.
  EXPECT_EQ(read(path), "0 99 0 49\n3 2\n0 1\n5 4\n");
  EXPECT_FALSE(painted.gridModified);

  // A newly started viewer has no grid, so what it holds after the read came from the file.
  GreltViewer& v = startGrey();
  ASSERT_TRUE(v.read_grid(path));
  // A coloured cell in the file locks the grid, and reading enters Grid Edit, which is mode 2. The
  // grid counts as unmodified, since it matches its file.
  EXPECT_EQ(gridOf(v), "0 99 0 49 3x2 33.333332,25.000000 locked mode 2 cells 1 0 0 0 0 4");
}

TEST_F(GreltFiles, SaveGridBeforeAnyGridWritesZeros) {
  GreltViewer& v = startGrey();
  windowPeer().savePath = dir.file("none.txt");
  // Saving succeeds even with no grid; with no cells to list, the file ends after the counts.
  EXPECT_TRUE(v.executeCommand(5));
  EXPECT_EQ(v.gridFile, dir.file("none.txt"));
  EXPECT_EQ(read(dir.file("none.txt")), "0 0 0 0\n0 0\n");
}

TEST_F(GreltFiles, AGridFileThatCannotBeHadIsRefusedAndTheGridStaysAsItWas) {
  // Most cases sit at a limit: 65536 x 32768 is 2147483648, one more than an int holds, and
  // 4294967296 is one more than a 32-bit unsigned count holds. "five-numbers" stops one short of
  // the six that a grid needs.
  struct Case {
    std::string name, text, message;
  } cases[] = {
      // 70000 x 70000 wraps to 605032704 in 32 bits.
      {"wraps", "0 99 0 49\n70000 70000\n0 1\n", "more than can be had"},
      {"above-int", "0 99 0 49\n65536 32768\n", "more than can be had"},
      {"five-numbers", "0 99 0 49\n3", "does not begin with"},
      {"letter", "0 99 x 49\n3 2\n", "does not begin with"},
      {"box-beyond-int", "0 3000000000 0 49\n3 2\n", "does not begin with"},
      {"negative-count", "0 99 0 49\n-3 2\n", "does not begin with"},
      {"count-beyond-unsigned", "0 99 0 49\n4294967296 0\n", "does not begin with"},
      {"empty", "", "does not begin with"},
      {"missing", "", "not found"},
  };
  GreltViewer& v = startGrey();
  colourTheSmallGrid(v);
  // Annotation is a mode that reading a grid would replace with Grid Edit, so a refusal that comes
  // too late shows in the text compared below.
  v.mode = GreltViewer::Annotation;
  // The state is taken once for all cases, so damage from one refused file would also show in
  // those after it.
  const std::string before = gridOf(v);
  for (const Case& c : cases) {
    // The "missing" case is never written to disk, which separates a file that is not there from
    // one that is empty.
    const std::string path = c.name == "missing" ? dir.file("missing.txt") : write(c.name, c.text);
    // It starts as true, so a false below has to come from read_grid.
    bool read = true;
    const std::vector<std::string> lines = LoggedLines([&] { read = v.read_grid(path); });
    EXPECT_FALSE(read) << c.name;
    EXPECT_EQ(CountLines(lines, {"GRELT", "ERROR", "grelt_viewer", path, c.message}), 1)
        << c.name << ": " << ::testing::PrintToString(lines);
    EXPECT_EQ(gridOf(v), before) << c.name;
  }
}

TEST_F(GreltFiles, GridPairsOutsideTheGridOrIncompleteAreIgnored) {
  // The grid has cells 0 to 5, so the pair for cell 6 is just outside. Text after the two counts
  // is skipped, colour 260 is kept as its low eight bits, 4, and the last "4" has no colour and is
  // dropped.
  GreltViewer& v = startGrey();
  // 2^40 would land on cell 0 in 32 bits.
  ASSERT_TRUE(v.read_grid(write("pairs.txt",
                                "0 99 0 49\n3 2 rest of the line\n1099511627776 1\n-1 2\n6 3\n"
                                "2 260\n5 255\n4\n")));
  EXPECT_EQ(gridOf(v), "0 99 0 49 3x2 33.333332,25.000000 locked mode 2 cells 0 0 4 0 0 255");

  // Cells read but none coloured: the grid is no longer locked.
  ASSERT_TRUE(v.read_grid(write("blank.txt", "0 9 0 9\n2 2\n")));
  // The box 0 to 9 holds ten units, so two columns give a width of 5. The colours of the grid
  // before are gone.
  EXPECT_EQ(gridOf(v), "0 9 0 9 2x2 5.000000,5.000000 mode 2 cells 0 0 0 0");

  // No rows: no cells, and taps colour nothing.
  ASSERT_TRUE(v.read_grid(write("norows.txt", "0 9 0 9\n4 0\n")));
  EXPECT_EQ(v.cells.getSize(), 0);
  v.currentColor = 1;
  // The point lies inside the box, so it is the lack of rows that leaves nothing to colour.
  v.color_grid(5, 5);
  EXPECT_FALSE(v.gridModified);
}

TEST_F(GreltFiles, ATapWhoseCellRoundsPastTheLastColoursNothing) {
  GreltViewer& v = startGrey();
  // One cell 2^32 wide and high: in single precision the last point inside the box, 2^31 - 128,
  // lies 2^32 from the first corner, one whole cell on.
  ASSERT_TRUE(v.read_grid(
      write("wide.txt", "-2147483648 2147483647 -2147483648 2147483647\n1 1\n")));
  v.mode = GreltViewer::ColorGrid;
  v.currentColor = 3;
  // Its distance from the corner -2147483648 is 4294967168, which single precision rounds up to
  // 4294967296. Divided by the cell width that is exactly 1, while the single cell has index 0.
  const float last = 2147483520.0f;
  // The column alone, the row alone and then both run past the end, so each direction has to be
  // checked by itself.
  for (const Point& p : {Point(last, 0, 0), Point(0, last, 0), Point(last, last, 0)}) {
    v.color_grid((float)p.x, (float)p.y);
    EXPECT_EQ(gridOf(v), "-2147483648 2147483647 -2147483648 2147483647 1x1 "
                         "4294967296.000000,4294967296.000000 mode 3 cells 0")
        << p.toString();
  }
  // The middle of the box gives 2^31 / 2^32 = 0.5, hence cell 0, which shows that this grid does
  // take colour.
  v.color_grid(0, 0);
  EXPECT_EQ(cellsOf(v), std::vector<int>{3});
}

TEST_F(GreltFiles, WritesThatFailAreRefusedAndTheGridStaysModified) {
  GreltViewer& v = startGrey();
  colourTheSmallGrid(v);
  v.polylines = {{Point(1, 2, 0)}};
  // /dev/full can be opened but fails when data is written, so it tests the write itself; the
  // missing folder fails earlier, at opening.
  struct Case {
    std::string path, message;
  } cases[] = {{"/dev/full", "Cannot write file /dev/full"},
               {dir.file("no/such/folder/file.txt"), "Cannot open file " + dir.file("no/such")}};
  for (const Case& c : cases) {
    for (bool grid : {true, false}) {
      bool written = true;
      const std::vector<std::string> lines = LoggedLines(
          [&] { written = grid ? v.write_grid(c.path) : v.write_lines(c.path); });
      EXPECT_FALSE(written) << c.path << (grid ? " grid" : " lines");
      EXPECT_EQ(CountLines(lines, {"GRELT", "ERROR", c.message}), 1)
          << ::testing::PrintToString(lines);
      // The flag is what protects unsaved colours from being read over, so a failed save must not
      // clear it. Writing polylines leaves it alone as well.
      EXPECT_TRUE(v.gridModified);
    }
  }
}

TEST_F(GreltFiles, PolylinesWriteTabSeparatedAndReadBackInAnnotation) {
  GreltViewer& v = startGrey();
  // The z of 7 is there to be lost: the file holds x and y alone, and reading gives z as 0.
  v.polylines = {{Point(1, 2, 7), Point(3.5, 4, 0)}, {Point(10, 20, 0)}};
  const std::string path = dir.file("lines.txt");
  ASSERT_TRUE(v.write_lines(path));
  // The first line is the number of polylines. Each polyline then has a line with its number of
  // points and their coordinates, with a tab after each number and no line break at the end of the
  // file.
  EXPECT_EQ(read(path), "2\n2\t1\t2\t3.5\t4\t\n1\t10\t20\t");

  // Both are changed first, so that the polylines and the cleared current one must come from the
  // read.
  v.polylines.clear();
  v.currentPolyline = 0;
  std::vector<std::string> lines = LoggedLines([&] { EXPECT_TRUE(v.read_lines(path)); });
  EXPECT_EQ(linesOf(v.polylines), "[ (1 2 0) (3.5 4 0) ][ (10 20 0) ]");
  EXPECT_EQ(v.mode, GreltViewer::Annotation);
  EXPECT_EQ(v.currentPolyline, GreltViewer::NoPolyline);
  EXPECT_EQ(CountLines(lines, {"GRELT", "INFO", "Data loaded"}), 1);

  // Through the menu, to six significant digits.
  v.polylines = {{Point(1.23456789, 1000000.5, 0), Point(0, 0.000123456789, 0)}};
  // Both dialogs return one path, so command 4 reads what command 3 has just written.
  windowPeer().savePath = windowPeer().openPath = dir.file("menu.txt");
  ASSERT_TRUE(v.executeCommand(3));
  v.polylines.clear();
  ASSERT_TRUE(v.executeCommand(4));
  EXPECT_EQ(v.annotationFile, dir.file("menu.txt"));
  EXPECT_EQ(linesOf(v.polylines), "[ (1.23457 1e+06 0) (0 0.000123457 0) ]");
}

TEST_F(GreltFiles, APolylineFileThatIsNotWholeKeepsTheOldPolylines) {
  // Refusal is for the whole file: "missing-polyline" has a good first polyline, yet nothing of it
  // is taken. A count of 0 is also treated as having nothing to load.
  struct Case {
    std::string name, text;
  } cases[] = {
      {"negative-x", "2\n2\t1\t2\t-1\t4\t\n1\t10\t20\t"},
      {"negative-y", "1\n1\t1\t-0.5\t"},
      {"negative-count", "2\n1\t1\t2\t\n-1\t"},
      {"missing-polyline", "2\n1\t1\t2\t"},
      {"short-polyline", "1\n3\t1\t2\t3\t"},
      {"letters", "1\n1\tx\t2\t"},
      {"huge-count", "2147483647\n1\t5\t5\t"},
      {"huge-point-count", "1\n2147483647\t5\t5\t"},
      {"no-polylines", "0"},
      {"no-count", "lines"},
  };
  GreltViewer& v = startGrey();
  const Polylines old = {{Point(7, 8, 0)}};
  for (const Case& c : cases) {
    // The state is set anew for each case, with a mode and a current polyline that the read is
    // expected to change even though it keeps the polylines.
    v.polylines = old;
    v.mode = GreltViewer::ColorGrid;
    v.currentPolyline = 0;
    const std::string path = write(c.name, c.text);
    std::vector<std::string> lines;
    // A count of 2147483647 with one point behind it must not lead to memory being reserved for
    // it; the limit below is 1 MiB for a single allocation.
    const size_t largest = LargestAllocationOf([&] {
      // The result is true as long as the file opens, even when its contents are refused. The kept
      // polylines and the absent "Data loaded" line are what tell the two apart.
      lines = LoggedLines([&] { EXPECT_TRUE(v.read_lines(path)) << c.name; });
    });
    EXPECT_LT(largest, 1u << 20) << c.name;
    EXPECT_EQ(linesOf(v.polylines), linesOf(old)) << c.name;
    EXPECT_EQ(v.mode, GreltViewer::Annotation) << c.name;
    EXPECT_EQ(v.currentPolyline, GreltViewer::NoPolyline) << c.name;
    EXPECT_EQ(CountLines(lines, {"Data loaded"}), 0) << c.name;
  }

  // A file that cannot be opened returns false and leaves the mode, unlike the cases above, which
  // end in Annotation.
  v.mode = GreltViewer::ColorGrid;
  const std::string missing = dir.file("missing.txt");
  std::vector<std::string> lines = LoggedLines([&] { EXPECT_FALSE(v.read_lines(missing)); });
  EXPECT_EQ(CountLines(lines, {"GRELT", "ERROR", "File not found " + missing}), 1);
  EXPECT_EQ(v.mode, GreltViewer::ColorGrid);
}

TEST_F(GreltFiles, LabelsOfEveryKindAndTheOnesNeverDrawn) {
  GreltViewer& v = startGrey();
  const std::string picture = WritePicture(dir.file("picture.tga"), {{255, 0, 0}, {0, 255, 0}});
  const std::string missing = dir.file("missing.png");
  const std::string xml =
      "<labels>\n"
      "  <text_label text=\"Hello\" point=\"1 2 3\" background_enabled=\"yes\" "
      "color=\"1 0 0 0.5\" background_color=\"0 1 0 0.25\" size=\"12.7\" centered=\"FALSE\"/>\n"
      "  <text_label text=\"Plain\"/>\n"
      "  <text_label text=\"\" point=\"5 5 0\"/>\n"
      "  <note text=\"not a label\"/>\n"
      "  <image_label file=\"" + picture + "\" bounding_box=\"1 2 0 30 40 0\"/>\n"
      "  <image_label file=\"" + missing + "\"/>\n"
      "  <image_label/>\n"
      "</labels>\n";
  std::vector<std::string> lines;
  lines = LoggedLines([&] { EXPECT_TRUE(v.loadLabels(xml)); });
  EXPECT_EQ(CountLines(lines, {"GRELT", "ERROR",
                               "Error: LoadLabels failed: cannot open file " + missing}), 1);
  EXPECT_EQ(CountLines(lines, {"GRELT", "ERROR", "Error: LoadLabels failed: no file specified"}),
            1);
  // Each of the seven elements gives a label, even those that cannot be used, so positions in the
  // list match positions in the XML.
  ASSERT_EQ(v.labels.size(), 7u);
  std::vector<int> kinds;
  for (const GreltViewer::Label& label : v.labels) kinds.push_back(label.kind);
  // Kind 1 is a text and 0 an image whose picture was read. Kind 2 is never drawn: here the empty
  // text, the unknown element, the missing picture and the image without a file.
  EXPECT_EQ(kinds, (std::vector<int>{1, 1, 2, 2, 0, 2, 2}));

  const GreltViewer::Label& hello = v.labels[0];
  EXPECT_EQ(hello.text, "Hello");
  EXPECT_EQ(hello.point.toString(), "1 2 3");
  EXPECT_TRUE(hello.backgroundEnabled);
  EXPECT_TRUE(hello.centered);  // only "false" itself is false
  EXPECT_EQ(Text(hello.color), "1 0 0 0.5");
  EXPECT_EQ(Text(hello.backgroundColor), "0 1 0 0.25");
  EXPECT_FLOAT_EQ(hello.size, 12.7f);

  const GreltViewer::Label& plain = v.labels[1];
  // With no attributes, a text label sits at the origin in blue, size 18, with its white
  // background switched off.
  EXPECT_EQ(plain.point.toString(), "0 0 0");
  EXPECT_FALSE(plain.backgroundEnabled);
  EXPECT_FALSE(plain.centered);
  EXPECT_EQ(Text(plain.color), "0 0 1 1");
  EXPECT_EQ(Text(plain.backgroundColor), "1 1 1 1");
  EXPECT_FLOAT_EQ(plain.size, 18);

  const GreltViewer::Label& image = v.labels[4];
  EXPECT_EQ(image.file, picture);
  EXPECT_EQ(image.boundingBox.toString(), "1 2 0 30 40 0");
  ASSERT_TRUE(image.image);
  EXPECT_EQ(image.image->dims[0], 1);
  EXPECT_EQ(image.image->dims[1], 2);
  // Loading reads the picture into memory but makes no texture yet.
  EXPECT_FALSE(image.texture);
  // A label that is not read keeps the values of a new one.
  EXPECT_EQ(Text(v.labels[3].color), "1 1 1 1");
  EXPECT_EQ(v.labels[3].boundingBox.toString(), "0 0 0 0 0 0");

  // From a file; an empty or broken text leaves the labels.
  ASSERT_TRUE(v.loadLabels(write("labels.xml", "<l><text_label text=\"a\"/></l>")));
  // The new label replaces the seven from before rather than joining them.
  ASSERT_EQ(v.labels.size(), 1u);
  // loadLabels takes either a path or the XML itself, so failure is tried with an empty file, a
  // path to nothing and a text that breaks off. The old list must outlast all three.
  EXPECT_FALSE(v.loadLabels(write("empty.xml", "")));
  EXPECT_FALSE(v.loadLabels(dir.file("missing.xml")));
  EXPECT_FALSE(v.loadLabels("<l>\n<text_label"));
  ASSERT_EQ(v.labels.size(), 1u);
  EXPECT_EQ(v.labels[0].text, "a");
}

}  // namespace
