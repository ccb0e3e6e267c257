// Fixture of the window tests: the model's settings object built from the shipped description (or
// a variant of it) with the model driver's constants, and edits of its current settings.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CTT35ScannerSettings.h"
#include "EngineByteOrder.h"
#include "SettingsFixture.h"
#include "SettingsTestLog.h"
#include "WindowRecords.h"
#include "common/MSXML6StoreBSTR.h"
#include "platform/text.h"

namespace window_test {

// A descriptor with the field names of the record (header zeroed).
inline WindowDescription Fields(const platform::BYTE* descriptor) {
  WindowDescription w{};
  std::memcpy(reinterpret_cast<platform::BYTE*>(&w) + corvex::kWindowHeaderSize, descriptor, kWindowDescriptorSize);
  return w;
}
inline platform::DWORD Le32(const platform::BYTE* descriptor, std::size_t offset) {
  return corvex::GetLe32(descriptor + offset);
}

// One edit of a current-settings document: the text of every node at path, or one attribute of it.
struct Edit {
  Edit(std::u16string p, std::u16string t, std::u16string a = {})
      : path(std::move(p)), text(std::move(t)), attribute(std::move(a)) {}
  std::u16string path;
  std::u16string text;
  std::u16string attribute;
};

class WindowSettingsTest : public ::testing::Test {
 protected:
  WindowSettingsTest() {
    logHolder.Set(&log);
    settings.SetLogObject2(&logHolder);
    settings.GetLogObject();
    for (const char16_t* feature : {u"QSN ScannerSettingsBase", u"CScannerSettings_CX LLD settings",
                                    u"CTT35ScannerSettings LLD settings"})
      CLogInterface::StoreFlagWord(log.GetFeatureFlag(feature), 1);
    g_CorvexInq = CorvexInq{};
    g_CorvexNVMData = CorvexNVMData{};
    g_bSettingsLoaded = false;
    inquiry.ADFMaxWidth = 2592;  // 8.64 inches in 1/300 inch
    inquiry.FlatbedMaxLength = 3508;
    inquiry.ColorPixelBound = 8;
    inquiry.GrayPixelBound = 8;
    inquiry.LineartPixelBound = 32;
    inquiry.Ext165 = 0x40;  // overscan maximum width 3648 (1/300 inch), as the model driver patches it
    inquiry.Ext166 = 14;
    settings.SetIdentity(u"Zendrel Tolvin T35", u"Zendrel Incorporated", u"TT35", 0x0135, 0x0A1B);
    settings.SetDescriptorConstants(29, 127, 87, 24);
    settings.SetKeepPixelBoundWhenCompressed(true);
  }

  bool Init() {
    const bool ok = settings.Init(inquiry, nvm, u"2, 0, 0, 1", u"3, 1, 0, 7", &driver);
    settings.SetLineMultiples(16, 16, 8, 8);
    return ok && settings.UpdateCurrent();
  }

  std::u16string Current() {
    platform::BStr text = platform::BStr::Attach(settings.GetCurrent());
    return text.Str();
  }

  // The current settings with the edits applied.
  std::u16string Edited(std::initializer_list<Edit> edits) {
    MSXML6StoreBSTR store;
    EXPECT_TRUE(store.Initialize());
    EXPECT_TRUE(store.ParseXML(Current().c_str()));
    for (const Edit& e : edits) {
      store.SeekRootNode();
      bool found = store.SetContext(e.path.c_str());
      EXPECT_TRUE(found) << platform::ToUtf8(e.path);
      while (found) {
        if (e.attribute.empty())
          store.SetCurrentNodeText(e.text.c_str());
        else
          store.SetAttribute(e.attribute.c_str(), e.text.c_str());
        found = store.SeekNext();
      }
    }
    store.SeekRootNode();
    platform::BStr text;
    store.GetXML(text);
    return text.Str();
  }
  // The current settings without the first node at path.
  std::u16string Without(const std::u16string& path) {
    MSXML6StoreBSTR store;
    EXPECT_TRUE(store.Initialize());
    EXPECT_TRUE(store.ParseXML(Current().c_str()));
    store.SeekRootNode();
    EXPECT_TRUE(store.SetContext(path.c_str())) << platform::ToUtf8(path);
    EXPECT_TRUE(store.RemoveCurrentNode());
    store.SeekRootNode();
    platform::BStr text;
    store.GetXML(text);
    return text.Str();
  }

  WindowDescription Window() { return Fields(settings.GetWindowDescription()); }
  platform::BYTE Byte(std::size_t offset) { return settings.GetWindowDescription()[offset]; }

  platform::test::TempRoot root;
  KeptRecordsLog log;
  CLogInterfacePtr logHolder;
  settings_test::FakeDriver driver;
  CorvexInq inquiry = settings_test::MakeInquiry();
  CorvexNVMData nvm = settings_test::MakeNVM();
  CTT35ScannerSettings settings;
};

// The shipped description with one text replaced (the text must be there).
inline std::u16string Replaced(std::u16string text, const std::u16string& from, const std::u16string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::u16string::npos) << platform::ToUtf8(from);
  if (at != std::u16string::npos) text.replace(at, from.size(), to);
  return text;
}

// The shipped description with the front Mono stream set in place of the front colour stream.
inline std::u16string FrontMonoDescription() {
  return Replaced(Replaced(settings_test::Description(),
                           u"ID=\"Color1\" BitDepth=\"24\" IsSet=\"true\" IsSetByDefault=\"true\"",
                           u"ID=\"Color1\" BitDepth=\"24\""),
                  u"ID=\"Mono1\" BitDepth=\"1\"", u"ID=\"Mono1\" BitDepth=\"1\" IsSet=\"true\"");
}

// Paths into the current settings of the shipped description.
inline const std::u16string kFront = u"//Item[@ID='Front1']";
inline const std::u16string kColor1 = u"//Item[@ID='Color1']";

}  // namespace window_test
