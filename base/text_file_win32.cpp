// Reading and atomically replacing small text files with the Windows file API.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "base/text_file.h"
#include "base/wide_text_win32.h"

namespace zol {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  bool close() {
    if (!valid()) return true;
    const bool ok = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE handle_;
};

std::wstring temporaryName(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring suffix = L".tmp-";
  for (int i = 0; i < 8; ++i)
    suffix += kLetters[random() % (sizeof kLetters / sizeof(wchar_t) - 1)];
  return target.wstring() + suffix;
}

bool writeAll(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    if (!::WriteFile(file, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

// A security descriptor whose access list, not inherited from the folder,
// lets only the program's own user in: the Windows form of mode 0600.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool haveUser =
        size > 0 && ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    ::CloseHandle(token);
    if (!haveUser) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    ready_ = ::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
             ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
             ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
             ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

}  // namespace

ReadStatus readTextFile(const std::filesystem::path& file, size_t limit, std::string& text,
                        std::string& error) {
  text.clear();
  // Shared for writing and deletion too: another program's editor may hold it.
  Handle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ReadStatus::kMissing;
    // Windows refuses a folder as "access denied"; say what it is, as on Linux.
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    error = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                ? "Is a directory"
                : windowsErrorText(code);
    return ReadStatus::kFailed;
  }
  char buffer[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle.get(), buffer, sizeof buffer, &n, nullptr)) {
      error = windowsErrorText(::GetLastError());
      return ReadStatus::kFailed;
    }
    if (n == 0) return ReadStatus::kOk;
    if (text.size() + n > limit) {
      error = "larger than " + std::to_string(limit) + " bytes";
      return ReadStatus::kFailed;
    }
    text.append(buffer, n);
  }
}

// The new file gets the folder's inherited permissions and the old file's
// attributes; ReplaceFileW then gives it the old file's access control list,
// as the POSIX version keeps the old file's mode and owner. `ownerOnly`: the
// new file is made with an access list of the user's alone and moved over
// the old one, keeping that list.
bool replaceFileAtomically(const std::filesystem::path& file, std::string_view text,
                           bool ownerOnly) {
  std::error_code ec;
  std::filesystem::path target = file;
  if (std::filesystem::is_symlink(file, ec)) {
    target = std::filesystem::weakly_canonical(file, ec);
    if (ec) return false;
  }
  const DWORD oldAttributes = ::GetFileAttributesW(target.c_str());
  const bool existed = oldAttributes != INVALID_FILE_ATTRIBUTES;

  std::unique_ptr<OwnerOnlySecurity> security;
  if (ownerOnly) {
    security = std::make_unique<OwnerOnlySecurity>();
    if (security->attributes() == nullptr) return false;
  }
  std::wstring temporary;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 10 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = temporaryName(target);
    raw = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0,
                        security ? security->attributes() : nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (raw == INVALID_HANDLE_VALUE) return false;
  Handle handle(raw);
  bool ok = writeAll(handle.get(), text) && ::FlushFileBuffers(handle.get());
  ok = handle.close() && ok;
  // Wine's ReplaceFileW does not carry the attributes over (Windows' does).
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (ok && existed && (oldAttributes & kKept)) {
    ::SetFileAttributesW(temporary.c_str(), oldAttributes & kKept);
  }
  if (ok && existed && !ownerOnly) {
    ok = ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                        nullptr, nullptr) != 0;
  } else if (ok) {
    ok = ::MoveFileExW(temporary.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!ok) {
    ::DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace zol
