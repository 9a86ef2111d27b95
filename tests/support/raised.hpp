// Catching the CLIError that a call raises, with its cause, for tests of the error texts.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "mivo_cli/utils.hpp"

namespace mivo_test {

struct Raised {
    std::string text;
    std::exception_ptr error;  // the CLIError itself, cause included
};

// The CLIError that `call` raises; a test failure when it raises none.
template <typename Call>
Raised raised_by(Call&& call) {
    try {
        call();
    } catch (const mivo_cli::CLIError& e) {
        return {e.what(), std::current_exception()};
    }
    ADD_FAILURE() << "no CLIError was raised";
    return {};
}

// Whether the error carries a cause of type T.
template <typename T>
bool caused_by(const Raised& raised) {
    if (!raised.error) return false;
    try {
        std::rethrow_exception(raised.error);
    } catch (const std::nested_exception& nested) {
        try {
            nested.rethrow_nested();
        } catch (const T&) {
            return true;
        } catch (...) {
        }
    } catch (...) {
    }
    return false;
}

}  // namespace mivo_test
