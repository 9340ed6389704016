// The disk and socket speed tests, run as the program's actions in fresh directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_program_support.h"
#include "pelyx_raw_client.h"

namespace fs = std::filesystem;

namespace {

const int kInterrupted = 128 + SIGINT;

// Whether the "MAIN" lines of out are expected, where a rate written "R mb/sec" may be any.
bool MainLinesAre(const std::string& out, const std::vector<std::string>& expected) {
  static const std::regex special("[.^$|()\\[\\]{}*+?\\\\]");
  std::vector<std::string> lines = TagLines(out, "MAIN");
  if (lines.size() != expected.size()) return false;
  for (size_t i = 0; i < lines.size(); i++) {
    // Escaping has to come first: "write(R mb/sec)" becomes "write\(R mb/sec\)" and then
    // "write\([0-9]+ mb/sec\)". In the other order the brackets and the plus of the number pattern
    // would be escaped too and match nothing but themselves.
    std::string pattern = std::regex_replace(expected[i], special, "\\$&");
    pattern = std::regex_replace(pattern, std::regex("R mb/sec"), "[0-9]+ mb/sec");
    if (!std::regex_match(lines[i], std::regex(pattern))) return false;
  }
  return true;
}

// Replaces what the file held; it is closed when the statement ends, before the program is
// started.
void WriteBytes(const std::string& path, size_t size, char byte = 'x') {
  std::ofstream(path, std::ios::binary) << std::string(size, byte);
}

struct FileState {
  bool exists;
  bool link;
  uintmax_t size;
  fs::perms perms;
  bool operator==(const FileState& other) const {
    return exists == other.exists && link == other.link && size == other.size &&
           perms == other.perms;
  }
};

FileState StateOf(const std::string& path) {
  // Does not follow a link, so a link to /dev/full is seen as the link it is. That shows whether
  // the program wrote through it or put a file in its place.
  fs::file_status status = fs::symlink_status(path);
  if (!fs::exists(status)) return {false, false, 0, fs::perms::none};
  bool link = fs::is_symlink(status);
  // file_size follows links and fails on a directory, so it is asked for regular files alone and
  // the others get 0.
  return {true, link, link || !fs::is_regular_file(status) ? 0 : fs::file_size(path),
          status.permissions()};
}

// The mode expected of a file the write test made, 0600, in contrast to the 0644 of the files this
// test creates itself.
const fs::perms kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

TEST(DiskSpeedTests, WriteAndReadInWholeBlocksAndReportTheirFailures) {
  // The write rows count whole blocks: 100kb holds one of 64kb (65536), 200kb holds three (196608)
  // and 32kb none. The 3gb row goes to /dev/null, so it checks a total beyond 32-bit signed range
  // without using the disk. In the read row 1000, 2000 and 2500 blocks of 4096 bytes are 3.9, 7.8
  // and 9.8 MiB, cut to 3, 7 and 9.
  struct Row {
    std::function<void(const std::string& dir)> setup;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;      // "MAIN" lines, rates as R
    std::string file;                    // then this file of the directory...
    FileState state;                     // ...is in this state
  } rows[] = {
      {nullptr,
       {"--testwriteio", "--filename", "f", "--blocksize", "64kb", "--filesize", "100kb"},
       0,
       {"INFO write(R mb/sec) filesize(102400) blocksize(65536) nwritten(65536) filename(f)"},
       "f",
       {true, false, 65536, kOwnerReadWrite}},
      {[](const std::string& dir) {
         // The old file is larger than the result and open to everyone, so the row shows that the
         // write test empties an existing file and also narrows its mode to 0600.
         WriteBytes(dir + "/f", 5000);
         fs::permissions(dir + "/f", fs::perms::all);
       },
       {"--testwriteio", "--filename", "f", "--blocksize", "64kb", "--filesize", "32kb"},
       0,
       {"INFO write(R mb/sec) filesize(32768) blocksize(65536) nwritten(0) filename(f)"},
       "f",
       {true, false, 0, kOwnerReadWrite}},
      {nullptr,
       {"--testwriteio", "--filesize", "200kb"},
       0,
       {"INFO write(R mb/sec) filesize(204800) blocksize(65536) nwritten(196608) "
        "filename(temp.bin)"},
       "temp.bin",
       {true, false, 196608, kOwnerReadWrite}},
      {nullptr,
       {"--testwriteio", "--filename", "nodir/f"},
       255,
       {"ERROR TestWriteIO, cannot open file nodir/f in writing mode"},
       "nodir",
       {false, false, 0, fs::perms::none}},
      {[](const std::string& dir) { fs::create_symlink("/dev/full", dir + "/full"); },
       {"--testwriteio", "--filename", "full"},
       255,
       {"ERROR TestWriteIO write(...) failed"},
       "full",
       {true, true, 0, fs::perms::all}},
      {[](const std::string& dir) { fs::create_symlink("/dev/null", dir + "/null"); },
       {"--testwriteio", "--filename", "null", "--blocksize", "16mb", "--filesize", "3gb"},
       0,
       {"INFO write(R mb/sec) filesize(3221225472) blocksize(16777216) nwritten(3221225472) "
        "filename(null)"},
       "null",
       {true, true, 0, fs::perms::all}},
      {[](const std::string& dir) { WriteBytes(dir + "/f", 2500 * 4096); },
       {"--testreadio", "--filename", "f", "--blocksize", "4kb"},
       0,
       {"INFO read(R mb/sec) blocksize(4096) nread(3 mb) filename(f)",
        "INFO read(R mb/sec) blocksize(4096) nread(7 mb) filename(f)",
        "INFO read(R mb/sec) blocksize(4096) nread(9 mb) filename(f)"},
       "f",
       {true, false, 2500 * 4096, fs::perms(0644)}},
      {[](const std::string& dir) { WriteBytes(dir + "/temp.bin", 0); },
       {"--testreadio"},
       0,
       {"INFO read(0 mb/sec) blocksize(65536) nread(0 mb) filename(temp.bin)"},
       "temp.bin",
       {true, false, 0, fs::perms(0644)}},
      {[](const std::string& dir) { WriteBytes(dir + "/temp.bin", 1000); },
       {"--testreadio"},
       0,
       {"INFO read(0 mb/sec) blocksize(65536) nread(0 mb) filename(temp.bin)"},
       "temp.bin",
       {true, false, 1000, fs::perms(0644)}},
      {nullptr,
       {"--testreadio", "--filename", "missing"},
       255,
       {"ERROR cannot open file missing in reading mode"},
       "missing",
       {false, false, 0, fs::perms::none}},
      {[](const std::string& dir) { fs::create_directory(dir + "/d"); },
       {"--testreadio", "--filename", "d"},
       255,
       {"INFO read(0 mb/sec) blocksize(65536) nread(0 mb) filename(d)",
        "ERROR TestReadIO read(...) of d failed: Is a directory"},
       "",
       {}},
  };
  // Inherited by the program as well; it makes the modes in the table independent of the umask the
  // tests were started with.
  umask(022);
  int n = 0;
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& arg : row.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    PelyxRun pelyx(FreshTestDir(n++));
    if (row.setup) row.setup(pelyx.dir);
    ProbeResult result = pelyx.run(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_TRUE(MainLinesAre(result.out, row.lines)) << result.out;
    // The row that reads a directory names no file and has no state to check.
    if (!row.file.empty()) {
      EXPECT_TRUE(StateOf(pelyx.dir + "/" + row.file) == row.state) << row.file;
    }
  }
}

TEST(DiskSpeedTests, RefuseSizesThatCannotEndBeforeTheFileIsTouched) {
  const std::string notASize = " is not a size: digits, then k, m or g, then b";
  const std::string outside = " is outside 1 byte to 2 GiB - 1";
  // The rows separate two refusals. "0", "0kb" and "2gb" are well-formed but out of range, 2gb
  // being 2^31 and so one byte over the limit; "inf", "big" and "-4kb" do not start with a digit
  // and are no sizes at all.
  struct Row {
    std::vector<std::string> args;
    std::string error;
  } rows[] = {
      {{"--testwriteio", "--blocksize", "0"}, "--blocksize 0" + outside},
      {{"--testwriteio", "--blocksize", "2gb"}, "--blocksize 2gb" + outside},
      {{"--testwriteio", "--blocksize", "inf"}, "--blocksize inf" + notASize},
      {{"--testwriteio", "--blocksize", "-4kb"}, "--blocksize -4kb" + notASize},
      {{"--testwriteio", "--filesize", "inf"}, "--filesize inf" + notASize},
      {{"--testwriteio", "--filesize", "big"}, "--filesize big" + notASize},
      {{"--testreadio", "--blocksize", "0kb"}, "--blocksize 0kb" + outside},
      {{"--testreadio", "--blocksize", "INF"}, "--blocksize INF" + notASize},
  };
  umask(022);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    PelyxRun pelyx(FreshTestDir(n++));
    // temp.bin is the name used when no --filename is given. Opening it for writing would empty
    // it, so its seven bytes show below that the size was refused before that.
    WriteBytes(pelyx.dir + "/temp.bin", 7);
    ProbeResult result = pelyx.run(row.args);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(TagLines(result.out, "MAIN"), std::vector<std::string>{"ERROR " + row.error});
    EXPECT_TRUE(StateOf(pelyx.dir + "/temp.bin") == (FileState{true, false, 7, fs::perms(0644)}));
    EXPECT_EQ(ReadWholeFile(pelyx.dir + "/temp.bin"), "xxxxxxx");
  }
}

