/*
 * Tests the application object and its log in two ways. Formatting and the simple queries are
 * called directly, with standard output captured in this process. Start-up, fatal checks,
 * threading and tag filtering run in a separate probe program, because a failed check ends the
 * whole process. Each probe run yields an exit status, its standard output and a pelyx.log, and
 * the tests compare these with the lines the chosen mode should produce.
 */
#include "pelyxcpp/core/pelyx_application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pelyx_probe_support.h"
#include "pelyx_test_support.h"

using PelyxCpp::Application;

namespace {

// The parts of an error line "<time>     APPL ERROR file(F) line(N) M"; false for other lines.
bool ParseErrorLine(const std::string& line, std::string* file, int* number, std::string* message) {
  // The tag is padded to 8 characters, hence the four spaces before APPL. For "file(source.cpp)
  // line(42) message" the parts are source.cpp, 42 and message.
  const std::string head = "    APPL ERROR file(";
  std::string rest = LogLineText(line);
  if (rest.compare(0, head.size(), head) != 0) return false;
  size_t fileEnd = rest.find(") line(");
  if (fileEnd == std::string::npos) return false;
  // The 7 skips the characters of ") line(", so numberStart is at the first digit.
  size_t numberStart = fileEnd + 7, numberEnd = rest.find(") ", numberStart);
  if (numberEnd == std::string::npos) return false;
  std::string digits = rest.substr(numberStart, numberEnd - numberStart);
  // Checked before std::stoi, which throws on text without a number. The outputs are set only
  // after this last test, so a false result leaves them untouched.
  if (!AllDigits(digits)) return false;
  *file = rest.substr(head.size(), fileEnd - head.size());
  *number = std::stoi(digits);
  *message = rest.substr(numberEnd + 2);
  return true;
}

std::string LastLine(const std::string& text) {
  std::vector<std::string> lines = SplitLines(text);
  return lines.empty() ? std::string() : lines.back();
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: with a longer suffix the unsigned subtraction would wrap round
  // and compare would throw.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A byte-size text: a number with an optional unit, or "inf".
bool IsByteSizeText(const std::string& text) {
  if (text == "inf") return true;
  for (const char* unit : {"kb", "mb", "gb"}) {
    // Every unit is two letters long, so cutting two characters leaves the number: "512mb" becomes
    // "512".
    if (EndsWith(text, unit)) return AllDigits(text.substr(0, text.size() - 2));
  }
  return AllDigits(text);
}

// Tags are right-aligned to 8 characters and levels to 5, and longer ones are kept whole. The
// level "error" in any letter case adds the file and line, but only as a whole word: "ERRORS" does
// not.
TEST(ApplicationLog, LineFormat) {
  struct Row {
    const char* tag;
    const char* level;
    const char* expected;
  } rows[] = {
      {"NETWORK", "INFO", " NETWORK  INFO message"},
      {"APPL", "INFO", "    APPL  INFO message"},
      {"APPL", "Warning", "    APPL Warning message"},
      {"APPL", "ERROR", "    APPL ERROR file(source.cpp) line(42) message"},
      {"APPL", "Error", "    APPL Error file(source.cpp) line(42) message"},
      {"APPL", "error", "    APPL error file(source.cpp) line(42) message"},
      {"APPL", "ERRORS", "    APPL ERRORS message"},
      {"LONGERTAG", "LONGLEVEL", "LONGERTAG LONGLEVEL message"},
  };
  for (const Row& row : rows) {
    testing::internal::CaptureStdout();
    Application::Log_("source.cpp", 42, row.tag, row.level, "%s", "message");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(LogLineText(out), std::string(row.expected) + "\n") << row.tag << " " << row.level;
  }
}

TEST(ApplicationLog, MessageIsFormattedFromItsArguments) {
  testing::internal::CaptureStdout();
  // The percent signs inside the argument must come out unchanged, which shows that the finished
  // message is not used as a format again.
  Application::Log_("source.cpp", 1, "APPL", "INFO", "%d %s", 12, "100% %n %s");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(LogLineText(out), "    APPL  INFO 12 100% %n %s\n");

  // A long message must be logged in full, not cut at some buffer size.
  std::string longText(5000, 'x');
  testing::internal::CaptureStdout();
  Application::Log_("source.cpp", 1, "APPL", "INFO", "%s", longText.c_str());
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(LogLineText(out), "    APPL  INFO " + longText + "\n");
}

TEST(Application, DirectoryAndMemoryQuestions) {
  // Both paths are made canonical, so a symbolic link on the way to the executable does not
  // matter.
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(std::filesystem::canonical(Application::getDirectory(0).c_str()),
            self.parent_path());
  EXPECT_NE(Application::getDirectory(0).back(), '/');
  EXPECT_EQ(Application::getDirectory(1), "");
  EXPECT_EQ(Application::getDirectory(-1), "");
  for (int change : {0, 1, -1, INT32_MAX, INT32_MIN}) {
    EXPECT_FALSE(Application::willReceiveRamMemoryWarning(change, __FILE__, __LINE__));
    EXPECT_FALSE(Application::willReceiveGpuMemoryWarning(change, __FILE__, __LINE__));
  }
  EXPECT_EQ(Application::getFreeMemoryOnGpu(), -1);
  EXPECT_GT(Application::getFreeMemoryOnRam(), 0);
}

// The probe runs from a scratch folder of its own, where its pelyx.log goes. Whatever its mode,
// it writes nothing to standard error: not even the toolkit's assertions at exit.
class ApplicationProbe : public ::testing::Test {
 protected:
  ProbeResult run(const std::string& mode) {
    // Removes the previous log, so what a test reads afterwards comes from this run alone; a file
    // that does not exist is no error here.
    std::filesystem::remove(log());
    ProbeResult result = RunProbe(probe, {mode}, dir.file("stdout.txt"));
    EXPECT_EQ(result.err, "") << mode;
    return result;
  }
  std::string log() const { return dir.file("pelyx.log"); }

  // Must stay above probe, whose initialiser uses dir.path().
  ScratchDir dir;
  std::string probe = PlaceProbe(PELYX_APPLICATION_PROBE, dir.path());
};

TEST_F(ApplicationProbe, StartupLogsTheLibraryLineFirstThenFreeMemory) {
  // The local variable hides the method of the same name, so this-> is needed.
  ProbeResult run = this->run("startup");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadWholeFile(log()), run.out);

  std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "0.00 NPELYXIO  INFO PelyxInitialize()");
  size_t first = 0;
  while (first < lines.size() && lines[first].find(" APPL ") == std::string::npos) first++;
  // Also guarantees the line after the first APPL line, which is indexed below.
  ASSERT_LT(first + 1, lines.size()) << run.out;
  const std::string ram = "    APPL  INFO Free memory on RAM ";
  std::string rest = LogLineText(lines[first]);
  EXPECT_EQ(rest.substr(0, ram.size()), ram);
  EXPECT_TRUE(IsByteSizeText(rest.substr(ram.size()))) << rest;
  EXPECT_EQ(LogLineText(lines[first + 1]), "    APPL  INFO Free memory on GPU inf");

