/*
 * Tests the button application's named objects, the seeding of user profiles and the link cache
 * file, each from the side of the program that uses them. The object tests start a
 * ButtonApplication and open its events and semaphore by name. The profile and cache tests call
 * SeedUserProfiles or WriteLinkCache and read the result back through the registry and storage
 * interfaces. Most expected names are written out as literals, so a change in the shared name
 * helpers shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "buttonapp/ButtonApplication.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/imagelist.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "platform/storage.h"
#include "platform/test/daemon.h"
#include "platform/test/root.h"
#include "platform/text.h"

using namespace platform;
namespace names = outside::buttonapp;

namespace {

constexpr char16_t kFriendly[] = u"Tolvin T35 #2";
constexpr char16_t kSid[] = u"S-1-5-21-7-7-7-1001";

// A missing object is recorded as a failure that carries its name, but the test goes on with a
// default info.
test::NamedObjectInfo Inspect(const std::u16string& name) {
  test::NamedObjectInfo info;
  EXPECT_TRUE(test::FindNamedObject(name, &info)) << ToUtf8(name);
  return info;
}

// GoogleTest builds a new fixture for each test, so each one runs with its own TempRoot.
class ButtonApplicationTest : public ::testing::Test {
 protected:
  test::TempRoot root_;
};

// The service opens the objects by their exact names with the access it uses and signals them;
// the application sees what it set.
TEST_F(ButtonApplicationTest, ObjectsAreFoundByTheirExactNames) {
  buttonapp::ApplicationOptions options;
  options.friendlyName = kFriendly;
  // The starting count and the maximum differ, so mixing them up would fail the checks for 2 and 5
  // below.
  options.channelMuxCount = 2;
  options.channelMuxMaximum = 5;
  buttonapp::ButtonApplication app(options);
  ASSERT_TRUE(app.Start());

  const std::u16string stem = u"Global\\{8306BE62-6B6D-4A14-BCFD-E2F478E18911}!Tolvin T35 #2!";
  struct Expected {
    std::u16string name;
    test::NamedKind kind;
    bool manualReset;
  } expected[] = {
      {stem + u"Configure", test::NamedKind::kEvent, true},
      {stem + u"SIMPLEX:CHANNELID!0", test::NamedKind::kEvent, true},
      {stem + u"DUPLEX:CHANNELID!1", test::NamedKind::kEvent, true},
      {stem + u"CHANNELMUX", test::NamedKind::kSemaphore, false},
      {u"Global\\LCDProfilesUpdate Tolvin T35 #2", test::NamedKind::kEvent, false},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(ToUtf8(e.name));
    auto info = Inspect(e.name);
    EXPECT_EQ(e.kind, info.kind);
    // Only events have a reset mode and a signalled state to compare; the semaphore's count and
    // maximum are checked after the loop.
    if (e.kind == test::NamedKind::kEvent) {
      EXPECT_EQ(e.manualReset, info.manualReset);
      EXPECT_FALSE(info.signalled);
    }
  }
  EXPECT_EQ(2, Inspect(stem + u"CHANNELMUX").count);
  EXPECT_EQ(5, Inspect(stem + u"CHANNELMUX").maximum);

  // A long duplex press, handed over as the service does it.
  UniqueHandle configure(OpenEventW(EVENT_MODIFY_STATE, FALSE, names::ConfigureEventName(kFriendly).c_str()));
  ASSERT_TRUE(configure);
  ASSERT_TRUE(SetEvent(configure.get()));
  UniqueHandle mux(OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE,
                                  names::ChannelSemaphoreName(kFriendly).c_str()));
  ASSERT_TRUE(mux);
  // Each wait that succeeds takes one from the semaphore, so the loop ends with the count at 0,
  // here after two passes.
  while (WaitForSingleObject(mux.get(), 0) == WAIT_OBJECT_0) {
  }
  // From 0 the count goes to 3. A further 3 would make 6, above the maximum of 5, so the second
  // release fails as a whole and leaves the count at 3, which is checked again below.
  ASSERT_TRUE(ReleaseSemaphore(mux.get(), 3, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(mux.get(), 3, nullptr));  // above the maximum
  EXPECT_EQ(ERROR_TOO_MANY_POSTS, GetLastError());
  UniqueHandle channel(OpenEventW(EVENT_MODIFY_STATE, FALSE, names::ChannelEventName(kFriendly, true).c_str()));
  ASSERT_TRUE(channel);
  ASSERT_TRUE(SetEvent(channel.get()));

  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app.ConfigureEvent(), 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app.ChannelEvent(true), 0));
  // Only the duplex event was set, so the simplex one must still time out; this shows the two
  // channels are separate events.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(app.ChannelEvent(false), 0));
  EXPECT_EQ(3, Inspect(stem + u"CHANNELMUX").count);

  // The display update is taken by one test without waiting.
  ASSERT_TRUE(app.SignalProfilesChanged());
  UniqueHandle update(OpenEventW(EVENT_ALL_ACCESS, FALSE, names::DisplayUpdateEventName(kFriendly).c_str()));
  ASSERT_TRUE(update);
  // The event resets itself when a wait succeeds, so the first wait uses up the signal and the
  // second one times out.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(update.get(), 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(update.get(), 0));
}

TEST_F(ButtonApplicationTest, VariantsWithoutSemaphoreOrApplication) {
  buttonapp::ApplicationOptions options;
  options.friendlyName = kFriendly;
  options.channelMux = false;
  buttonapp::ButtonApplication app(options);
  ASSERT_TRUE(app.Start());
  EXPECT_EQ(nullptr, OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE,
                                    names::ChannelSemaphoreName(kFriendly).c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());

  // A second application for the same scanner does not start.
  buttonapp::ButtonApplication second(options);
  // Neither application creates the semaphore here, so the clash has to come from the other named
  // objects.
  EXPECT_FALSE(second.Start());
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());

  // Stopped: nothing is left to open.
  app.Stop();
  // A named object lives until its last handle is closed. The second application still exists at
  // this point, so the failed open also shows that its unsuccessful Start kept no handle to this
  // event.
  EXPECT_EQ(nullptr, OpenEventW(EVENT_MODIFY_STATE, FALSE, names::ConfigureEventName(kFriendly).c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

// Reads one string value and returns a marker text when the key or the value is missing, so a
// failed comparison tells which of the two was absent. The view argument adds access flags such as
// KEY_WOW64_64KEY.
std::u16string Text(HKEY root, const std::u16string& key, const char16_t* name, REGSAM view = 0) {
  RegKey k;
  if (k.Open(root, key, KEY_READ | view) != ERROR_SUCCESS) return u"<no key>";
  std::u16string value;
  if (k.QueryString(name, &value) != ERROR_SUCCESS) return u"<no value>";
  return value;
}

DWORD Number(const std::u16string& key, const char16_t* name) {
  RegKey k;
  // This value is returned when the key cannot be opened; it equals none of the numbers the tests
  // expect.
  DWORD value = 0xDEAD;
  if (k.Open(HKEY_USERS, key, KEY_READ) == ERROR_SUCCESS) k.QueryDword(name, &value);
  return value;
}

TEST_F(ButtonApplicationTest, ProfilesAreSeededUnderTheUsersHive) {
  buttonapp::UserProfiles profiles;
  profiles.sid = kSid;
  profiles.friendlyName = kFriendly;
  // F3 fills every field and F4 only its subkey, which covers both the written and the skipped
  // values.
  profiles.eventProfiles = {
      {u"F3", u"Invoices", 0x10008, u"Mail {Mailer}", u"Color200"},
      {u"F4", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  profiles.scanProfiles = {{u"Color200", 4, 200, 11000, 8500, u"AutoCrop=1", u"Colour letter"}};
  profiles.locale = u"00000409";
  profiles.linkCachePath = u"C:\\ProgramData\\Links\\cache.dat";
  ASSERT_EQ(ERROR_SUCCESS, buttonapp::SeedUserProfiles(profiles));

  std::u16string events = names::EventProfilesKey(kSid, kFriendly);
  EXPECT_EQ(u"S-1-5-21-7-7-7-1001\\Software\\Zendrel\\Unitap 4.0\\Tolvin T35 #2\\EventProfiles", events);
  EXPECT_EQ(u"Invoices", Text(HKEY_USERS, events + u"\\F3", u"Name"));
  EXPECT_EQ(0x10008u, Number(events + u"\\F3", u"Transfer"));
  EXPECT_EQ(u"Mail {Mailer}", Text(HKEY_USERS, events + u"\\F3", u"Link"));
  EXPECT_EQ(u"Color200", Text(HKEY_USERS, events + u"\\F3", u"ScanConfig"));
  // The marker is for a missing value, not a missing key: the F4 key itself must exist although
  // nothing was stored in it.
  EXPECT_EQ(u"<no value>", Text(HKEY_USERS, events + u"\\F4", u"Name"));  // a profile without a name

  std::u16string scan = names::ScanProfileKey(kSid, kFriendly, u"Color200");
  EXPECT_EQ(4u, Number(scan, u"DataType"));
  EXPECT_EQ(200u, Number(scan, u"Xresolution"));
  EXPECT_EQ(11000u, Number(scan, u"PageHeight"));
  EXPECT_EQ(8500u, Number(scan, u"PageWidth"));
  EXPECT_EQ(u"AutoCrop=1", Text(HKEY_USERS, scan, u"LucettaConfig"));
  EXPECT_EQ(u"Colour letter", Text(HKEY_USERS, scan, u"Name"));

  EXPECT_EQ(u"00000409", Text(HKEY_USERS, std::u16string(kSid) + u"\\Control Panel\\International", u"Locale"));
  EXPECT_EQ(u"C:\\ProgramData\\Links\\cache.dat",
            Text(HKEY_USERS, std::u16string(kSid) + u"\\Software\\Zendrel\\Unitap 4.0\\LinkManager 4.0", u"LinkCache"));
  // The test never sets recordCurrentUserSid, so this also checks that recording the SID is on by
  // default.
  EXPECT_EQ(kSid, Text(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\QSN", u"CurrentUserSID", KEY_WOW64_64KEY));
}

TEST_F(ButtonApplicationTest, NoProfilesMeansNoEventProfilesKey) {
  buttonapp::UserProfiles profiles;
  profiles.sid = kSid;
  profiles.friendlyName = kFriendly;
  profiles.recordCurrentUserSid = false;
  ASSERT_EQ(ERROR_SUCCESS, buttonapp::SeedUserProfiles(profiles));
  RegKey key;
  // The parent key must be absent altogether, not just empty.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.Open(HKEY_USERS, names::EventProfilesKey(kSid, kFriendly), KEY_READ));
  EXPECT_EQ(u"<no key>", Text(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\QSN", u"CurrentUserSID", KEY_WOW64_64KEY));
  // The friendly name is still set, so the missing SID alone must cause the rejection.
  profiles.sid.clear();
  EXPECT_EQ(ERROR_INVALID_PARAMETER, buttonapp::SeedUserProfiles(profiles));
}

// The link cache reads back as the service reads it: the icons as an image list, the records of
// 396 bytes with the ANSI name at offset 260, in icon order.
TEST_F(ButtonApplicationTest, LinkCacheReadsBackRecordByRecord) {
  CreateDirectoryW(u"C:\\ProgramData\\Links", nullptr);
  const std::u16string path = u"C:\\ProgramData\\Links\\cache.dat";
  // The second link has an empty target, so its record starts with zeros up to the name. The third
  // has three different colour bytes, so a swapped channel would be noticed.
  std::vector<buttonapp::LinkRecord> links = {
      {"Mailer", "C:\\Apps\\mail.exe", 0x10, 0x20, 0x30},
      {"UNITAP4_INTERNAL:STICLIENT", "", 0, 0, 0},
      {"Archiver", "C:\\Apps\\arch.exe", 0xC0, 0x80, 0x40},
  };
  ASSERT_EQ(S_OK, buttonapp::WriteLinkCache(path, links));

  ComPtr<IStorage> storage;
  ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_TRANSACTED, nullptr, 0,
                                 storage.ReleaseAndGetAddressOf()));
  ComPtr<IStream> records;
  ASSERT_EQ(S_OK, storage->OpenStream(u"LINKS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                      records.ReleaseAndGetAddressOf()));
  for (const auto& link : links) {
    BYTE record[396];
    ULONG read = 0;
    ASSERT_EQ(S_OK, records->Read(record, sizeof record, &read));
    ASSERT_EQ(396u, read);
    // Reading the fields as C strings relies on the zero byte that the writer leaves after each of
    // them.
    EXPECT_STREQ(link.name.c_str(), reinterpret_cast<const char*>(record + 260));
    EXPECT_STREQ(link.target.c_str(), reinterpret_cast<const char*>(record));
  }
  BYTE extra[4];
  // Starting from 1 makes sure that Read itself reports the 0 bytes at the end of the stream.
  ULONG read = 1;
  ASSERT_EQ(S_OK, records->Read(extra, sizeof extra, &read));
  EXPECT_EQ(0u, read);

  ComPtr<IStream> icons;
  ASSERT_EQ(S_OK, storage->OpenStream(u"ICONS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                      icons.ReleaseAndGetAddressOf()));
  HIMAGELIST list = ImageList_Read(icons.Get());
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(3, ImageList_GetImageCount(list));
  // Icon 2 drawn onto white is the third link's colour.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, 32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(nullptr, target);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  EXPECT_TRUE(ImageList_DrawEx(list, 2, dc, 0, 0, 0, 0, RGB(255, 255, 255), CLR_DEFAULT, ILD_NORMAL));
  // The icon has a single colour and covers the whole 32 x 32 bitmap, so the first pixel is
  // enough. Its bytes are in the order blue, green, red.
  const BYTE* pixel = static_cast<const BYTE*>(bits);
  EXPECT_EQ(0xC0, pixel[0]);
  EXPECT_EQ(0x80, pixel[1]);
  EXPECT_EQ(0x40, pixel[2]);
  // The bitmap must be out of the device context before it can be deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(target);
  ImageList_Destroy(list);

  // 136 is the shortest length refused: the name area has 396 - 260 = 136 bytes and one of them is
  // needed for the closing zero.
  EXPECT_EQ(E_INVALIDARG, buttonapp::WriteLinkCache(path, {{std::string(136, 'x'), "", 0, 0, 0}}));
}

}  // namespace
