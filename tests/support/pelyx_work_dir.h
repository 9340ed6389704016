// Fresh directories of the running test: under the build tree's folder of the test program
// (PELYX_TEST_WORK_ROOT), or the system's temporary folder for a program built without it, never
// the working directory. A directory is removed when its test passes and kept, for a look, when
// it fails.
#ifndef PELYX_WORK_DIR_H
#define PELYX_WORK_DIR_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// Removes the directories made during a test once it has passed.
class WorkDirCleaner : public testing::EmptyTestEventListener {
 public:
  static void add(const std::string& dir) {
    static WorkDirCleaner* cleaner = [] {
      WorkDirCleaner* made = new WorkDirCleaner;  // owned by the listener list
      testing::UnitTest::GetInstance()->listeners().Append(made);
      return made;
    }();
    cleaner->dirs.push_back(dir);
  }

  void OnTestEnd(const testing::TestInfo& test) override {
    if (test.result()->Passed()) {
      std::error_code ignored;
      for (const std::string& dir : dirs) std::filesystem::remove_all(dir, ignored);
    }
    dirs.clear();
  }

 private:
  std::vector<std::string> dirs;
};

inline std::filesystem::path WorkRoot() {
#ifdef PELYX_TEST_WORK_ROOT
  return PELYX_TEST_WORK_ROOT;
#else
  return std::filesystem::temp_directory_path() / "pelyx-tests";
#endif
}

// An empty directory named after the running test and suffix.
inline std::string FreshWorkDir(const std::string& suffix = "") {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name() + suffix;
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string dir = (WorkRoot() / name).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  WorkDirCleaner::add(dir);
  return dir;
}

#endif