TEST(DiskSpeedTests, WritesAPatternThatNoLayerCanCompress) {
  PelyxRun pelyx(FreshTestDir());
  // Two blocks are written so that the second can be compared with the first.
  ASSERT_EQ(pelyx.run({"--testwriteio", "--blocksize", "64kb", "--filesize", "128kb"}).status, 0);
  const std::string bytes = ReadWholeFile(pelyx.dir + "/temp.bin");
  // Has to hold before the halves are taken: substr throws when its start lies beyond the end.
  ASSERT_EQ(bytes.size(), 131072u);
  EXPECT_EQ(bytes.substr(0, 65536), bytes.substr(65536)) << "one buffer, filled once";
  std::set<std::string> words;
  // 65536 bytes are 8192 words of 8 bytes. A set drops duplicates, so a size of 8192 means that no
  // word occurs twice in the block.
  for (size_t at = 0; at < 65536; at += 8) words.insert(bytes.substr(at, 8));
  EXPECT_EQ(words.size(), 8192u);
}

// The keep-alive HTTP server in python on a free loopback port, for at most 120 seconds.
class KeepAliveServer {
 public:
  explicit KeepAliveServer(const std::string& dir) : dir(dir) {
    pid = StartProbe("/usr/bin/python3",
                     {PELYX_KEEPALIVE_SERVER, dir + "/port", dir + "/stats", "120"},
                     dir + "/python.out");
    // The server picks its port and writes it to this file, so the constructor waits for the file,
    // at most 1000 times 10 ms. If it does not appear in that time, the tests see a port that is
    // not above 0.
    for (int i = 0; i < 1000 && !fs::exists(dir + "/port"); i++) usleep(10000);
    port = atoi(ReadWholeFile(dir + "/port").c_str());
  }
  // Also runs when an ASSERT ends the test early, so python does not live on until its own time
  // limit.
  ~KeepAliveServer() {
    kill(pid, SIGTERM);
    WaitProbe(pid);
  }
  // GETs answered, connections open now and most open at once.
  void stats(int* gets, int* open, int* max) const {
    std::istringstream in(ReadWholeFile(dir + "/stats"));
    std::string word;
    *gets = *open = *max = 0;
    in >> word >> *gets >> word >> *open >> word >> *max;
  }

