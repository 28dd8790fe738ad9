// Small text files read whole and replaced atomically, so a reader never
// sees half a file and a failed write leaves the old file as it was.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zol {

enum class ReadStatus { kOk, kMissing, kFailed };

// kFailed with `error` set (the system's reason, or that the file is larger
// than `limit` bytes) when the file exists but cannot be read whole.
ReadStatus readTextFile(const std::filesystem::path& file, size_t limit, std::string& text,
                        std::string& error);

// Writes `text` to a new file beside `file`, flushes it to disk and renames
// it over `file`, keeping the old file's permission bits and owner; a new
// file is the owner's only (0600). A symbolic link is followed, not
// replaced. `ownerOnly`: the file becomes the owner's only whatever it was
// (it holds a credential). On failure the new file is removed.
bool replaceFileAtomically(const std::filesystem::path& file, std::string_view text,
                           bool ownerOnly = false);

}  // namespace zol
