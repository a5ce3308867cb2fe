// The Win32 errors behind a failed creation of the temporary file: only "access denied" lets a table be
// written in place. The codes are Win32's numbers, so the rule is tried on every platform.
#include "tables/win32_errors.h"

#include <gtest/gtest.h>

namespace tables::platform {
namespace {

struct Win32Error {
    const char* name;
    unsigned long code;
    bool refuses_by_rights;
};

// The C runtime calls most of these EACCES; none but the first is a folder's rights.
const Win32Error kCreationErrors[] = {
    {"ERROR_ACCESS_DENIED", 5, true},        {"ERROR_SUCCESS (no Win32 error kept)", 0, false},
    {"ERROR_FILE_NOT_FOUND", 2, false},      {"ERROR_PATH_NOT_FOUND", 3, false},
    {"ERROR_TOO_MANY_OPEN_FILES", 4, false}, {"ERROR_WRITE_PROTECT", 19, false},
    {"ERROR_NOT_READY", 21, false},          {"ERROR_CRC", 23, false},
    {"ERROR_WRITE_FAULT", 29, false},        {"ERROR_GEN_FAILURE", 31, false},
    {"ERROR_SHARING_VIOLATION", 32, false},  {"ERROR_LOCK_VIOLATION", 33, false},
    {"ERROR_HANDLE_DISK_FULL", 39, false},   {"ERROR_NETWORK_ACCESS_DENIED", 65, false},
    {"ERROR_FILE_EXISTS", 80, false},        {"ERROR_CANNOT_MAKE", 82, false},
    {"ERROR_DRIVE_LOCKED", 108, false},      {"ERROR_DISK_FULL", 112, false},
    {"ERROR_ALREADY_EXISTS", 183, false},    {"ERROR_FILENAME_EXCED_RANGE", 206, false},
};

TEST(Win32CreationErrors, OnlyAccessDeniedIsAFoldersRefusalByItsRights) {
    for (const Win32Error& e : kCreationErrors) {
        EXPECT_EQ(win32_error_refuses_by_rights(e.code), e.refuses_by_rights)
            << e.name << " (" << e.code << ")";
    }
}

// The disk and sharing errors that the C runtime maps to EACCES as a block.
TEST(Win32CreationErrors, NoneOfTheErrorsOfADiskOrAShareFrom19To36IsARefusalByRights) {
    for (unsigned long code = 19; code <= 36; ++code) {
        EXPECT_FALSE(win32_error_refuses_by_rights(code)) << code;
    }
}

}  // namespace
}  // namespace tables::platform
