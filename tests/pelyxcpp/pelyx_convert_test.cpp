/*
 * Runs the program with --convert on generated conversion files and judges it from outside, by
 * exit status, log lines and the datasets left on disk. The helpers assemble the XML from a source
 * and a destination side, each with its URL, its windows and its access chain. Successful runs are
 * compared sample by sample through separate readers, and refused ones must leave the dataset
 * directory unchanged. The datasets are closed before the program starts, since another process
 * opens them. The later tests cover mismatched types, a source without validity bits, and a device
 * that cannot store anything.
 */
#include "pelyxcpp/pelyx_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "pelyx_convert_support.h"
#include "pelyx_program_support.h"
#include "pelyx_raw_client.h"
#include "pelyx_text_support.h"

using PelyxCpp::DiskAccess;
using PelyxCpp::SmartPtr;

namespace {

// A low level checks that the copy is also right for a reader that asks for a coarse picture, not
// just for the full set of samples.
const int kCoarseLevel = 9;
// Rounded up because sample 0 counts: (262144 + 6) / 7 = 37450 for the 262144 samples of the
// dataset.
const int kInvalidSamples = (kSamples + 6) / 7;  // every seventh, the first included

// These are matched as whole lines, so the spacing counts, including the two blanks after "read".
// 256kb is one byte for each of the 262144 samples; validity bits are not in the figure.
const std::string kFinished = "INFO Finished conversion";
const std::string kRead = "INFO samples read  without headers 256kb";
const std::string kWritten = "INFO samples write without headers 256kb";

// Compares whole lines. CountStarting is the one to use where a line goes on with varying text.
bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int CountStarting(const std::vector<std::string>& lines, const std::string& start) {
  int n = 0;
  // rfind with position 0 can match at the start alone, so this is a prefix test that does not
  // search the rest of the line.
  for (const std::string& line : lines) n += line.rfind(start, 0) == 0;
  return n;
}

// pelyx --convert on a conversion file of that name and text (none for an empty text), in a
// fresh directory of the row.
ProbeResult RunConversion(const std::string& name, const std::string& text, int row = 0) {
  // Rows of one test pass different numbers, so no run sees the files of another.
  PelyxRun pelyx(FreshTestDir(row));
  // With an empty text the path is still passed to the program, which makes it the test of a
  // missing conversion file.
  if (!text.empty()) WriteText(pelyx.dir + "/" + name, text);
  return pelyx.run({"--convert", pelyx.dir + "/" + name});
}

// The source through a multiplex over a filter (one condition) over a disk, in windows of one
// source block; the destination through its disk, in windows of one destination block.
std::string WorkedSource(const ConversionDatasets& data) {
  // Windows takes from, to, step and full. Steps of 65536 cut the 262144 samples into four
  // windows, and the filter condition has the same step, so it lets each of them through. The
  // source disk is opened for reading only.
  return SideElement("source", FileUrl(data.source), Windows(0, kSamples, 65536, 65536),
                     "<access type=\"multiplex\"><access type=\"filter\">" +
                         DiskElement(data.source, "chmod=\"r\"") +
                         "<condition from=\"0\" to=\"262144\" step=\"65536\"/></access></access>");
}
std::string WorkedDestination(const ConversionDatasets& data, const std::string& access = "") {
  // 262144 / 4096 gives 64 destination windows, sixteen for each source block. An empty access
  // stands for the plain disk of the destination.
  return SideElement("destination", FileUrl(data.destination), Windows(0, kSamples, 4096, 4096),
                     access.empty() ? DiskElement(data.destination) : access);
}

// Exit 0, the closing lines, no failed write, and the destination equal to the source at the
// finest and at a coarse level.
void ExpectCopied(const ProbeResult& result, const ConversionDatasets& data) {
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<std::string> split = TagLines(result.out, "SPLIT");
  EXPECT_TRUE(Holds(split, kFinished)) << result.out;
  EXPECT_TRUE(Holds(split, kRead)) << result.out;
  EXPECT_TRUE(Holds(split, kWritten)) << result.out;
  EXPECT_EQ(CountStarting(split, "WARNING"), 0) << result.out;
  for (int h : {kSideBits * 3, kCoarseLevel}) {
    const std::vector<unsigned char> source = ReadLevels(data.source, h);
    // Without this, two reads that both failed and returned nothing would compare as equal.
    ASSERT_FALSE(source.empty());
    EXPECT_TRUE(ReadLevels(data.destination, h) == source) << "level " << h;
  }
  // The comparison above would also hold if both sides had lost their validity bits. The count
  // rules that out: 262144 - 37450 = 224694 valid samples must remain.
  EXPECT_EQ(ValidCount(ReadLevels(data.destination, kSideBits * 3), kSamples),
            kSamples - kInvalidSamples);
}

// The upper-case extension is deliberate input: the conversion file must be accepted as
// "convert.XML" too.
TEST(PelyxConvert, CopiesThroughAMultiplexedFilterIntoSmallerCompressedBlocks) {
  ScratchDir datasets;
  ConversionDatasets data(datasets);
  ExpectCopied(RunConversion("convert.XML",
                             "<convert>" + WorkedSource(data) + WorkedDestination(data) +
                                 "</convert>"),
               data);
}

// The same conversion runs with the source behind a server, once with raw blocks and once zipped.
// The destination must be identical to the source in both rows.
TEST(PelyxConvert, ReadsTheSourceFromTheDataServerRawAndZipped) {
  const std::string codecs[] = {"", "compression=\"zip\""};
  for (int row = 0; row < 2; row++) {
    ScratchDir datasets;
    ConversionDatasets data(datasets);
    const int port = FreeLoopbackPort();
    // Directories 10 and 11 keep the server's files apart from those of the conversion, which uses
    // 0 and 1.
    PelyxRun server(FreshTestDir(10 + row));
    WriteText(server.dir + "/web.config", "<server port=\"" + std::to_string(port) +
                                              "\" nthreads=\"2\"><dataset name=\"source\" url=\"" +
                                              data.source + "\"/></server>");
    server.start({"--server"});
    // The conversion may start only when the server accepts connections; otherwise its first read
    // could fail for want of a listener.
    ASSERT_TRUE(server.waitFor("Ready to accept connection!")) << server.out();

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/source";
    // bitsperblock 16 means 2^16 = 65536 samples, the length of a source window, so each window is
    // one block request.
    ExpectCopied(RunConversion("convert.xml",
                               "<convert>" +
                                   SideElement("source", url, Windows(0, kSamples, 65536, 65536),
                                               "<access type=\"network\" url=\"" + url +
                                                   "\" bitsperblock=\"16\" " + codecs[row] +
                                                   "/>") +
                                   WorkedDestination(data) + "</convert>",
                               row),
                 data);
    // The server is expected to end by the interrupt, and 128 plus the signal number is the status
    // a shell would report for that.
    EXPECT_EQ(server.interrupt(), 128 + SIGINT);
  }
}

// The filter passes the first 4096 samples of each 8192, so every second destination window is
// refused. That makes 262144 / 8192 = 32 warnings and 32 * 4096 = 131072 bytes written, which is
// the 128kb in the log. A refused window is not an error: the run still ends with 0.
TEST(PelyxConvert, WindowsTheDestinationFilterRefusesAreLoggedAndLeftAbsent) {
  ScratchDir datasets;
  ConversionDatasets data(datasets);
  const ProbeResult result = RunConversion(
      "convert.xml",
      "<convert>" + WorkedSource(data) +
          WorkedDestination(data, "<access type=\"filter\">" + DiskElement(data.destination) +
                                      "<condition from=\"0\" to=\"262144\" step=\"8192\" "
                                      "full=\"4096\"/></access>") +
          "</convert>");
  EXPECT_EQ(result.status, 0) << result.out;
  const std::vector<std::string> split = TagLines(result.out, "SPLIT");
  EXPECT_EQ(CountStarting(split, "WARNING Failed to write Range["), kSamples / 8192);
  EXPECT_TRUE(Holds(split, "WARNING Failed to write Range[4096,8192)"));
  EXPECT_TRUE(Holds(split, "INFO samples write without headers 128kb"));

  PelyxFile* source = PelyxOpen(data.source.c_str());
  PelyxFile* destination = PelyxOpen(data.destination.c_str());
  ASSERT_TRUE(source && destination);
  {
    SmartPtr<DiskAccess> from(new DiskAccess(source, "r", true));
    SmartPtr<DiskAccess> to(new DiskAccess(destination, "r", true));
    // Walks the dataset in destination blocks, reading the same range from both sides.
    for (PelyxAddress d = 0; d < (PelyxAddress)kSamples; d += 4096) {
      // 4096 samples are followed by 4096 / 8 = 512 bytes of validity bits. The two buffers start
      // with different contents, so a read that reports success without filling got would not pass
      // as a copy.
      std::vector<unsigned char> expected(4096 + 512), got(4096 + 512, 0x5A);
      PelyxData want = PelyxCreateData(&source->fields[0], 4096, expected.data(), 512,
                                       expected.data() + 4096, 0);
      PelyxData have = PelyxCreateData(&destination->fields[0], 4096, got.data(), 512,
                                       got.data() + 4096, 0);
      want.from = have.from = d;
      want.to = have.to = d + 4096;
      ASSERT_EQ(from->read('r', want), PELYX_ACCESS_OK);
      // Windows at 0, 8192, 16384 and so on lie in the filter; those at 4096, 12288 and so on do
      // not and must be absent from the destination.
      const bool copied = d % 8192 == 0;
      EXPECT_EQ(to->read('r', have) == PELYX_ACCESS_OK, copied) << d;
      if (copied) {
        EXPECT_TRUE(got == expected) << d;
      }
    }
  }
}

// Each description must be turned down before any block or file is written. The rows go from
// unreadable XML through missing elements and chains that cannot be built to windows that do not
// fit the blocks.
TEST(PelyxConvert, RefusesFilesThatCannotWorkBeforeTouchingTheDestination) {
  ScratchDir datasets;
  ConversionDatasets data(datasets);
  const std::string source = WorkedSource(data);
  const std::string destination = WorkedDestination(data);
  const std::string disk = DiskElement(data.source);
  auto sourceWith = [&](const std::string& windows, const std::string& access) {
    return SideElement("source", FileUrl(data.source), windows, access);
  };
  auto destinationWith = [&](const std::string& windows, const std::string& access) {
    return SideElement("destination", FileUrl(data.destination), windows, access);
  };
  // Source windows may not cross a block: from 32768 a length of 65536 ends at 98304, past the
  // boundary at 65536. Without step and full the window is the whole range, [0, 262144), which
  // crosses too. Destination windows must be whole blocks of 4096, so a length of 2048 or a start
  // at 2048 is refused. An end of 262144 + 4096 = 266240 runs past the dataset.
  struct Case {
    std::string text;   // the conversion file, none when empty
    std::string error;  // the start of the SPLIT ERROR line
  } cases[] = {
      {"", "ERROR cannot read the conversion file"},
      {"<convert><source", "ERROR the conversion file"},
      {"<convert>" + source + "</convert>", "ERROR the conversion file has no \"destination\""},
      {"<convert>" + destination + "</convert>", "ERROR the conversion file has no \"source\""},
      {"<convert>" + sourceWith(Windows(0, kSamples, 65536, 65536), "") + destination +
           "</convert>",
       "ERROR the source has no \"access\""},
      {"<convert>" + source +
           destinationWith(Windows(0, kSamples, 4096, 4096), "<access type=\"lruam\"/>") +
           "</convert>",
       "ERROR the destination \"access\" builds no access chain"},
      {"<convert>" + sourceWith(Windows(0, kSamples, 65536, 65536),
                                "<access type=\"disk\" url=\"http://127.0.0.1:1/source\"/>") +
           destination + "</convert>",
       "ERROR the source \"access\" builds no access chain"},
      {"<convert>" + source +
           destinationWith(Windows(0, kSamples, 4096, 4096),
                           "<access type=\"filter\">" + DiskElement(data.destination) +
                               "<condition from=\"7\" to=\"7\"/></access>") +
           "</convert>",
       "ERROR the destination \"access\" builds no access chain"},
      {"<convert>" + sourceWith(Windows(0, kSamples, 0, 65536), disk) + destination + "</convert>",
       "ERROR the source \"step\" is 0"},
      {"<convert>" + sourceWith(Windows(0, kSamples, 65536, 0), disk) + destination + "</convert>",
       "ERROR the source \"full\" is 0"},
      {"<convert>" + source +
           destinationWith(Windows(0, kSamples + 4096, 4096, 4096), DiskElement(data.destination)) +
           "</convert>",
       "ERROR the destination \"to\" 266240 is past the dataset's 262144 samples"},
      {"<convert>" + sourceWith(Windows(32768, kSamples, 65536, 65536), disk) + destination +
           "</convert>",
       "ERROR the source \"full\" gives the window [32768,98304) across a block of 65536"},
      {"<convert>" + sourceWith("from=\"0\" to=\"262144\"", disk) + destination + "</convert>",
       "ERROR the source \"full\" gives the window [0,262144) across a block of 65536"},
      {"<convert>" + source +
           destinationWith(Windows(0, kSamples, 4096, 2048), DiskElement(data.destination)) +
           "</convert>",
       "ERROR the destination \"full\" gives windows that are not whole blocks of 4096"},
      {"<convert>" + source +
           destinationWith(Windows(2048, kSamples, 4096, 4096), DiskElement(data.destination)) +
           "</convert>",
       "ERROR the destination \"from\" gives windows that are not whole blocks of 4096"},
      {"<convert>" + source +
           SideElement("destination", FileUrl(datasets.file("missing.idx")),
                       Windows(0, kSamples, 4096, 4096), DiskElement(data.destination)) +
           "</convert>",
       "ERROR the destination dataset \"file://" + datasets.file("missing.idx") +
           "\" does not open"},
  };
  // Taken once for all rows: since no refused run may change anything, the same snapshot serves
  // each comparison.
  const auto before = FilesUnder(datasets.path());
  int row = 0;
  for (const Case& c : cases) {
    const ProbeResult result = RunConversion("convert.xml", c.text, row++);
    EXPECT_EQ(result.status, 255) << c.text;
    const std::vector<std::string> split = TagLines(result.out, "SPLIT");
    // Exactly one error is required first, so the prefix check that follows is about that line and
    // not about one of several.
    ASSERT_EQ(CountStarting(split, "ERROR"), 1) << c.text << "\n" << result.out;
    EXPECT_EQ(CountStarting(split, c.error), 1) << c.text << "\n" << result.out;
    EXPECT_FALSE(Holds(split, kFinished)) << c.text;
    EXPECT_TRUE(FilesUnder(datasets.path()) == before) << c.text;
  }
}

// The source holds uint8 and this destination float32. The mismatch is not reported as a SPLIT
// error but by a check that ends the process and prints its own condition.
TEST(PelyxConvert, DifferentSampleTypesEndTheProcessWithTheCheckText) {
  ScratchDir datasets;
  ConversionDatasets data(datasets);
  PelyxFile* floats = CreateCube(datasets, "floats.idx", "v 1*float32", kSideBits,
                                 kDestinationBlockBits, 16);
  ASSERT_NE(floats, nullptr);
  PelyxDestroy(floats);
  const ProbeResult result = RunConversion(
      "convert.xml",
      "<convert>" + WorkedSource(data) +
          SideElement("destination", FileUrl(datasets.file("floats.idx")),
                      Windows(0, kSamples, 4096, 4096), DiskElement(datasets.file("floats.idx"))) +
          "</convert>");
  EXPECT_EQ(result.status, 255);
  // Both streams are searched, so the test does not depend on which of them the check writes to.
  EXPECT_NE((result.out + result.err).find("dtype==Dfield->dtype && ndtype==Dfield->ndtype"),
            std::string::npos)
      << result.out << result.err;
}

// The source field has no validity bits while the destination has them. The conversion must then
// mark each copied sample as valid instead of leaving its bit clear.
TEST(PelyxConvert, WithoutSourceBitsEveryCopiedSampleIsValid) {
  ScratchDir datasets;
  PelyxFile* plain = CreateCube(datasets, "plain.idx", "v 1*uint8", kSideBits, kSourceBlockBits, 4);
  ASSERT_NE(plain, nullptr);
  WriteSource(plain);
  PelyxDestroy(plain);
  ConversionDatasets data(datasets);
  const std::string header = datasets.file("plain.idx");
  const ProbeResult result = RunConversion(
      "convert.xml",
      "<convert>" +
          SideElement("source", FileUrl(header), Windows(0, kSamples, 65536, 65536),
                      DiskElement(header)) +
          WorkedDestination(data) + "</convert>");
  EXPECT_EQ(result.status, 0) << result.out;
  const std::vector<unsigned char> source = ReadLevels(header, kSideBits * 3);
  const std::vector<unsigned char> destination = ReadLevels(data.destination, kSideBits * 3);
  ASSERT_EQ(source.size(), (size_t)kSamples);
  // The destination read carries 262144 / 8 = 32768 bytes of bits after its samples, and the plain
  // source read carries none. std::equal therefore stops at the end of the samples, and the bits
  // are checked by the count.
  ASSERT_EQ(destination.size(), (size_t)kSamples + kSamples / 8);
  EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin()));
  EXPECT_EQ(ValidCount(destination, kSamples), kSamples);
}

