// The program's entry point: its dispatch of the first argument, the probe, the self-test and
// the data server actions, each run as a process in a fresh directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyx_program_support.h"
#include "pelyx_raw_client.h"

namespace fs = std::filesystem;

namespace {

// 128 plus the signal number is the shell's convention for a process ended by a signal: SIGINT is
// 2, so interrupt() has to give 130. A server or self-test that ended by itself with another
// status fails the comparison.
const int kInterrupted = 128 + SIGINT;

// Compared whole with standard error, so a changed word, space or final newline in the program's
// usage text has to be made here too.
const std::string kUsage =
    "usage: pelyx [--viewer [DEMO]] | --clientserver [DEMO] | --server | "
    "--selftest [--max-seconds N] | --convert FILE.xml | "
    "--convert OPERATION [ARGUMENT] [OPTION VALUE]... | --ctesttest [--fail BOOL] | "
    "--testwriteio [--filename F] [--blocksize SIZE] [--filesize SIZE] | "
    "--testreadio [--filename F] [--blocksize SIZE] | --testsocket [--host H] [--port P]\n";

// An unknown action logs nothing after the start-up lines and names the actions on standard
// error. (The viewer's actions are pelyx_viewer_action_test.cpp's.)
TEST(PelyxMain, RunsTheProbeAndRefusesEveryOtherActionWithTheUsageLine) {
  // The table fixes how --fail is read: "true" in either case and "1" fail the probe, while "yes",
  // "no" and a --fail without a value do not. Given twice, the first value counts, so true
  // followed by false still ends with 1.
  struct Row {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> ctest;  // its "CTEST" lines, as "LEVEL message"
  } rows[] = {
      {{"--ctesttest"}, 0, {"INFO --ctesttest passed"}},
      {{"--ctesttest", "--fail", "true"}, 1, {"INFO --ctesttest failed"}},
      {{"--ctesttest", "--fail", "TRUE"}, 1, {"INFO --ctesttest failed"}},
      {{"--ctesttest", "--fail", "1"}, 1, {"INFO --ctesttest failed"}},
      {{"--ctesttest", "--fail", "0"}, 0, {"INFO --ctesttest passed"}},
      {{"--ctesttest", "--fail", "no"}, 0, {"INFO --ctesttest passed"}},
      {{"--ctesttest", "--fail", "yes"}, 0, {"INFO --ctesttest passed"}},
      {{"--ctesttest", "--fail", "false"}, 0, {"INFO --ctesttest passed"}},
      {{"--ctesttest", "--fail", "true", "--fail", "false"}, 1, {"INFO --ctesttest failed"}},
      {{"--ctesttest", "--fail"}, 0, {"INFO --ctesttest passed"}},
      {{"--Viewer"}, 255, {}},
      {{"help"}, 255, {}},
      {{"--bogus"}, 255, {}},
      {{"--help"}, 255, {}},
      {{"-psn"}, 255, {}},
  };
  // Numbers the directories, so that no row finds files left by an earlier one.
  int n = 0;
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& arg : row.args) shown += "'" + arg + "' ";
    SCOPED_TRACE(shown);
    PelyxRun pelyx(FreshTestDir(n++));
    ProbeResult result = pelyx.run(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(TagLines(result.out, "CTEST"), row.ctest);
    // TagLines picks out one tag, so a stray line under another tag would slip past the check
    // above. Comparing the count of lines after start-up catches it; for a refused action that
    // count is 0.
    EXPECT_EQ(LinesAfterStartUp(result.out).size(), row.ctest.size()) << result.out;
    // In this table 255 belongs to the refused actions. A probe that fails on request ends with 1
    // and still leaves standard error empty.
    EXPECT_EQ(result.err, row.status == 255 ? kUsage : "");
  }
}

TEST(PelyxMain, SelfTestRunsForThreeHundredSecondsByDefaultUntilInterrupted) {
  // The second command names the option but gives no value, which has to lead to the same 300
  // seconds as leaving it out.
  const std::vector<std::string> commands[] = {{"--selftest"}, {"--selftest", "--max-seconds"}};
  int n = 0;
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args.size());
    PelyxRun pelyx(FreshTestDir(n++));
    CopyResources(pelyx.dir);
    pelyx.start(args);
    // The limit is read from the log line, and the run is then interrupted, so the test need not
    // last the 300 seconds.
    EXPECT_TRUE(pelyx.waitFor("Running self test procedure (max_seconds 300)...")) << pelyx.out();
    EXPECT_EQ(pelyx.interrupt(), kInterrupted);
  }
}

