/*
 * Checks the data server from the outside: its answers byte for byte, its log, its exit status and
 * its behaviour under load. Most tests write a configuration and files into the directory of a
 * ServerProcess, start it, talk to its port over raw connections and end with stop(), whose 0 is
 * also the leak check's verdict in a sanitized build. Tests of settings and log lines build a
 * Server in this process instead and read its fields. The DataServerLimits tests run each load
 * through ExpectServedThrough, which probes the server meanwhile and then compares its threads,
 * descriptors and CPU use with an idle server.
 */
#include "pelyxcpp/database/pelyx_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pelyx_probe_support.h"
#include "pelyx_raw_client.h"
#include "pelyx_server_process.h"
#include "pelyxcpp/core/pelyx_stringtree.h"

using PelyxCpp::Server;
using PelyxCpp::SmartPtr;
using PelyxCpp::StringTree;

namespace fs = std::filesystem;

namespace {

// Taken from the path the compiler was given for this source, so the page and the load script are
// found beside it. A relative path there would tie the tests to the directory they are run from.
const std::string kSourceDir = fs::path(__FILE__).parent_path().string();
// The smallest useful header: the pattern has eight digits, four for each axis, so each axis has
// 2^4 = 16 samples, matching the box 0 to 15. No sample data goes with it, since the tests ask
// only for the header.
const std::string kIdx =
    "(version)\n6\n(box)\n0 15 0 15 0 0 0 0 0 0\n(fields)\nf 1*uint8\n(bits)\nP01010101\n"
    "(bitsperblock)\n4\n(blocksperfile)\n16\n(filename_template)\n./data/%02x.bin\n";

// The two requests in sequence pin the start of the count and its step; the 64 at once then check
// that concurrent workers do not hand out the same number.
TEST(DataServer, CountsSessionsFromOneAndNeverGivesANumberTwice) {
  ServerProcess server("<c port=\"PORT\" nthreads=\"8\"/>");
  ASSERT_TRUE(server.start());
  EXPECT_EQ(Exchange(server.port, kSessionRequest), SessionAnswer(1));
  EXPECT_EQ(Exchange(server.port, kSessionRequest), SessionAnswer(2));

  std::vector<std::string> answers(64);
  std::vector<std::thread> clients;
  // Each thread writes only its own element, and the vector keeps its size while they run, so no
  // lock is needed. The answers may be read only after the joins.
  for (std::string& answer : answers)
    clients.emplace_back([&] { answer = Exchange(server.port, kSessionRequest); });
  for (std::thread& client : clients) client.join();
  // Threads finish in any order, so the answers are compared as sets. With 64 answers expected to
  // be the numbers 3 to 66, a number given twice would shrink the set to 63 and leave another
  // number out.
  std::set<std::string> expected, got(answers.begin(), answers.end());
  for (int n = 3; n < 3 + 64; n++) expected.insert(SessionAnswer(n));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(server.stop(), 0);
}

// The whole expected header, compared byte for byte: the order of the fields counts as well as
// their values. For b.txt with the content "bee" the length field reads 3.
std::string DownloadHeader(const std::string& name, size_t size) {
  return "HTTP/1.0 200 OK\r\nContent-Disposition: attachment; filename=" + name +
         "\r\nContent-Length: " + std::to_string(size) +
         "\r\nContent-Transfer-Encoding: binary\r\nContent-Type: application/octet-stream\r\n\r\n";
}

TEST(DataServer, DownloadsOnlyRegularFilesOfTheDownloadFolderByBaseName) {
  ServerProcess server("<c port=\"PORT\" nthreads=\"4\"/>");
  // 64 MiB of noise from a fixed seed: every run sends the same bytes, and a piece lost, repeated
  // or out of place in the long answer changes the comparison.
  std::string notes(64 << 20, '\0');
  std::mt19937 random(5);
  for (char& c : notes) c = (char)random();
  WriteFile(server.dir + "/download/notes.txt", notes);
  WriteFile(server.dir + "/download/b.txt", "bee");
  // Same name as the file in the download folder but other content, so an answer that followed the
  // ".." out of the folder would be told apart from the right one.
  WriteFile(server.dir + "/notes.txt", "outside");
  fs::create_directories(server.dir + "/download/folder");
  // Opening a FIFO for reading normally blocks until a writer comes, and none comes here; a server
  // that opened it like a file would hang instead of answering.
  ASSERT_EQ(mkfifo((server.dir + "/download/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(server.start());

  // Only the base name counts, so "../notes.txt" gives the folder's own notes.txt. EXPECT_TRUE
  // over == keeps a failure from printing two strings of 64 MiB.
  EXPECT_TRUE(Get(server.port, "/download?filename=../notes.txt") ==
              DownloadHeader("notes.txt", notes.size()) + notes);
  // %5C is an escaped backslash, so the decoded name is a\b.txt. The backslash must count as a
  // separator too, which leaves b.txt.
  EXPECT_EQ(Get(server.port, "/download?filename=a%5Cb.txt"), DownloadHeader("b.txt", 3) + "bee");
  // Names that are absent, empty or only dots, names of things that exist but are no regular
  // files, a missing file and a name with a control character all get the same answer, so a client
  // cannot tell the cases apart.
  for (const char* refused :
       {"/download", "/download?filename=", "/download?filename=..", "/download?filename=.",
        "/download?filename=folder", "/download?filename=fifo", "/download?filename=missing",
        "/download?filename=b%01.txt"})
    EXPECT_EQ(Get(server.port, refused), kNotFound) << refused;

  // The same download once more through curl, a client that reads the header by itself: a
  // Content-Length that did not fit the body would show here as a failed or different file.
  std::string fetched = server.dir + "/fetched";
  std::string command = "curl -s --http1.0 -o " + fetched + " 'http://127.0.0.1:" +
                        std::to_string(server.port) + "/download?filename=notes.txt'";
  ASSERT_EQ(system(command.c_str()), 0);
  EXPECT_TRUE(ReadWholeFile(fetched) == notes);
  EXPECT_EQ(server.stop(), 0);
}

TEST(DataServer, ServesTheBrowserPageAndTheHeaderOfEachDataset) {
  // The third dataset is named like the download path on purpose. The page expected below for
  // /download, even with a filename after it, shows that a dataset takes precedence over the
  // download folder.
  ServerProcess server(
      "<c port=\"PORT\" nthreads=\"2\">\n"
      " <d name=\"one\" url=\"one.idx\"/>\n"
      " <d name=\"two\" url=\"two.idx\"/>\n"
      " <d name=\"download\" url=\"one.idx\"/>\n"
      "</c>\n");
  WriteFile(server.dir + "/one.idx", kIdx);
  std::string embedded = kIdx + "(datablocks)\n";
  // The explicit length 5 keeps the zero byte inside the string; without it the text would end at
  // "AB" and the file would hold nothing after the zero.
  WriteFile(server.dir + "/two.idx", embedded + std::string("AB\0CD", 5));
  ASSERT_TRUE(server.start());

  std::string page = ReadWholeFile(kSourceDir + "/data/pelyx_browser_page.html");
  // Makes sure the page on disk is the intended one before it becomes the expected answer.
  ASSERT_NE(page.find("CLSID:6E1F4A93-2C57-4D08-B3E9-5A7C0D42F816"), std::string::npos);
  std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                       "\r\nContent-Type: text/html\r\n\r\n" + page;
  for (const char* path : {"/one", "/two", "/download", "/download?filename=one.idx"})
    EXPECT_EQ(Get(server.port, path), answer) << path;

  // The answer for a dataset header: binary like a download, but without the Content-Disposition
  // field that DownloadHeader has.
  auto header = [](const std::string& text) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nContent-Transfer-Encoding: binary\r\nContent-Type: application/octet-stream\r\n\r\n" +
           text;
  };
  EXPECT_EQ(Get(server.port, "/one/readidx"), header(kIdx));
  // The header ends at the first zero byte: of the five bytes after "(datablocks)" the client gets
  // "AB" and never the zero or "CD".
  EXPECT_EQ(Get(server.port, "/two/readidx"), header(embedded + "AB"));
  // A dataset that is not configured gets no bytes at all, unlike a refused download, which gets
  // kNotFound.
  EXPECT_EQ(Get(server.port, "/three/readidx"), "");
  EXPECT_EQ(server.stop(), 0);
}

TEST(DataServer, PrintsItsConfigurationAndLogsEveryDataset) {
  // One good dataset, one whose header file is missing, and two that share a name. The bad one
  // must be reported without keeping the others from being served.
  const std::string config =
      "<conf port=\"PORT\" nthreads=\"2\" compression-generic=\"raw\">\n"
      "  <dataset name=\"one\" url=\"one.idx\"/>\n"
      "  <dataset name=\"bad\" url=\"missing.idx\"/>\n"
      "  <dataset name=\"twice\" url=\"one.idx\"/>\n"
      "  <dataset name=\"twice\" url=\"two.idx\"/>\n"
      "</conf>\n";
  ServerProcess server(config);
  WriteFile(server.dir + "/one.idx", kIdx);
  WriteFile(server.dir + "/two.idx", kIdx);
  ASSERT_TRUE(server.start());
  EXPECT_EQ(Get(server.port, "/bad"), "");
  EXPECT_EQ(Get(server.port, "/bad/readidx"), "");
  // Both files named "twice" hold kIdx, so the sizes agree whichever of the two is served; the
  // check does not fix which one wins.
  EXPECT_EQ(Get(server.port, "/twice/readidx").size(), Get(server.port, "/one/readidx").size());
  EXPECT_EQ(server.stop(), 0);  // 23 when something leaked

  std::string out = server.out();
  StringTree tree;
  // The server prints the tree it parsed, not the file's text, so the expected output is the same
  // file read and written again by StringTree. Indentation in the file therefore does not matter.
  ASSERT_TRUE(tree.read(ReadWholeFile(server.dir + "/web.config")));
  const std::string mark = "  SERVER  INFO \n";
  size_t at = out.find(mark);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(at + mark.size(), tree.write().size()), tree.write());

  std::string address = ":" + std::to_string(server.port) + "/";
  EXPECT_EQ(server.count("SERVER  INFO Parsing web configuration file web.config\n"), 1);
  EXPECT_EQ(server.count(address + "one -> one.idx)\n"), 1);
  EXPECT_EQ(server.count(address + "twice -> one.idx)\n"), 1);
  EXPECT_EQ(server.count(address + "twice -> two.idx)\n"), 1);
  EXPECT_EQ(server.count(") opening PelyxFile missing.idx\n"), 1);
  // Counted over the whole log, so an error line from one of the good datasets, the duplicate name
  // included, would make it three.
  EXPECT_EQ(server.count("SERVER ERROR file("), 2);
  EXPECT_EQ(server.count(") dataset \"bad\" is not served: its header " + server.dir +
                         "/missing.idx cannot be opened\n"),
            1);
  // One address line for "one" and two for "twice"; the dataset that is not served gets none.
  EXPECT_EQ(server.count("SERVER  INFO http://"), 3);
  EXPECT_EQ(server.count("SERVER  INFO " + kReady + "\n"), 1);
}

TEST(DataServer, EndsOnAMissingEmptyOrUnparsableConfiguration) {
  struct Row {
    const char* what;  // also the ERROR line's word for it
    const char* config;  // null: no file
    const char* expression;
  } rows[] = {
      {"missing", nullptr, "content!=\"\""},
      {"empty", "", "content!=\"\""},
      {"not XML", "<conf port=\"1\"", ") false\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Never started: it only provides the directory and the runner's path. RunProbe runs the
    // runner to its end instead, because here the process is expected to stop by itself.
    ServerProcess server(row.config ? row.config : "");
    // An empty configuration and an absent one are separate rows, so the file has to be removed
    // for the null row.
    if (!row.config) fs::remove(server.dir + "/web.config");
    ProbeResult result = RunProbe(server.runner, {}, server.dir + "/out.txt", {}, server.dir);
    EXPECT_EQ(result.status, 255);
    const std::string told = ") web configuration file " + server.dir + "/web.config is " +
                             row.what + "\n";
    const size_t line = result.out.find(told);
    EXPECT_NE(line, std::string::npos) << result.out;
    // Start of the line that holds the message. When no newline precedes it, rfind gives npos, and
    // adding 1 wraps to 0, the start of the output, so the first line works as well.
    const size_t start = result.out.rfind('\n', line) + 1;
    EXPECT_NE(result.out.substr(start, line - start).find(" SERVER ERROR file("),
              std::string::npos)
        << "a line of its own under SERVER";
    EXPECT_GT(result.out.find(row.expression), line) << result.out;
    // The failed check comes before the server reports itself ready, so nobody waiting for that
    // line takes a broken configuration for a running server.
    EXPECT_EQ(result.out.find(kReady), std::string::npos);
  }
}

// Built in this process; the pages are dropped so that the server can go.
SmartPtr<Server> BuildServer(const std::string& config) {
  // The file must exist before the constructor runs, which reads it. start() is not called: these
  // tests look at what the constructor has set up and logged.
  std::string path = FreshWorkDir(".config") + "/web.config";
  WriteFile(path, config);
  return SmartPtr<Server>(new Server(path));
}

// Takes the caller's pointer by reference in order to reset it. The pages go first, since after
// the reset they can no longer be reached through it.
void Release(SmartPtr<Server>& server) {
  server->socketServer->pages.clear();
  server = nullptr;
}

TEST(DataServer, TakesItsSettingsFromTheRootAttributes) {
  testing::internal::CaptureStdout();
  SmartPtr<Server> server = BuildServer("<conf/>");
  testing::internal::GetCapturedStdout();
  // Only the setting is compared, not the listening socket, so the test does not need port 10000
  // to be free on the machine.
  EXPECT_EQ(server->port, 10000);
  EXPECT_EQ(server->nthreads, 16);
  EXPECT_EQ(server->socketServer->threadPool->workers.size(), 16u);
  EXPECT_EQ(server->compressionUint8, "zip");
  EXPECT_EQ(server->compressionFloat32, "zip");
  EXPECT_EQ(server->compressionGeneric, "zip");
  Release(server);

  server = BuildServer(
      "<conf port=\"\" nthreads=\"3\" compression-uint8=\"png\" compression-float32=\"raw\" "
      "compression-generic=\"jpg\"/>");
  // An empty port attribute is not the same as an absent one: it means port 0, where the system
  // picks a free port, and not the default 10000. Hence the descriptor must be open here.
  EXPECT_EQ(server->port, 0);
  EXPECT_NE(server->socketServer->listenDescriptor, -1);
  EXPECT_EQ(server->socketServer->threadPool->workers.size(), 3u);
  EXPECT_EQ(server->compressionUint8, "png");
  EXPECT_EQ(server->compressionFloat32, "raw");
  EXPECT_EQ(server->compressionGeneric, "jpg");
  Release(server);
}

// Each row also asks for 0 workers, so both complaints are checked on one server. "12ab", "+80"
// and " 80" are values a lenient conversion such as atoi would accept; the 20-digit number shows
// that a value too large for an int ends at 2147483647 and does not wrap into the valid range.
TEST(DataServer, RefusesAPortOutsideTheRangeOrNotAllDigitsAndTakesOneWorkerAtLeast) {
  const struct {
    const char* port;
    const char* message;
  } rows[] = {
      {"70000", "port 70000 is outside 0 to 65535: nothing listens"},
      {"99999999999999999999", "port 2147483647 is outside 0 to 65535: nothing listens"},
      {"abc", "port \"abc\" is not a number: nothing listens"},
      {"12ab", "port \"12ab\" is not a number: nothing listens"},
      {"-1", "port \"-1\" is not a number: nothing listens"},
      {"+80", "port \"+80\" is not a number: nothing listens"},
      {" 80", "port \" 80\" is not a number: nothing listens"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.port);
    testing::internal::CaptureStdout();
    SmartPtr<Server> server =
        BuildServer("<conf port=\"" + std::string(row.port) + "\" nthreads=\"0\"/>");
    // Ends the capture before the checks, so their failure messages reach the real output.
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server->socketServer->listenDescriptor, -1);
    EXPECT_EQ(server->socketServer->threadPool->workers.size(), 1u);
    EXPECT_NE(log.find(std::string("SERVER ERROR file(")), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(") ") + row.message + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SERVER WARNING nthreads 0 is below 1: one worker"), std::string::npos)
        << log;
    // A bad port is no reason to stop: the ready line still comes, although nothing listens.
    EXPECT_NE(log.find(kReady), std::string::npos) << log;
    Release(server);
  }
}

TEST(DataServer, LogsTheAddressesOfItsDatasetsWithThePortBoundForPortZero) {
  const std::string dir = FreshDir();
  WriteFile(dir + "/one.idx", kIdx);
  testing::internal::CaptureStdout();
  SmartPtr<Server> server = BuildServer("<conf port=\"0\"><d name=\"one\" url=\"" + dir +
                                        "/one.idx\"/></conf>");
  std::string log = testing::internal::GetCapturedStdout();
  struct sockaddr_in address;
  // In and out: it must hold the size of the buffer before getsockname, which overwrites it with
  // the size of the address.
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(server->socketServer->listenDescriptor, (struct sockaddr*)&address,
                        &length),
            0);
  // The port comes in network byte order; without ntohs the text would not match the log on a
  // little-endian machine.
  const int bound = ntohs(address.sin_port);
  EXPECT_NE(bound, 0);
  EXPECT_NE(log.find(":" + std::to_string(bound) + "/one -> " + dir + "/one.idx)\n"),
            std::string::npos)
      << log;
  // ":0/" would be the configured port instead of the bound one. A port that merely ends in 0 does
  // not match, as the colon must stand right before the 0.
  EXPECT_EQ(log.find(":0/"), std::string::npos) << log;
  Release(server);
}

TEST(DataServer, AnswersNothingButAWholeGetOfAPage) {
  // The limit of one second bounds the wait for rows that leave the header unfinished while the
  // client keeps its side open, such as the bare empty line.
  ServerProcess server("<c port=\"PORT\" nthreads=\"2\"/>", {"--header-msec", "1000"});
  ASSERT_TRUE(server.start());
  struct Row {
    const char* what;
    std::string bytes;
    bool closeEarly;  // the client closes before its header is complete
  } rows[] = {
      {"zero bytes", "", true},
      {"trailing slash", "GET /createsession/ HTTP/1.0\r\n\r\n", false},
      {"lower-case method", "get /createsession HTTP/1.0\r\n\r\n", false},
      {"POST", "POST /createsession HTTP/1.0\r\n\r\n", false},
      {"unknown path", "GET /nothing HTTP/1.0\r\n\r\n", false},
      {"3000-byte header", "GET /createsession HTTP/1.0\r\nx: " + std::string(3000, 'x'), false},
      {"header abandoned halfway", "GET /createsession HT", true},
      {"bare empty line", "\r\n", false},
      {"empty header", "\r\n\r\n", false},
  };
  // Number of sessions given so far. The good request after each row must get exactly the next
  // number, which shows that the bad one neither used up a session nor harmed the server.
  int session = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int fd = ConnectLoopback(server.port);
    SendRaw(fd, row.bytes);
    // Shuts only the sending side: the server sees the end of the request, while this side can
    // still read whatever might be answered.
    if (row.closeEarly) shutdown(fd, SHUT_WR);
    bool closed = false;
    EXPECT_EQ(ReceiveAll(fd, &closed), "");
    EXPECT_TRUE(closed);
    close(fd);
    EXPECT_EQ(Exchange(server.port, kSessionRequest), SessionAnswer(++session));
  }
  // The client may have its answer before the server has logged the request, so the lines are
  // awaited before the process is stopped and its log counted.
  server.waitForCount(") /createsession \n", session);
  EXPECT_EQ(server.stop(), 0);
  // Nine rows, nine good requests and nine log lines: the rows themselves leave none.
  EXPECT_EQ(server.count("SOCSRV"), session);
  EXPECT_EQ(server.count(") /createsession \n"), session);
}

// Runs load while probing: a probe sent during the load is answered once a worker is free.
// Afterwards threads and descriptors are as before, and an idle second costs little CPU.
void ExpectServedThrough(ServerProcess& server, const std::function<void()>& load) {
  // The baseline is taken before the first connection of the load. load must close all it opens,
  // or the descriptors cannot come back to this number.
  int threads = server.threads(), descriptors = server.descriptors();
  std::string probe;
  std::thread prober([&] {
    // Gives the load a head start of 200 ms, so that the probe meets a busy server.
    usleep(200000);
    probe = Exchange(server.port, kSessionRequest);
  });
  load();
  // The join comes before probe is read, as the thread writes it.
  prober.join();
  EXPECT_NE(probe.find("session: "), std::string::npos) << probe;
  // The server may let go of its last connections a little after the load has returned, so it gets
  // up to 500 * 10 ms = 5 s to do so.
  for (int i = 0; i < 500 && server.descriptors() != descriptors; i++) usleep(10000);
  EXPECT_EQ(server.descriptors(), descriptors);
  EXPECT_EQ(server.threads(), threads);
  long before = server.cpuTicks();
  usleep(1000000);
  // A fifth of a second of CPU time at most: with 100 ticks per second, fewer than 20 over the
  // idle second.
  EXPECT_LT(server.cpuTicks() - before, sysconf(_SC_CLK_TCK) / 5);  // not a spinning loop
}

// Pairs of option and value, as the runner reads them. Sleeps of 3 s in the loads below outlast
// both limits.
const std::vector<std::string> kShortLimits = {"--header-msec", "1000", "--write-stall-msec",
                                               "1500"};
// Must equal nthreads in the configurations of the tests that use it; otherwise their loads no
// longer match the number of workers.
const int kWorkers = 2;

TEST(DataServerLimits, ClosesHeadersThatDoNotArriveInTime) {
  ServerProcess server("<c port=\"PORT\" nthreads=\"2\"/>", kShortLimits);
  ASSERT_TRUE(server.start());
  ExpectServedThrough(server, [&] {
    std::vector<int> halves;
    // Six unfinished headers against two workers: if each held a worker for good, the probe would
    // never be answered.
    for (int i = 0; i < kWorkers + 4; i++) {
      halves.push_back(ConnectLoopback(server.port));
      SendRaw(halves.back(), "GET /createsession HT");
    }
    // One byte per second: the connection is never silent for long, but its header would take many
    // times the one second allowed.
    int trickle = ConnectLoopback(server.port);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      for (size_t i = 0; i < kSessionRequest.size() && !stop; i++) {
        if (!SendRaw(trickle, kSessionRequest.substr(i, 1))) break;
        usleep(1000000);
      }
    });
    halves.push_back(trickle);
    for (int fd : halves) {
      bool closed = false;
      EXPECT_EQ(ReceiveAll(fd, &closed), "");
      EXPECT_TRUE(closed);
    }
    // The sender must be done before the descriptors are closed: a closed number can be reused,
    // and a late byte would go to another connection.
    stop = true;
    sender.join();
    for (int fd : halves) close(fd);
  });
  EXPECT_EQ(server.stop(), 0);
}

