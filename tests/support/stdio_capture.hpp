// Captures what the program writes to standard output and standard error while it lives, by putting
// memory streams in place of the C library's `stdout` and `stderr` (the GNU C library lets a program
// assign them). Free of the test framework, so the fuzz targets use it too.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mivo_test {

class StdioCapture {
  public:
    StdioCapture() {
        std::fflush(stdout);
        std::fflush(stderr);
        out_.file = open_memstream(&out_.data, &out_.size);
        err_.file = open_memstream(&err_.data, &err_.size);
        if (out_.file == nullptr || err_.file == nullptr) std::abort();
        stdout = out_.file;
        stderr = err_.file;
    }
    ~StdioCapture() {
        stdout = real_out_;
        stderr = real_err_;
    }
    StdioCapture(const StdioCapture&) = delete;
    StdioCapture& operator=(const StdioCapture&) = delete;

    std::string out() const { return out_.text(); }
    std::string err() const { return err_.text(); }

  protected:
    // The standard output that was in place before the capture.
    FILE* real_out() const { return real_out_; }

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
