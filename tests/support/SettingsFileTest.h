// A fixture for tests of the settings store: a fresh folder whose
// "Settings.ini" the store uses, and the process-wide calibration set and pen
// switch in their initial state before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "CalibrationSet.h"
#include "SettingsStore.h"
#include "Switches.h"
#include "TempDir.h"
#include "TextFiles.h"
#include "platform/profile.h"

namespace lumeno::test {

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.valid());
    file_ = tmp_.path() / "Settings.ini";
    SetSettingsFilePath(file_.wstring());
    ResetProcessState();
  }
  void TearDown() override {
    SetSettingsFilePath(L"Settings.ini");
    ResetProcessState();
  }

  static void ResetProcessState() {
    CalibrationSet::Instance().Reset();
    PenControlEnabled.store(0);
  }

  void WriteSettings(std::string_view text) { ASSERT_TRUE(WriteFileBytes(file_, Bytes(text))); }

  // The stored text of a key, or "<none>".
  std::wstring Raw(const wchar_t* section, const wchar_t* key) const {
    std::vector<wchar_t> buffer(4096);
    const uint32_t n =
        GetPrivateProfileStringW(section, key, L"<none>", buffer.data(),
                                 static_cast<uint32_t>(buffer.size()), file_.wstring().c_str());
    return std::wstring(buffer.data(), n);
  }

  // Section names (section null) or the keys of a section, in file order.
  std::vector<std::wstring> Names(const wchar_t* section) const {
    std::vector<wchar_t> buffer(8192);
    const uint32_t n =
        GetPrivateProfileStringW(section, nullptr, L"", buffer.data(),
                                 static_cast<uint32_t>(buffer.size()), file_.wstring().c_str());
    std::vector<std::wstring> names;
    std::wstring name;
    for (uint32_t i = 0; i < n; ++i) {
      if (buffer[i] == L'\0') {
        names.push_back(name);
        name.clear();
      } else {
        name += buffer[i];
      }
    }
    return names;
  }

  TempDir tmp_;
  std::filesystem::path file_;
};

}  // namespace lumeno::test
