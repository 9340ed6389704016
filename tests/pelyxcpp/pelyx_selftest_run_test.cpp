// "pelyx --selftest" as a process in a fresh directory with a copy of resources/: the filter
// tutorial's log, its snapshots read back through the image library, and the repeatability of
// the self-test's log over runs of different length.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "pelyx_program_support.h"

namespace fs = std::filesystem;

namespace {

// A picture's pixel bytes, bottom row first, as the image library holds them.
struct Picture {
  int width = 0, height = 0, bytesPerPixel = 0;
  std::vector<uint8_t> bytes;

  bool operator==(const Picture& other) const {
    return width == other.width && height == other.height &&
           bytesPerPixel == other.bytesPerPixel && bytes == other.bytes;
  }
  // Rows follow one another without padding. With width 4 and 3 bytes per pixel, pixel (1, 2)
  // starts at (2 * 4 + 1) * 3 = 27. The position is not checked, so x and y have to lie inside the
  // picture.
  const uint8_t* pixel(int x, int y) const {
    return &bytes[((size_t)y * width + x) * bytesPerPixel];
  }
  // Columns x0 .. x1 of rows y0 .. y1.
  Picture part(int x0, int x1, int y0, int y1) const {
    Picture out;
    // Both bounds are included, hence the + 1. The same holds for the copy below, which ends one
    // whole pixel after the start of x1.
    out.width = x1 - x0 + 1, out.height = y1 - y0 + 1, out.bytesPerPixel = bytesPerPixel;
    for (int y = y0; y <= y1; y++)
      out.bytes.insert(out.bytes.end(), pixel(x0, y), pixel(x1, y) + bytesPerPixel);
    return out;
  }
};

// Returns an empty Picture when the file cannot be loaded. Two empty ones compare equal, so
// callers first check the width or the bytes per pixel.
Picture LoadTga(const std::string& path) {
  Picture picture;
  FIBITMAP* bitmap = FreeImage_Load(FIF_TARGA, path.c_str(), 0);
  if (!bitmap) return picture;
  picture.width = (int)FreeImage_GetWidth(bitmap);
  picture.height = (int)FreeImage_GetHeight(bitmap);
  picture.bytesPerPixel = (int)FreeImage_GetBPP(bitmap) / 8;
  for (int y = 0; y < picture.height; y++) {
    const BYTE* line = FreeImage_GetScanLine(bitmap, y);
    // Copied row by row because FreeImage pads its rows to 4 bytes: 5 pixels of 3 bytes use 15 of
    // 16. The padding would otherwise end up between the pixels and upset pixel() and the
    // comparisons.
    picture.bytes.insert(picture.bytes.end(), line, line + picture.width * picture.bytesPerPixel);
  }
  FreeImage_Unload(bitmap);
  return picture;
}

// The "SELFTEST" lines of a run without their times; the line of the run's limit without it.
std::vector<std::string> SelfTestLines(const std::string& out) {
  std::vector<std::string> lines = TagLines(out, "SELFTEST");
  // Runs with different limits have to compare equal, so "(max_seconds 1)" and "(max_seconds 0)"
  // both become "(max_seconds N)".
  static const std::regex limit("\\(max_seconds -?[0-9]+\\)");
  for (std::string& line : lines) line = std::regex_replace(line, limit, "(max_seconds N)");
  return lines;
}

// One run of the tutorial, in the words of its log line; directory() translates them to the names
// on disk. A "min" filter on "RGB", "Discrete", "Overall" with 4 components gives
// "temp/min/4_uint8_all".
struct Combination {
  std::string filter, colour, kind, region;
  int components;  // of the dataset, which names the snapshot directory
  std::string directory() const {
    return "temp/" + filter + "/" + std::to_string(components) + "_" +
           (kind == "Discrete" ? "uint8" : "float64") + "_" + (region == "Overall" ? "all" : "piece");
  }
};

// The tutorial's 32 combinations in its loop order.
std::vector<Combination> Combinations() {
  // The order matters twice: ExpectFilterLines compares it with the log, and ExpectLevelsOrdered
  // finds matching entries by their distance. The filter changes slowest and the region fastest.
  // "Continuos" is spelled as the program logs it and has to stay so.
  std::vector<Combination> all;
  for (const char* filter : {"min", "max", "identity", "dehaar"})
    for (const char* kind : {"Discrete", "Continuos"})
      for (const char* colour : {"GrayScale", "RGB"})
        for (const char* region : {"Overall", "Piece"}) {
          const int c = std::string(colour) == "RGB" ? 3 : 1;
          // These filters work on a dataset with one component more than the picture has, and the
          // directory name shows it: "dehaar" on "RGB" has 4 when "Discrete" but 3 when
          // "Continuos".
          const bool extra = std::string(filter) == "min" || std::string(filter) == "max" ||
                             (std::string(filter) == "dehaar" && std::string(kind) == "Discrete");
          all.push_back({filter, colour, kind, region, extra ? c + 1 : c});
        }
  return all;
}

// The snapshot file names of a directory, in level order.
std::vector<std::string> Snapshots(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order. The level number has two digits, so sorting by
  // text is sorting by level: snapshot09 comes before snapshot10.
  std::sort(names.begin(), names.end());
  return names;
}

// The filter tutorial's 32 lines between its start and end lines, in loop order, right after
// Tutorial 5.
void ExpectFilterLines(const std::string& out) {
  const std::vector<std::string> lines = SelfTestLines(out);
  const auto start = std::find(lines.begin(), lines.end(), "INFO Running Tutorial_6...");
  // In a helper like this one a failed ASSERT leaves just the helper; the calling test goes on
  // with its next check.
  ASSERT_NE(start, lines.end());
  // Two lines back, since one line stands between the two tutorials' start lines.
  ASSERT_EQ(*(start - 2), "INFO Running Tutorial_5...");
  std::vector<std::string> expected;
  for (const Combination& c : Combinations())
    expected.push_back("INFO running filter " + c.filter + " (" + c.colour + " " + c.kind + " " +
                       c.region + ")");
  // This and the next check pin the ends of the list built here, so that a slip in Combinations()
  // is not mistaken for a wrong log.
  ASSERT_EQ(expected.front(), "INFO running filter min (GrayScale Discrete Overall)");
  ASSERT_EQ(expected.back(), "INFO running filter dehaar (RGB Continuos Piece)");
  // The start line, 32 filter lines and the end line make 34; with fewer, the iterators below
  // would run past the end of the log.
  ASSERT_GE(lines.end() - start, 34);
  EXPECT_EQ(std::vector<std::string>(start + 1, start + 33), expected);
  EXPECT_EQ(*(start + 33), "INFO ...done");
}

// temp/ holds exactly the 32 snapshot directories; the last snapshot of each is the source
// picture's region.
void ExpectLastSnapshots(const std::string& dir) {
  // dir has to end in "/", since the paths are joined without one.
  std::vector<std::string> expected, found;
  for (const Combination& c : Combinations()) expected.push_back(dir + c.directory());
  for (const fs::directory_entry& filter : fs::directory_iterator(dir + "temp"))
    for (const fs::directory_entry& each : fs::directory_iterator(filter.path()))
      found.push_back(each.path().string());
  // Both lists are sorted because the listing has no fixed order. Comparing them whole rejects a
  // surplus directory as well as a missing one.
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found, expected);

