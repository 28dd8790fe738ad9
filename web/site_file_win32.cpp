// The site's files on Windows: the path is checked one component at a time
// (no reparse point, no stream or device name), the file opened without
// following a reparse point, and its final path must still lie in the folder.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "base/wide_text_win32.h"
#include "web/site_file.h"

namespace zol {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// CON, NUL, COM1, LPT1, "aux.txt" ...: Windows opens the device whatever the
// folder, so the name is refused before any open.
bool isDeviceName(const std::wstring& component) {
  std::wstring base = upper(component.substr(0, component.find(L'.')));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT")) &&
         ((base[3] >= L'0' && base[3] <= L'9') || base[3] == L'\u00b9' || base[3] == L'\u00b2' ||
          base[3] == L'\u00b3');
}

// A name Windows would read as something else than a file of the folder: a
// stream ("a:b"), a drive, wildcards, control characters.
bool isPlainName(const std::wstring& component) {
  if (component == L"..") return false;
  for (const wchar_t c : component) {
    if (c < 0x20 || std::wstring_view(L":*?\"<>|").find(c) != std::wstring_view::npos) return false;
  }
  return !isDeviceName(component);
}

std::vector<std::wstring> componentsOf(const std::wstring& document) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= document.size()) {
    size_t end = document.find_first_of(L"/\\", start);
    if (end == std::wstring::npos) end = document.size();
    std::wstring part = document.substr(start, end - start);
    if (!part.empty() && part != L".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

std::wstring finalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return upper(path);
    }
    path.resize(length + 1);
  }
  return {};
}

}  // namespace

bool openSiteFile(const SiteFolder& folder_, std::string_view document, boost::beast::file& file,
                  uint64_t& size) {
  const std::filesystem::path& folder = folder_.path();
  const std::vector<std::wstring> parts = componentsOf(widen(document));
  if (parts.empty()) return false;
  std::wstring path = folder.wstring();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!isPlainName(parts[i])) return false;
    path += L'\\';
    path += parts[i];
    if (i + 1 == parts.size()) break;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return false;
    }
  }
  // Others may still read, replace or delete the file while it is sent.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  Handle opened(::CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!opened.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(opened.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      ::GetFileType(opened.get()) != FILE_TYPE_DISK) {
    return false;
  }
  // A component swapped for a junction after its check above: what was opened
  // is not in the folder any more.
  Handle folderHandle(::CreateFileW(folder.wstring().c_str(), 0, kShare, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folderHandle.valid()) return false;
  const std::wstring inside = finalPath(folderHandle.get());
  const std::wstring where = finalPath(opened.get());
  if (inside.empty() || where.size() <= inside.size() + 1 || !where.starts_with(inside) ||
      where[inside.size()] != L'\\') {
    return false;
  }
  size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  file.native_handle(opened.release());
  return true;
}

// Kept files need a stat by name beneath the held folder: here every request
// opens its file.
bool keptSiteFile(const SiteFolder&, std::string_view, std::string&) {
  return false;
}

void keepSiteFile(const SiteFolder&, std::string_view, const boost::beast::file&,
                  const std::string&) {}

}  // namespace zol
