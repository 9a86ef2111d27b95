// Captures what the program writes to standard output and standard error while it lives, by putting
// memory streams in place of the C library's `stdout` and `stderr` (the GNU C library lets a program
// assign them). The test framework prints through `stdout` too: if the test has failed by the end of
// the capture, everything captured is printed, so its messages are not lost.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mivo_test {

class CaptureOutput {
  public:
    CaptureOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        out_.file = open_memstream(&out_.data, &out_.size);
        err_.file = open_memstream(&err_.data, &err_.size);
        if (out_.file == nullptr || err_.file == nullptr) std::abort();
        stdout = out_.file;
        stderr = err_.file;
    }
    ~CaptureOutput() {
        stdout = real_out_;
        stderr = real_err_;
        if (::testing::Test::HasFailure()) {
            std::fprintf(stdout, "-- captured standard output:\n%s\n-- captured standard error:\n%s\n",
                         out().c_str(), err().c_str());
        }
    }
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    std::string out() const { return out_.text(); }
    std::string err() const { return err_.text(); }

  private:
    struct Memory {
        FILE* file = nullptr;
        char* data = nullptr;
        std::size_t size = 0;
        ~Memory() {
            if (file != nullptr) std::fclose(file);
            std::free(data);
        }
        std::string text() const {
            std::fflush(file);
            return std::string(data, size);
        }
    };

    FILE* real_out_ = stdout;
    FILE* real_err_ = stderr;
    Memory out_;
    Memory err_;
};

}  // namespace mivo_test
