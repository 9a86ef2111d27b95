// Captures standard output and standard error in a test. The test framework prints its messages
// through `stdout` too: if the test has failed by the end of the capture, everything captured is
// printed, so those messages are not lost.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "support/stdio_capture.hpp"

namespace mivo_test {

class CaptureOutput : public StdioCapture {
  public:
    CaptureOutput() = default;
    ~CaptureOutput() {
        if (::testing::Test::HasFailure()) {
            std::fprintf(real_out(), "-- captured standard output:\n%s\n-- captured standard error:\n%s\n",
                         out().c_str(), err().c_str());
        }
    }
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;
};

}  // namespace mivo_test