  std::vector<std::string> expected = {
      "    APPL  INFO Desktop area 0 0 0 0",
      "    APPL  INFO Current pelyxcpp file " + probe,
      "NPELYXIO  INFO PelyxShutdown()",
  };
  // These lines may appear anywhere in the output; their order is not checked.
  for (const std::string& text : expected) {
    bool found = false;
    for (const std::string& line : lines) found = found || LogLineText(line) == text;
    EXPECT_TRUE(found) << text;
  }
  EXPECT_EQ(run.out.find("Destroying application"), std::string::npos);
}

TEST_F(ApplicationProbe, FailedCheckLogsItsExpressionAndEndsWith255) {
  ProbeResult run = this->run("check");
  ASSERT_EQ(run.status, 255) << run.out;
  size_t announced = run.out.find("check at line ");
  ASSERT_NE(announced, std::string::npos) << run.out;
  // The probe announces the line of its check just before running it, so edits to the probe don't
  // break this test. "check at line " is 14 characters long, and std::stoi stops at the line's
  // end.
  int expectedLine = std::stoi(run.out.substr(announced + 14));

  std::string file, message;
  int line = 0;
  ASSERT_TRUE(ParseErrorLine(LastLine(run.out), &file, &line, &message)) << run.out;
  EXPECT_TRUE(EndsWith(file, "/pelyx_application_probe.cpp")) << file;
  EXPECT_EQ(line, expectedLine);
  // The expression contains a percent sign and must be logged as it stands, not read as a format.
  EXPECT_EQ(message, "value % 2 == 0");
  // The fatal line must have reached both outputs before the process ended, with nothing after it.
  EXPECT_EQ(LastLine(ReadWholeFile(log())), LastLine(run.out));
}

