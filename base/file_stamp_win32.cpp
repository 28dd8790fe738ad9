/*
 * Windows form of fileStamp: opens the file or directory only to read its handle information, then
 * puts the volume serial, file index, size and last write time into the FileStamp fields.
 */
#include <windows.h>

#include "base/file_stamp.h"

namespace zol {

FileStamp fileStamp(const std::filesystem::path& file) {
  FileStamp stamp;
  // No access asked for: the stamp is read even while another program writes the file.
  const HANDLE handle =
      ::CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return stamp;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!ok) return stamp;
  stamp.exists = true;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // 100 ns ticks.
  const uint64_t ticks = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                         info.ftLastWriteTime.dwLowDateTime;
  // Split into whole seconds (10,000,000 ticks each) and the rest as nanoseconds: 25,000,003 ticks
  // give 2 s and 500,000,300 ns.
  stamp.modifiedSeconds = static_cast<int64_t>(ticks / 10000000);
  stamp.modifiedNanoseconds = static_cast<int64_t>(ticks % 10000000) * 100;
  return stamp;
}

}  // namespace zol
