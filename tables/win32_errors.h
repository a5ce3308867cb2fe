// Which Win32 error behind a failed creation of a file means that its folder refuses it by its rights.
// Plain numbers, so that the rule is tried on every platform, not only where windows.h is.
#pragma once

namespace tables::platform {

/// Win32's ERROR_ACCESS_DENIED.
inline constexpr unsigned long kWin32AccessDenied = 5;

/// Whether the Win32 error that made the creation of a file fail says that its folder refuses a new
/// file by its rights: "access denied" alone. The C runtime calls many more errors EACCES, among them
/// a disk that is not ready or fails (ERROR_NOT_READY, ERROR_CRC, ERROR_WRITE_FAULT,
/// ERROR_GEN_FAILURE), a file shared or locked elsewhere and ERROR_CANNOT_MAKE, none of which may send
/// a save into writing the table in place.
constexpr bool win32_error_refuses_by_rights(unsigned long error) { return error == kWin32AccessDenied; }

}  // namespace tables::platform