// The destination's data file is a full device: its windows without a valid sample need no block
// in the file, only the header, which the final flush then cannot store.
TEST(PelyxConvert, AFinalFlushThatCannotStoreTheHeaderEndsWithAnError) {
  ScratchDir datasets;
  PelyxFile* source = CreateCube(datasets, "source.idx", "v 1*uint8 bitfield", kSideBits,
                                 kSourceBlockBits, 4);
  ASSERT_NE(source, nullptr);
  {
    // Sample bytes come first and the 65536 / 8 = 8192 bytes of validity bits follow them in the
    // same buffer.
    std::vector<unsigned char> block(65536 + 65536 / 8, 7);
    // The first 512 mask bytes keep the value 7, so the first destination window has valid samples
    // and the other fifteen have none.
    std::fill(block.begin() + 65536 + 4096 / 8, block.end(), 0);  // only [0, 4096) valid
    PelyxData data = PelyxCreateData(&source->fields[0], 65536, block.data(), 65536 / 8,
                                     block.data() + 65536, 0);
    data.from = 0;
    data.to = 65536;
    SmartPtr<DiskAccess> disk(new DiskAccess(source, "rw", false));
    ASSERT_EQ(disk->write('w', data), PELYX_ACCESS_OK);
    disk->flush();
  }
  PelyxDestroy(source);
  // The dataset is created and closed at once: the header has to exist for the program to open,
  // but no block is written yet.
  PelyxDestroy(CreateCube(datasets, "destination.idx", "v 1*uint8 bitfield", kSideBits,
                          kDestinationBlockBits, 16));
  std::filesystem::create_directories(datasets.file("destination.idx.data"));
  // Writes to /dev/full fail with "no space left" although opening it succeeds. The link stands
  // where the data file would be, so the failure comes at the write.
  std::filesystem::create_symlink("/dev/full", datasets.file("destination.idx.data/0000.bin"));

  const std::string from = datasets.file("source.idx"), to = datasets.file("destination.idx");
  const ProbeResult result = RunConversion(
      "convert.xml",
      "<convert>" +
          SideElement("source", FileUrl(from), Windows(0, 65536, 65536, 65536),
                      DiskElement(from)) +
          SideElement("destination", FileUrl(to), Windows(0, 65536, 4096, 4096),
                      DiskElement(to)) +
          "</convert>");
  EXPECT_EQ(result.status, 255) << result.out;
  const std::vector<std::string> split = TagLines(result.out, "SPLIT");
  // Window [0, 4096) is the one with valid samples, so it alone needs a block and gives the single
  // warning. The fifteen empty windows pass quietly.
  EXPECT_TRUE(Holds(split, "WARNING Failed to write Range[0,4096)")) << result.out;
  EXPECT_EQ(CountStarting(split, "WARNING"), 1) << result.out;
  // A failed window by itself leaves the exit status at 0, as the filter test shows. Here the
  // error and the status 255 come from the flush at the end.
  EXPECT_TRUE(Holds(split, "ERROR the destination's final flush lost written blocks"))
      << result.out;
}

}  // namespace