TEST(DataServerLimits, CutsOffDownloadsThatAreNeverRead) {
  ServerProcess server("<c port=\"PORT\" nthreads=\"2\"/>", kShortLimits);
  std::string big(64 << 20, 'b');
  WriteFile(server.dir + "/download/big.bin", big);
  ASSERT_TRUE(server.start());
  ExpectServedThrough(server, [&] {
    std::vector<int> stalled;
    for (int i = 0; i < kWorkers; i++) {
      // A small receive buffer keeps the client from taking in much of the file, so most of the 64
      // MiB has to wait on the server's side.
      int small = 4096;
      stalled.push_back(ConnectLoopback(server.port));
      setsockopt(stalled.back(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
      SendRaw(stalled.back(), "GET /download?filename=big.bin HTTP/1.0\r\n\r\n");
    }
    // Both workers are stuck until the cut; then the probe is answered.
    usleep(3000000);
    for (int fd : stalled) {
      // Reading starts only after the cut and finds what was buffered before it, which must be
      // less than the file.
      EXPECT_LT(ReceiveAll(fd).size(), big.size());
      close(fd);
    }
  });
  EXPECT_EQ(server.stop(), 0);
}

TEST(DataServerLimits, OutlastsTwoThousandIdleConnections) {
  struct rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  // 2000 sockets exceed a common soft limit of 1024. The limit is raised before the server starts,
  // because a child process inherits it. With a hard limit under 4096 it stays as it is.
  if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
    files.rlim_cur = 4096;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  ServerProcess server("<c port=\"PORT\" nthreads=\"2\"/>", kShortLimits);
  ASSERT_TRUE(server.start());
  ExpectServedThrough(server, [&] {
    std::vector<int> idle;
    for (int i = 0; i < 2000; i++) {
      // Non-blocking, so connect returns at once even when the server's queue is full and the loop
      // is not held up. Its result does not matter: a connection still pending is part of the
      // load.
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      struct sockaddr_in address;
      memset(&address, 0, sizeof(address));
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons((uint16_t)server.port);
      connect(fd, (struct sockaddr*)&address, sizeof(address));
      idle.push_back(fd);
    }
    usleep(3000000);
    for (int fd : idle) close(fd);
  });
  EXPECT_EQ(server.stop(), 0);
}

TEST(DataServerLimits, AnswersTwentyThousandRequestsFromSixtyFourClients) {
  ServerProcess server("<c port=\"PORT\" nthreads=\"16\"/>", kShortLimits);
  ASSERT_TRUE(server.start());
  ExpectServedThrough(server, [&] {
    std::string command = "python3 " + kSourceDir + "/pelyx_server_load.py " +
                          std::to_string(server.port) + " 64 20000 > " + server.dir + "/load.txt";
    // The script's output goes to a file, and is read and shown only when its status is not 0.
    EXPECT_EQ(system(command.c_str()), 0) << ReadWholeFile(server.dir + "/load.txt");
  });
  EXPECT_EQ(server.stop(), 0);
}

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// wait.
int64_t MsecSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The limit is generous for a loaded machine: answered at all, not after seconds of waiting.
const int64_t kAnsweredMsec = 3000;

// 200 connections trickle their headers, too slowly to finish them within the header limit:
// they take no worker, so plain requests meanwhile are answered at once.
TEST(DataServerLimits, TricklingHeadersTakeNoWorker) {
  // 2500 ms is less than the 3 s the sender needs for a whole header, so no trickling connection
  // can complete its request.
  ServerProcess server("<c port=\"PORT\" nthreads=\"2\"/>", {"--header-msec", "2500"});
  ASSERT_TRUE(server.start());
  ExpectServedThrough(server, [&] {
    std::vector<int> tricklers;
    for (int i = 0; i < 200; i++) tricklers.push_back(ConnectLoopback(server.port));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      // A byte every 100 ms: the header would be whole after 3 s.
      for (size_t at = 0; at < kSessionRequest.size() && !stop; at++) {
        // One byte to every connection in turn, so all 200 progress together. A failed send is
        // ignored, as the server may already have closed some of them.
        for (int fd : tricklers) SendRaw(fd, kSessionRequest.substr(at, 1));
        usleep(100000);
      }
    });
    for (int i = 0; i < 50; i++) {
      SCOPED_TRACE(i);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_NE(Exchange(server.port, kSessionRequest).find("session: "), std::string::npos);
      EXPECT_LT(MsecSince(start), kAnsweredMsec);
    }
    stop = true;
    sender.join();
    // The fifty requests may be over long before the limit. The headers then stay unfinished, and
    // it is still the header limit that ends each connection, without an answer.
    for (int fd : tricklers) {
      bool closed = false;
      EXPECT_EQ(ReceiveAll(fd, &closed), "");
      EXPECT_TRUE(closed);
      close(fd);
    }
  });
  EXPECT_EQ(server.stop(), 0);
}

