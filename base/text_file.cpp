/*
 * Reads small files whole under a byte limit, and replaces them by writing a uniquely named file
 * beside the target, flushing it and renaming it over the target. readTextFile reads in 8 KiB
 * chunks until end of file. replaceFileAtomically takes a name from temporaryName, writes it
 * through writeAll, copies the old file's mode and owner, renames, and then flushes the folder.
 */
#include "base/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/descriptor.h"

namespace zol {

namespace {

// Loops because write may accept only part of the text; EINTR is retried, and a zero-byte write
// counts as failure so the loop cannot spin.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Target path plus ".tmp-" and eight of 36 symbols, e.g. "settings.ini.tmp-k3x9a0qz", so the file
// sits in the target's own folder.
std::string temporaryName(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix = ".tmp-";
  for (int i = 0; i < 8; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
  return target.string() + suffix;
}

}  // namespace

ReadStatus readTextFile(const std::filesystem::path& file, size_t limit, std::string& text,
                        std::string& error) {
  text.clear();
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ReadStatus::kMissing;
    error = std::strerror(errno);
    return ReadStatus::kFailed;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return ReadStatus::kFailed;
    }
    if (n == 0) return ReadStatus::kOk;
    // Checked before appending, so text never exceeds limit: with a limit of 10000 and 8192 bytes
    // held, the next full chunk of 8192 fails.
    if (text.size() + static_cast<size_t>(n) > limit) {
      error = "larger than " + std::to_string(limit) + " bytes";
      return ReadStatus::kFailed;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

bool replaceFileAtomically(const std::filesystem::path& file, std::string_view text,
                           bool ownerOnly) {
  std::error_code ec;
  std::filesystem::path target = file;
  if (std::filesystem::is_symlink(file, ec)) {
    target = std::filesystem::weakly_canonical(file, ec);
    if (ec) return false;
  }
  struct stat old {};
  // The mode and owner are copied only when stat succeeds; a missing file keeps the 0600 it was
  // created with.
  const bool existed = ::stat(target.c_str(), &old) == 0;

  std::string temporary;
  int raw = -1;
  // O_EXCL fails on a name that already exists; only that case retries, up to ten names.
  for (int attempt = 0; attempt < 10 && raw < 0; ++attempt) {
    temporary = temporaryName(target);
    // Owner only: a settings file may hold the password's hash. An existing
    // file's bits follow below.
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
  Descriptor fd(raw);
  bool ok = true;
  if (existed) {
    // With ownerOnly, group and other bits are dropped: an old 0644 becomes 0600.
    ok = ::fchmod(fd.get(), old.st_mode & (ownerOnly ? 0700 : 07777)) == 0;
    // Only root may give the file away; anyone else keeps it as their own.
    if (ok && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) ok = false;
  }
  // The data must reach the disk before the rename, or a crash could leave the name on a partial
  // file.
  ok = ok && writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  // Close runs even after a failure, and a failed close also fails the call.
  ok = fd.close() && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself lasts once the folder is on disk too.
  Descriptor folder(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened does not fail the call, because the file is already in place.
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

}  // namespace zol