  const Picture gray = LoadTga(dir + "resources/cat_gray.tga");
  const Picture rgb = LoadTga(dir + "resources/cat_rgb.tga");
  // Also catches a picture that failed to load, whose bytes per pixel would be 0.
  ASSERT_EQ(gray.bytesPerPixel, 1);
  ASSERT_EQ(rgb.bytesPerPixel, 3);
  for (const Combination& c : Combinations()) {
    SCOPED_TRACE(c.directory());
    const Picture& source = c.colour == "RGB" ? rgb : gray;
    const int w = source.width, h = source.height;
    // A "Piece" runs from 3/6 to 4/6 of width and height, cut to whole pixels with an offset added
    // before and taken off after. A width of 200 gives columns 100 to 133 (133.3 + 12 is cut to
    // 145, less 12), and a height of 150 gives rows 75 to 100.
    const Picture region = c.region == "Overall"
                               ? source
                               : source.part((int)(3.0f * w / 6 + 12) - 12,
                                             (int)(4.0f * w / 6 + 12) - 12,
                                             (int)(3.0f * h / 6 + 11) - 11,
                                             (int)(4.0f * h / 6 + 11) - 11);
    const std::vector<std::string> snapshots = Snapshots(dir + c.directory());
    ASSERT_FALSE(snapshots.empty());
    for (const std::string& name : snapshots)
      EXPECT_TRUE(std::regex_match(name, std::regex("snapshot[0-9][0-9]\\.tga"))) << name;
    EXPECT_TRUE(LoadTga(dir + c.directory() + "/" + snapshots.back()) == region);
  }
}