// 100 clients fetch a 64 MiB download and never read it: their answers wait without a worker
// and without a copy of the file, until the write stall limit closes them.
TEST(DataServerLimits, DownloadsThatAreNeverReadHoldNoWorkerAndNoCopy) {
  ServerProcess server("<c port=\"PORT\" nthreads=\"8\"/>", kShortLimits);
  const std::string big(64 << 20, 'b');
  WriteFile(server.dir + "/download/big.bin", big);
  ASSERT_TRUE(server.start());
  const int64_t before = server.rssBytes();
  ExpectServedThrough(server, [&] {
    std::vector<int> stalled;
    // 100 stalled downloads against eight workers: with a worker held by each, the request timed
    // below would have to wait for the write stall limit.
    for (int i = 0; i < 100; i++) {
      int small = 4096;
      stalled.push_back(ConnectLoopback(server.port));
      setsockopt(stalled.back(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
      SendRaw(stalled.back(), "GET /download?filename=big.bin HTTP/1.0\r\n\r\n");
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(Exchange(server.port, kSessionRequest).find("session: "), std::string::npos);
    EXPECT_LT(MsecSince(start), kAnsweredMsec);
    usleep(500000);
    const int64_t bound = (int64_t)256 << 20;  // the stalled answers' memory by default
    // A copy per client would take 100 * 64 MiB = 6400 MiB. The growth allowed is 256 + 64 = 320
    // MiB, the last 64 being slack for everything else.
    EXPECT_LT(server.rssBytes() - before, bound + (64 << 20));
    // Past the write stall limit every one of them is closed.
    usleep(2500000);
    // 500 + 2500 ms have passed, twice the stall limit of 1500 ms, so each read gets only the
    // buffered start of the file and then the end of the connection.
    for (int fd : stalled) {
      bool closed = false;
      EXPECT_LT(ReceiveAll(fd, &closed).size(), big.size());
      EXPECT_TRUE(closed);
      close(fd);
    }
  });
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
