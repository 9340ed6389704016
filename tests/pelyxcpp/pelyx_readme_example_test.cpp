// The README's Python example, scripts/read-box.py, run against the sample dataset of the run
// command as the data server serves it, and compared with the program's own reads.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "pelyx_program_support.h"
#include "pelyx_raw_client.h"

namespace {

// Both tests use this path, so the script that is run is the one the README is compared with.
const std::string kScript = std::string(PELYX_SOURCE_DIR) + "/scripts/read-box.py";
// The same box goes to the conversion that creates the dataset, to the local read and to the
// script; the outputs can be compared only while the three agree.
const std::string kBox = "0 200 0 149";

// The samples of a .npy file and the text of its shape, "" when it is none.
std::pair<std::string, std::string> NpyData(const std::string& bytes) {
  // A .npy file starts with a 6-byte magic, 2 version bytes and a 2-byte header length, so with
  // fewer than 10 bytes there is no length to read.
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) return {"", ""};
  // The length is little-endian. The casts keep a byte above 127 from becoming negative: 0x76 0x00
  // gives 118, and the samples then begin at byte 128.
  const size_t headerLength = (unsigned char)bytes[8] | (unsigned char)bytes[9] << 8;
  const std::string header = bytes.substr(10, headerLength);
  std::smatch shape;
  if (!std::regex_search(header, shape, std::regex("'shape': \\(([^)]*)\\)"))) return {"", ""};
  return {bytes.substr(10 + headerLength), shape[1].str()};
}

TEST(ReadmeExample, ReadsTheSampleAtTwoLevelsAsThePipelineReadsItLocally) {
  const std::string dir = FreshTestDir();
  PelyxRun pelyx(dir);
  ASSERT_EQ(pelyx.run({"--convert", "--read", std::string(PELYX_RESOURCES) + "/cat_rgb.tga",
                       "--create", dir + "/sample.idx", "--fields", "rgb 3*uint8 compressed",
                       "--box", kBox, "--write", dir + "/sample.idx", "--box", kBox})
                .status,
            0);
  const int port = FreeLoopbackPort();
  std::ofstream(dir + "/web.config")
      << "<server port=\"" << port << "\"><dataset name=\"sample\" url=\"sample.idx\"/></server>";
  pelyx.start({"--server"});
  ASSERT_TRUE(pelyx.waitFor("Ready to accept connection!")) << pelyx.out();

  for (const char* level : {"16", "13"}) {
    SCOPED_TRACE(level);
    // The local read gets a directory of its own, apart from the one in which the server is still
    // running.
    PelyxRun local(FreshTestDir(1));
    ProbeResult read = local.run({"--convert", "--read", dir + "/sample.idx", "--box", kBox,
                                  "--toh", level, "--write", local.dir + "/local.raw"});
    ASSERT_EQ(read.status, 0) << read.out;
    std::smatch dims;
    // The size at each level is taken from the program's log, so the test needs no numbers of its
    // own for the coarser level.
    const std::regex written(
        "\\[--write\\] Got in input dtype\\(8\\) ndtype\\(3\\) dims\\(([0-9]+) ([0-9]+) 1 1 1 \\)");
    ASSERT_TRUE(std::regex_search(read.out, dims, written)) << read.out;

    const std::string npy = local.dir + "/box.npy";
    ProbeResult example = RunProbe("/usr/bin/python3",
                                   {kScript, "http://127.0.0.1:" + std::to_string(port), "sample",
                                    "rgb", kBox, level, npy},
                                   local.dir + "/example.txt");
    ASSERT_EQ(example.status, 0) << example.out << example.err;
    const auto [samples, shape] = NpyData(ReadWholeFile(npy));
    // The array's shape lists the slowest axis first, the log the fastest: dims(201 150 1 1 1 )
    // would have to come back as "1, 150, 201, 3", where 3 is the samples per pixel.
    EXPECT_EQ(shape, "1, " + dims[2].str() + ", " + dims[1].str() + ", 3");
    EXPECT_TRUE(samples == ReadWholeFile(local.dir + "/local.raw"));
  }
  EXPECT_EQ(pelyx.interrupt(), 128 + SIGINT);
}

// The README shows the script as it is.
TEST(ReadmeExample, TheReadmeShowsTheScriptWhole) {
  // Rebuilds the script as an indented Markdown block: four spaces before each line, but none on
  // empty lines.
  std::string shown;
  for (const std::string& line : SplitLines(ReadWholeFile(kScript)))
    shown += (line.empty() ? "" : "    " + line) + "\n";
  // An empty text is found in whatever the README holds, so without this check a script that could
  // not be read would pass.
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(ReadWholeFile(std::string(PELYX_SOURCE_DIR) + "/README.md").find(shown),
            std::string::npos);
}

}  // namespace