// At every level the min filter's snapshot lies below the plain subsampling of identity and the
// max filter's above it, with the Haar means between them; the min filter drops a sample
// somewhere.
void ExpectLevelsOrdered(const std::string& dir) {
  std::vector<Combination> all = Combinations();
  // 32 combinations over 4 filters make 8 each. Entries k, 8 + k, 16 + k and 24 + k therefore
  // share colour, kind and region and differ in the filter.
  const size_t perFilter = all.size() / 4;
  for (size_t k = 0; k < perFilter; k++) {
    const Combination &min = all[k], &max = all[perFilter + k], &identity = all[2 * perFilter + k],
                      &dehaar = all[3 * perFilter + k];
    SCOPED_TRACE(identity.directory());
    // The levels of identity serve as the list for the other three filters, which is why their
    // file names have to be the same before the files are loaded by name.
    const std::vector<std::string> levels = Snapshots(dir + identity.directory());
    for (const Combination* other : {&min, &max, &dehaar})
      ASSERT_EQ(Snapshots(dir + other->directory()), levels);
    // The comparisons below also hold when the snapshots are equal, so a min filter that did
    // nothing would pass them. One byte below identity at some level of this combination is asked
    // for as well.
    bool minBelow = false;
    for (const std::string& level : levels) {
      SCOPED_TRACE(level);
      const Picture low = LoadTga(dir + min.directory() + "/" + level);
      const Picture high = LoadTga(dir + max.directory() + "/" + level);
      const Picture plain = LoadTga(dir + identity.directory() + "/" + level);
      const Picture mean = LoadTga(dir + dehaar.directory() + "/" + level);
      // A snapshot that failed to load has width 0 and no bytes, and the loop over the bytes would
      // then pass without comparing anything.
      ASSERT_GT(plain.width, 0);
      // The byte loop indexes the other three pictures by the size of plain, so equal sizes have
      // to be established first.
      for (const Picture* other : {&low, &high, &mean}) {
        ASSERT_EQ(other->width, plain.width);
        ASSERT_EQ(other->height, plain.height);
        ASSERT_EQ(other->bytesPerPixel, plain.bytesPerPixel);
      }
      for (size_t i = 0; i < plain.bytes.size(); i++) {
        ASSERT_LE(low.bytes[i], plain.bytes[i]) << i;
        ASSERT_LE(plain.bytes[i], high.bytes[i]) << i;
        ASSERT_LE(low.bytes[i], mean.bytes[i]) << i;
        ASSERT_LE(mean.bytes[i], high.bytes[i]) << i;
        minBelow = minBelow || low.bytes[i] < plain.bytes[i];
      }
    }
    EXPECT_TRUE(minBelow) << "the min filter kept every sample";
  }
}

class SelfTestRun : public testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each; the helpers that load pictures
  // rely on it.
  static void SetUpTestSuite() { FreeImage_Initialise(FALSE); }
  static void TearDownTestSuite() { FreeImage_DeInitialise(); }
};

TEST_F(SelfTestRun, RunsTheFilterTutorialAfterTutorialFiveAndLeavesLosslessSnapshots) {
  PelyxRun pelyx(FreshTestDir());
  CopyResources(pelyx.dir);
  const ProbeResult result = pelyx.run({"--selftest", "--max-seconds", "1"});
  ASSERT_EQ(result.status, 0) << result.out;
  ExpectFilterLines(result.out);
  // The slash is added here because the helpers join their paths without one.
  ExpectLastSnapshots(pelyx.dir + "/");
  ExpectLevelsOrdered(pelyx.dir + "/");
}

// The longer run has no end of its own: it is stopped once a random cycle has begun.
TEST_F(SelfTestRun, RunsOfDifferentLengthLogTheSameLinesOverTheShorter) {
  // The two runs overlap in time, so each needs its own directory for its copy of resources/ and
  // its temp/.
  PelyxRun shortRun(FreshTestDir(0)), longRun(FreshTestDir(1));
  for (PelyxRun* run : {&shortRun, &longRun}) CopyResources(run->dir);
  // Started in the background first; the shorter run then goes to its end while this one
  // continues.
  longRun.start({"--selftest", "--max-seconds", "0"});
  const ProbeResult shorter = shortRun.run({"--selftest", "--max-seconds", "1"});
  ASSERT_EQ(shorter.status, 0) << shorter.out;
  ASSERT_TRUE(longRun.waitFor("Testing mosaic function", 100)) << longRun.out();
  EXPECT_EQ(longRun.interrupt(), 128 + SIGINT);
  const std::vector<std::string> shortLines = SelfTestLines(shorter.out);
  const std::vector<std::string> longLines = SelfTestLines(longRun.out());
  // The longer log has to have more lines, which also keeps the range below inside it.
  ASSERT_GT(longLines.size(), shortLines.size());
  // Compares the shorter log with the start of the longer one: the same steps in the same order,
  // whatever the limit.
  EXPECT_EQ(std::vector<std::string>(longLines.begin(), longLines.begin() + shortLines.size()),
            shortLines);
}

TEST_F(SelfTestRun, EndsAtTheFilterTutorialWithoutItsPictures) {
  // No CopyResources here: the missing pictures are the point of this test.
  PelyxRun pelyx(FreshTestDir());
  const ProbeResult result = pelyx.run({"--selftest", "--max-seconds", "1"});
  EXPECT_EQ(result.status, 255);
  const std::vector<std::string> lines = SplitLines(result.out);
  // Both texts have to be in one line, so that the error is tied to the gray picture, the first
  // one the tutorial needs.
  auto image = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("IMAGE ERROR") != std::string::npos &&
           line.find("resources/cat_gray.tga") != std::string::npos;
  });
  ASSERT_NE(image, lines.end()) << result.out;
  EXPECT_NE(result.out.find("Running Tutorial_6..."), std::string::npos);
  // The last line logged is the first combination's, so the run ended there and did not go on to
  // the next.
  EXPECT_EQ(TagLines(result.out, "SELFTEST").back(),
            "INFO running filter min (GrayScale Discrete Overall)");
  // The picture is missed before the filter's output directory is made.
  EXPECT_FALSE(fs::exists(pelyx.dir + "/temp/min"));
}

}  // namespace