TEST_F(ApplicationProbe, SecondApplicationFailsItsCheck) {
  ProbeResult run = this->run("second");
  ASSERT_EQ(run.status, 255) << run.out;
  std::string file, message;
  int line = 0;
  ASSERT_TRUE(ParseErrorLine(LastLine(run.out), &file, &line, &message)) << run.out;
  EXPECT_TRUE(EndsWith(file, "/pelyx_application.cpp")) << file;
  // The message is the text of the condition that failed inside the application's own source.
  EXPECT_EQ(message, "!current");
}

TEST_F(ApplicationProbe, FailedCheckOnAWorkerThreadEndsTheProcessAt255) {
  ProbeResult run = this->run("worker-check");
  ASSERT_EQ(run.status, 255);
  // The probe's logging threads loop for ever, so only the failed check can end it. They may still
  // log around the error, so the whole text is searched for exactly one error line rather than
  // just its end.
  for (const std::string& text : {run.out, ReadWholeFile(log())}) {
    int errors = 0;
    for (const std::string& line : SplitLines(text)) {
      std::string file, message;
      int number = 0;
      if (ParseErrorLine(line, &file, &number, &message)) {
        errors++;
        EXPECT_EQ(message, "workers == 0");
      }
    }
    EXPECT_EQ(errors, 1);
  }
}

TEST_F(ApplicationProbe, ConcurrentLinesAreWrittenWholeAndOnce) {
  ProbeResult run = this->run("threads");
  ASSERT_EQ(run.status, 0);
  std::string logText = ReadWholeFile(log());
  // Only the sizes are compared here; each text is then checked on its own, so the two may order
  // their lines differently.
  EXPECT_EQ(logText.size(), run.out.size());
  std::set<std::string> expected;
  for (int t = 0; t < 8; t++) {
    for (int i = 0; i < 500; i++)
      expected.insert("   PROBE  INFO thread " + std::to_string(t) + " line " + std::to_string(i));
  }
  for (const std::string* text : {&run.out, &logText}) {
    std::map<std::string, int> seen;
    for (const std::string& line : SplitLines(*text)) {
      if (line.find("PROBE") != std::string::npos) seen[LogLineText(line)]++;
    }
    // 8 threads with 500 lines each make 4000 distinct texts. Equal counts, together with the
    // membership test below, mean that none is missing, and a line mixed with another would not be
    // in the set.
    EXPECT_EQ(seen.size(), expected.size());
    for (const auto& [line, times] : seen) {
      ASSERT_TRUE(expected.count(line)) << "broken line: " << line;
      ASSERT_EQ(times, 1) << line;
    }
  }
}

TEST_F(ApplicationProbe, MarkedTagSilencesUnmarkedOnesForGood) {
  ProbeResult run = this->run("filter");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(ReadWholeFile(log()), run.out);
  std::vector<std::string> lines = SplitLines(run.out);
  size_t mark = 0;
  while (mark < lines.size() && LogLineText(lines[mark]) != "      X!  INFO the mark") mark++;
  ASSERT_LT(mark, lines.size()) << run.out;
  bool before = false;
  for (size_t i = 0; i < mark; i++) before = before || LogLineText(lines[i]) == "    APPL  INFO before the mark";
  EXPECT_TRUE(before);
  // The second mark is the only line allowed after the first. The ERROR line, the library's line
  // and the usual shutdown line all carry unmarked tags and must be absent.
  ASSERT_EQ(lines.size(), mark + 2) << run.out;
  EXPECT_EQ(LogLineText(lines[mark + 1]), "      Y!  INFO a later mark");
}

}  // namespace
