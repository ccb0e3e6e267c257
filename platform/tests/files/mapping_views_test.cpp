// File mappings in platformd: shared memory between processes, the view rules and lifetime.
#include <gtest/gtest.h>

#include <cstring>

#include "daemon_test_support.h"
#include "platform/mapping.h"
#include "platform/sync.h"
#include "platform/test/root.h"

using namespace platform;
using daemon_test::Helper;
using daemon_test::ObjectExists;

namespace {

// These tests create named memory blocks, map views of them and check what is shared, what is
// refused and how long the memory lives. A block is reached by its handle, by opening its name
// again or from a helper process, while a view is known by its starting address. Handles mostly
// sit in UniqueHandle, which closes them at the end of the test; views are unmapped by hand.
// Several checks depend on the last error, so it is cleared before a call or read straight after
// it.
class MappingViews : public ::testing::Test {
 protected:
  test::TempRoot root_;
};

TEST_F(MappingViews, ViewsInTwoProcessesShareTheSameMemory) {
  // INVALID_HANDLE_VALUE asks for memory with no file behind it. The size comes in two halves,
  // high then low, here 0 and 0x200000.
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x200000,
                                          u"Global\\Meta"));
  ASSERT_TRUE(mapping);
  auto* view = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  Helper writer({"map", "Global\\Meta", "written elsewhere"});
  // The line from the helper must be read before the view is compared; otherwise the test could
  // look before the other process has written.
  ASSERT_EQ(writer.ReadLine(), "ready");
  EXPECT_STREQ(view, "written elsewhere");
  // 0x1FFFFF is 0x200000 - 1, the last byte. A view size of 0 has mapped everything from the
  // offset to the end.
  view[0x1FFFFF] = 'z';  // the whole size is there
  EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(MappingViews, CreateOpenAndMapFollowTheWindowsRules) {
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x30000,
                                          u"Global\\Block"));
  ASSERT_TRUE(mapping);
  // A caller tells a new block from an existing one only by the last error, so success has to set
  // it to zero.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The 16 bytes asked for here are ignored, as the block exists with 0x30000; a row below maps
  // far more through this handle.
  UniqueHandle again(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, u"Global\\Block"));
  EXPECT_TRUE(again);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  UniqueHandle reader(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\Block"));
  ASSERT_TRUE(reader);

  // The block is three granules of 0x10000. Offset 0x10000 plus 0x20000 ends exactly at 0x30000
  // and maps; 0x20000 plus 0x10001 ends one byte beyond and is denied. 0x1000 is no multiple of a
  // granule, so it fails on alignment.
  struct {
    const char* what;
    HANDLE h;
    DWORD access, offset;
    SIZE_T size;
    DWORD error;  // 0: maps
  } views[] = {
      {"whole", mapping.get(), FILE_MAP_WRITE, 0, 0, 0},
      {"second granule to the end", mapping.get(), FILE_MAP_READ, 0x10000, 0x20000, 0},
      {"the existing size, not the one asked again", again.get(), FILE_MAP_READ, 0x20000, 0x10000, 0},
      {"unaligned offset", mapping.get(), FILE_MAP_READ, 0x1000, 16, ERROR_MAPPED_ALIGNMENT},
      {"past the end", mapping.get(), FILE_MAP_READ, 0x20000, 0x10001, ERROR_ACCESS_DENIED},
      {"offset at the end", mapping.get(), FILE_MAP_READ, 0x30000, 0, ERROR_ACCESS_DENIED},
      {"write through a read handle", reader.get(), FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
      {"not a mapping", nullptr, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
  };
  for (const auto& v : views) {
    // Clearing the error keeps one left by the row before from passing for this row's.
    SetLastError(0);
    void* p = MapViewOfFile(v.h, v.access, 0, v.offset, v.size);
    EXPECT_EQ(p != nullptr, v.error == 0) << v.what;
    if (p) {
      EXPECT_TRUE(UnmapViewOfFile(p));
    } else {
      EXPECT_EQ(GetLastError(), v.error) << v.what;
    }
  }
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, u"Global\\NoSuchBlock"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, u"Global\\Empty"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Events and mappings share one set of names, so a name held by an event cannot become a
  // mapping. The handle keeps the event alive during the next call.
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, u"Global\\NotAMapping"));
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, u"Global\\NotAMapping"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A mapping is not an object that can be waited for, even with a timeout of 0.
  EXPECT_EQ(WaitForSingleObject(mapping.get(), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int local = 0;
  EXPECT_FALSE(UnmapViewOfFile(&local));
}

TEST_F(MappingViews, AnOpenViewKeepsTheMemoryAfterTheLastHandle) {
  // A plain handle is used because the test closes it itself, halfway through.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\Kept");
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "still here");
  CloseHandle(mapping);
  EXPECT_FALSE(ObjectExists(u"Global\\Kept"));  // the name went with the last handle
  EXPECT_STREQ(view, "still here");
  EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(MappingViews, ViewsShowTheSameMemoryOnlyForOneMappingObject) {
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x20000,
                                          u"Global\\Same"));
  UniqueHandle opened(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\Same"));
  UniqueHandle other(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x20000,
                                        u"Global\\Other"));
  ASSERT_TRUE(mapping && opened && other);
  void* whole = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0);
  void* byName = MapViewOfFile(opened.get(), FILE_MAP_READ, 0, 0, 0x1000);
  void* second = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0x10000, 0);
  void* elsewhere = MapViewOfFile(other.get(), FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_TRUE(whole && byName && second && elsewhere);
  int local = 0;
  // What counts is the mapping object behind both addresses, not the bytes they cover: second
  // starts at 0x10000 and byName covers only the first 0x1000, yet they are the same memory. An
  // address must be the start of a view; one 4096 bytes inside does not count.
  struct {
    const char* what;
    const void* a;
    const void* b;
    BOOL same;
  } cases[] = {
      {"the same view", whole, whole, TRUE},
      {"a view through another handle of the name", whole, byName, TRUE},
      {"a view at another offset", second, byName, TRUE},
      {"a view of another mapping", whole, elsewhere, FALSE},
      {"an address no view starts at", whole, static_cast<char*>(whole) + 4096, FALSE},
      {"no view at all", &local, whole, FALSE},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(ViewsShowTheSameMemory(c.a, c.b), c.same) << c.what;
  }
  // The error is cleared in every round, so this one belongs to the last row, where an address is
  // no view.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  for (void* v : {whole, byName, second, elsewhere}) EXPECT_TRUE(UnmapViewOfFile(v));
  // Only the address is passed on and nothing is read through it, as the memory is already
  // unmapped.
  EXPECT_FALSE(ViewsShowTheSameMemory(whole, whole)) << "an unmapped view is no view";
}

TEST(SystemInfo, ReportsTheAllocationGranularity) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // 65536 is 0x10000, the step that the view offsets in the tests above keep to.
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
}

}  // namespace
