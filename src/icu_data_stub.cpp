// An empty ICU data package, linked in place of the installed one (over 30 MB) wherever ICU is linked
// statically. mivo needs only what the ICU common library carries compiled in: character properties and
// the full case mappings. A lookup of anything else finds nothing here, and ICU answers it with an error
// (U_MISSING_RESOURCE_ERROR or U_FILE_ACCESS_ERROR) instead of data.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>

namespace {

// The common data header ICU checks before it reads a package, then an empty table of contents.
struct alignas(16) EmptyDataPackage {
    std::uint16_t header_size;
    std::uint8_t magic1;
    std::uint8_t magic2;
    UDataInfo info;
    std::uint8_t padding[8];  // the contents start at header_size
    std::uint32_t count;
    std::uint32_t unused_entry[2];  // a name offset and a data offset, never read while count is 0
};

static_assert(offsetof(EmptyDataPackage, count) == 32);

}  // namespace

// Under the name the installed ICU's common library looks for.
extern "C" U_EXPORT const EmptyDataPackage U_ICUDATA_ENTRY_POINT = {
    32,
    0xda,
    0x27,
    {
        sizeof(UDataInfo),
        0,
        U_IS_BIG_ENDIAN,
        U_CHARSET_FAMILY,
        sizeof(UChar),
        0,
        {'T', 'o', 'C', 'P'},  // a package with a table of offsets
        {1, 0, 0, 0},
        {0, 0, 0, 0},
    },
    {},
    0,
    {},
};
