// A typed change for a test, made by the one settings parser.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "device/setting_write.h"

namespace zol {

inline SettingWrite changeOf(std::string_view key, int32_t value, int set = kNoDisplaySet) {
  SettingWrite write;
  std::string error;
  EXPECT_TRUE(parseSettingWrite(key, std::to_string(value), set, write, error)) << error;
  return write;
}

// A word row's choice by its text, as the site sends it.
inline SettingWrite changeOf(std::string_view key, std::string_view word, int set = kNoDisplaySet) {
  SettingWrite write;
  std::string error;
  EXPECT_TRUE(parseSettingWrite(key, word, set, write, error)) << error;
  return write;
}

}  // namespace zol
