// Runs quorin in the test's own process as its main program would, with
// what it prints captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "tools/quorin/quorin.h"

struct QuorinRun {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

// REQUIRES: no other capture of standard error is running.
inline QuorinRun run_quorin(std::vector<std::string> words) {
  std::vector<char*> argv;
  static char name[] = "quorin";
  argv.push_back(name);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  console_script_begin();  // standard output goes to the script's capture
  testing::internal::CaptureStderr();
  const int status = quorin_main(static_cast<int>(argv.size() - 1), argv.data());
  std::string err = testing::internal::GetCapturedStderr();
  return {status, console_script_output(), err};
}
