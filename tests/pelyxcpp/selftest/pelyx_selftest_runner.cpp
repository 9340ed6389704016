// Runs the self-test of the dataset library in the working directory: pelyx_selftest_runner
// [seconds]. It returns once more than the given seconds have passed at the start of a cycle
// (0 or less, or none given: never); a failed check ends it with status 255.
#include <stdlib.h>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/selftest/pelyx_selftest.h"

int main(int argc, const char** argv) {
  PelyxCpp::Application application(false);
  PelyxCpp::SelfTestRun(argc > 1 ? atoi(argv[1]) : 0);
  return 0;
}