  std::string dir;
  pid_t pid;
  int port = 0;
};

// Matched against whole lines. The counters may have any value, but the limit of 48 connections is
// fixed here and has to change together with the program's.
const std::regex kStatisticsLine(
    "INFO msec\\( *[0-9]+\\) kbsec\\( *[0-9]+\\) request\\[o\\([0-9]+\\) f\\([0-9]+\\)\\] "
    "bytes\\[r\\([0-9]+\\) w\\([0-9]+\\)\\] open\\[s\\([0-9]+\\) p\\([0-9]+\\)\\] "
    "addJob\\([0-9]+\\) dispatch\\([0-9]+\\) socket\\[connected\\([0-9]+\\) max\\(48\\)\\]");

TEST(SocketSpeedTest, KeepsFortyEightConnectionsBusyAndReportsEverySecondUntilInterrupted) {
  PelyxRun pelyx(FreshTestDir());
  KeepAliveServer server(pelyx.dir);
  ASSERT_GT(server.port, 0);
  pelyx.start({"--testsocket", "--port", std::to_string(server.port)});
  int gets = 0, open = 0, max = 0;
  // Polls for up to 6000 times 10 ms, about a minute, and leaves as soon as more than 300 requests
  // have been answered.
  for (int i = 0; i < 6000 && gets <= 300; i++) {
    usleep(10000);
    server.stats(&gets, &open, &max);
  }
  EXPECT_GT(gets, 300);
  ASSERT_TRUE(pelyx.waitFor("SOCKPOOL"));
  // Read again after the wait, since the highest number of open connections may have grown since
  // the loop ended.
  server.stats(&gets, &open, &max);
  EXPECT_LE(max, 48);
  EXPECT_EQ(pelyx.interrupt(), kInterrupted);

  // Collected after the interrupt, so lines logged up to the end are checked too.
  std::vector<std::string> lines = TagLines(pelyx.out(), "SOCKPOOL");
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kStatisticsLine)) << line;
  EXPECT_EQ(TagLines(pelyx.out(), "MAIN"), std::vector<std::string>{});
}

TEST(SocketSpeedTest, GoesOnWithNothingListeningUntilInterrupted) {
  PelyxRun pelyx(FreshTestDir());
  // Nothing listens on the port, so connections are refused. The statistics still have to appear,
  // and the action has to keep running until the interrupt ends it.
  pelyx.start({"--testsocket", "--port", std::to_string(FreeLoopbackPort())});
  ASSERT_TRUE(pelyx.waitFor("SOCKPOOL"));
  EXPECT_EQ(pelyx.interrupt(), kInterrupted);
}

}  // namespace
