// Built with ICU linked as in a release mivo: the common library with an empty data package. The Unicode
// cases of the display and prompt tests run in this program too; here, a call that needs ICU data must
// report that the data is missing, so that a future use of such a call fails loudly instead of quietly
// getting no data.
#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/ucnv.h>
#include <unicode/ures.h>
#include <unicode/utypes.h>

namespace {

void expect_data_missing(const char* call, UErrorCode status) {
    EXPECT_TRUE(status == U_MISSING_RESOURCE_ERROR || status == U_FILE_ACCESS_ERROR)
        << call << ": " << u_errorName(status);
}

// Each opening is closed at once (closing what did not open does nothing); only its status counts.
TEST(IcuDataStub, CallsThatNeedDataReportItMissing) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_close(ucnv_open("Shift_JIS", &status));
    expect_data_missing("a converter by name", status);

    status = U_ZERO_ERROR;
    ubrk_close(ubrk_open(UBRK_WORD, "en_US", nullptr, 0, &status));
    expect_data_missing("a word break iterator of a locale", status);

    status = U_ZERO_ERROR;
    ures_close(ures_open(nullptr, "de", &status));
    expect_data_missing("a resource bundle of a locale", status);
}

}  // namespace