TEST(PelyxMain, SelfTestEndsAtItsFirstFailedCheckAndRefusesSecondsThatAreNoNumber) {
  const std::string dir = FreshTestDir();
  // A folder cannot be made where a plain file has the same name, which makes the self-test's
  // first step fail. The stream is a temporary: it is flushed and closed at the end of this
  // statement, before the program starts.
  std::ofstream(dir + "/temp") << "a plain file where the self-test makes its folder";
  PelyxRun pelyx(dir);
  ProbeResult failed = pelyx.run({"--selftest", "--max-seconds", "1"});
  EXPECT_EQ(failed.status, 255);
  EXPECT_NE(failed.out.find("Error: cannot create PelyxFile"), std::string::npos) << failed.out;

  ProbeResult refused = pelyx.run({"--selftest", "--max-seconds", "ten"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(TagLines(refused.out, "MAIN"),
            std::vector<std::string>{"ERROR --max-seconds ten is not a number of seconds"});
  // No SELFTEST line at all shows that the bad number was refused before the self-test logged
  // anything.
  EXPECT_EQ(TagLines(refused.out, "SELFTEST"), std::vector<std::string>{});
}

struct CurlAnswer {
  int status;  // curl's exit status: 0, or 52 when the connection closed without an answer
  std::string header;
  std::string body;
};

// Fetches url with curl and keeps header and body in separate files, so that the body can be
// compared byte for byte. The file names are fixed, so calls that share dir have to follow one
// another.
CurlAnswer Curl(const std::string& dir, const std::string& url) {
  // Without removing the files of the call before, a request that gets no answer could show the
  // previous answer as its own.
  fs::remove(dir + "/curl.header");
  fs::remove(dir + "/curl.body");
  ProbeResult result = RunProbe("/usr/bin/curl",
                                {"-s", "-D", dir + "/curl.header", "-o", dir + "/curl.body", url},
                                dir + "/curl.out");
  return {result.status, ReadWholeFile(dir + "/curl.header"), ReadWholeFile(dir + "/curl.body")};
}

// The value of the answer header name in header ("" when absent).
std::string HeaderValue(const std::string& header, const std::string& name) {
  for (const std::string& line : SplitLines(header)) {
    // The two extra characters are the colon and the space, so a longer header name that merely
    // begins with name does not match. For "Content-Length: 120" the name has 14 characters, 16
    // are compared and the value starts at position 16. The comparison heeds case.
    if (line.compare(0, name.size() + 2, name + ": ") == 0) {
      std::string value = line.substr(name.size() + 2);
      // Header lines end in CR LF, and a CR left after splitting would make the value differ from
      // the expected text.
      if (!value.empty() && value.back() == '\r') value.pop_back();
      return value;
    }
  }
  return "";
}

// Whether a listening socket can be had on every local address at port.
bool PortIsFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  // Lets bind succeed on Linux while connections of the ended server linger in TIME_WAIT. A socket
  // that still listens on the port makes it fail all the same, and that is the case to detect.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons((uint16_t)port);
  // bind alone is not enough: with SO_REUSEADDR Linux lets two sockets bind one port as long as
  // neither listens, so listen has to succeed too. If socket failed, fd is -1, bind fails and the
  // port counts as not free.
  bool free = bind(fd, (struct sockaddr*)&address, sizeof(address)) == 0 && listen(fd, 1) == 0;
  close(fd);
  return free;
}

// Requests wait for this log line, since a connection made earlier could be refused.
const std::string kReady = "PelyxCpp Server started. Ready to accept connection!";

// Configures one dataset whose file the test writes and one whose file it leaves out, to show that
// a dataset that fails to open does not keep the server from serving the other.
std::string WebConfig(int port) {
  return "<server port=\"" + std::to_string(port) +
         "\"><dataset name=\"cube\" url=\"cube.idx\"/><dataset name=\"lost\" "
         "url=\"missing.idx\"/></server>";
}

TEST(PelyxMain, ServesTheDatasetsOfWebConfigUntilInterrupted) {
  const std::string dir = FreshTestDir();
  const int port = FreeLoopbackPort();
  std::ofstream(dir + "/web.config") << WebConfig(port);

  // A 16 x 16 x 16 uint8 cube in blocks of 2^9 samples, written through the disk store.
  std::ofstream(dir + "/cube.idx")
      << "(version)\n6\n(box)\n0 15 0 15 0 15\n(fields)\nb 1*uint8 + f 1*float32 bitfield\n"
         "(bits)\nP012012012012\n(bitsperblock)\n9\n(blocksperfile)\n4\n"
         "(filename_template)\n./cube.data/%04x.bin\n";
  // The 4096 samples of the cube make 8 blocks of 512. The file is opened here in the test's own
  // process, which later reads the same blocks as the server and compares.
  PelyxFile* file = PelyxOpen((dir + "/cube.idx").c_str());
  ASSERT_TRUE(file);
  PelyxAccess* access = PelyxCreateAccess(file);
  // The blocks have to be written before the server starts, and the access stays open to read the
  // expected bytes further down.
  ASSERT_EQ(WriteFunctions(file, access), PELYX_QUERY_FINISHED);

  PelyxRun pelyx(dir);
  pelyx.start({"--server"});
  ASSERT_TRUE(pelyx.waitFor(kReady)) << pelyx.out();
  // The missing dataset is logged as an error, yet the ready line was reached: the failure is
  // reported and the start goes on.
  const std::vector<std::string> server = TagLines(pelyx.out(), "SERVER");
  EXPECT_NE(std::find(server.begin(), server.end(), "ERROR opening PelyxFile missing.idx"),
            server.end());

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string idx = ReadWholeFile(dir + "/cube.idx");
  CurlAnswer header = Curl(dir, base + "/cube/readidx");
  EXPECT_EQ(header.status, 0);
  EXPECT_EQ(header.body, idx);
  EXPECT_EQ(HeaderValue(header.header, "Content-Length"), std::to_string(idx.size()));

  // The first block of the float field, with its validity bits, as the disk store reads it.
  const int samples = 1 << 9;
  PelyxField* field = PelyxGetFieldByName(file, "f");
  // Room for 512 floats and one validity bit for each: 2048 + 64 = 2112 bytes, the size the raw
  // answer has to have.
  std::vector<unsigned char> expected(samples * 4 + samples / 8);
  // Both parts of the range point into expected, the samples first and the bits right behind them.
  // One read thus fills the vector in the order in which the server sends the two.
  PelyxData range = PelyxCreateData(field, samples * 4, expected.data(), samples / 8,
                                    expected.data() + samples * 4, (float)file->time_from);
  range.from = 0;
  // The end is exclusive: 0 to 512 is one block of 2^9 samples, and the request below names the
  // same two numbers.
  range.to = samples;
  ASSERT_EQ(access->read(access, 'r', range), PELYX_ACCESS_OK);
  CurlAnswer block = Curl(dir, base + "/cube/hzdata?field=f&time=0&from=0&to=" +
                                   std::to_string(samples) + "&compression=raw");
  EXPECT_EQ(block.status, 0);
  EXPECT_EQ(HeaderValue(block.header, "pelyx-compression"), "raw");
  EXPECT_EQ(block.body.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two thousand binary bytes; the
  // line above already reports a wrong size with its numbers.
  EXPECT_TRUE(block.body == std::string(expected.begin(), expected.end()));

  for (const char* path : {"/lost", "/lost/readidx", "/lost/hzdata?field=f&from=0&to=512"}) {
    CurlAnswer none = Curl(dir, base + path);
    EXPECT_EQ(none.status, 52) << path << ": no page, no answer";
    // Relies on Curl having removed the header file of the request before, which did get an
    // answer.
    EXPECT_EQ(none.header, "") << path;
  }

  EXPECT_EQ(pelyx.interrupt(), kInterrupted);
  // Asked after interrupt() has returned the exit status, when the server's listening socket has
  // to be gone.
  EXPECT_TRUE(PortIsFree(port));
  // The access was created from file, so it is destroyed first.
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

// With DISPLAY unset the toolkit would fall back to display :0. An Xvfb of this test's own there
// must see no client of the server, which then outlives it.
TEST(PelyxMain, WithoutADisplayTheServerOpensNoneEvenWhenDisplayZeroExists) {
  // A socket or a lock file means that display :0 belongs to someone else, whose windows would
  // spoil the count and whose server must not be stopped.
  if (fs::exists("/tmp/.X11-unix/X0") || fs::exists("/tmp/.X0-lock"))
    GTEST_SKIP() << "display :0 is taken";
  const std::string dir = FreshTestDir();
  // A failed ASSERT returns from the test at once, and the destructor then still ends Xvfb.
  struct Display {
    pid_t pid;
    ~Display() { stop(); }
    void stop() {
      // The guard matters twice: after a failed start, and on the destructor's call after an
      // explicit stop. kill with a pid of -1 would signal every process the user may signal.
      if (pid > 0) kill(pid, SIGTERM);
      if (pid > 0) WaitProbe(pid);
      pid = -1;
    }
  } xvfb{StartProbe("/usr/bin/Xvfb", {":0", "-nolisten", "tcp"}, dir + "/xvfb.txt")};
  ASSERT_GT(xvfb.pid, 0);
  // Runs xwininfo anew at each call, so the result shows the root window's children at that
  // moment.
  auto rootChildren = [&] {
    return RunProbe("/usr/bin/xwininfo", {"-display", ":0", "-root", "-children"},
                    dir + "/xwininfo.txt")
        .out;
  };
  std::string before;
  // Xvfb needs a moment before it accepts clients, so the query is repeated up to 500 times with
  // 10 ms between, at least 5 seconds in total.
  for (int i = 0; i < 500 && before.find("children") == std::string::npos; i++) {
    usleep(10000);
    before = rootChildren();
  }
  // The starting state has to be known: the same words are looked for again once the server is
  // ready, and then show that it added no window.
  ASSERT_NE(before.find("0 children."), std::string::npos) << before;

  const int port = FreeLoopbackPort();
  std::ofstream(dir + "/web.config") << "<server port=\"" << port << "\"/>";
  PelyxRun pelyx(dir);
  pelyx.start({"--server"});
  ASSERT_TRUE(pelyx.waitFor(kReady)) << pelyx.out();
  EXPECT_NE(rootChildren().find("0 children."), std::string::npos);
  EXPECT_NE(pelyx.out().find("APPL  INFO Desktop area 0 0 0 0\n"), std::string::npos);

  xvfb.stop();
  // Xlib by default ends a process whose display connection breaks. The pause gives that time to
  // happen, so the request below would find no server if it had been a client of the display.
  usleep(200000);
  EXPECT_EQ(Exchange(port, "GET /createsession HTTP/1.0\r\n\r\n"),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nsession: 1\r\n\r\n");
  EXPECT_EQ(pelyx.interrupt(), kInterrupted);
}

TEST(PelyxMain, ServerEndsWithoutAConfigurationOrAPortToListenOn) {
  PelyxRun unconfigured(FreshTestDir(0));
  ProbeResult missing = unconfigured.run({"--server"});
  EXPECT_EQ(missing.status, 255);
  // No web.config was written, so the log has to show the failed check that the configuration's
  // content is not empty.
  EXPECT_NE(missing.out.find("content!=\"\""), std::string::npos) << missing.out;

  const std::string dir = FreshTestDir(1);
  int port;
  // The test itself holds the port while the server runs and closes it only afterwards; closed
  // earlier, the port would be free and the server would start and not return.
  const int taken = ListenLoopback(&port);
  std::ofstream(dir + "/web.config") << "<server port=\"" << port << "\"/>";
  PelyxRun pelyx(dir);
  ProbeResult refused = pelyx.run({"--server"});
  close(taken);
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(TagLines(refused.out, "MAIN"),
            std::vector<std::string>{"ERROR nothing listens on port " + std::to_string(port) +
                                     ": the server does not start"});

  // A port that is not a number is refused like one outside the range, not served at random.
  const std::string lettered = FreshTestDir(2);
  std::ofstream(lettered + "/web.config") << "<server port=\"abc\"/>";
  PelyxRun named(lettered);
  ProbeResult notANumber = named.run({"--server"});
  EXPECT_EQ(notANumber.status, 255);
  const std::vector<std::string> server = TagLines(notANumber.out, "SERVER");
  // Looks for one line instead of comparing the list, so other SERVER lines may stand beside it.
  EXPECT_NE(std::find(server.begin(), server.end(),
                      "ERROR port \"abc\" is not a number: nothing listens"),
            server.end())
      << notANumber.out;
}

}  // namespace
