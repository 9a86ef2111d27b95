// Catching the errors that a call raises, with their causes, for tests of the error texts.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "mivo_cli/api/models.hpp"
#include "mivo_cli/json.hpp"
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

// The text that building Record from `data` fails with; a test failure when it builds.
template <typename Record>
std::string record_failure(const mivo_cli::Json& data) {
    try {
        Record::from_json(data);
    } catch (const mivo_cli::api::ValidationError& e) {
        return e.what();
    }
    ADD_FAILURE() << "the record was built";
    return {};
}

}  // namespace mivo_test
