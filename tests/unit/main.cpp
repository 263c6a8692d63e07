#include <gtest/gtest.h>

#include "platform/worker_processes.h"

// As in the program: where a worker is a fresh start of this test program, it
// becomes the worker here, before the tests see their arguments.
int main(int argc, char** argv) {
  quavelin::platform::run_if_worker();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
