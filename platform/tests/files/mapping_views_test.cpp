// File mappings in platformd: shared memory between processes, the view rules and lifetime.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "daemon_test_support.h"
#include "platform/mapping.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/test/root.h"

using namespace platform;
using daemon_test::Helper;
using daemon_test::ObjectExists;

namespace {

class MappingViews : public ::testing::Test {
 protected:
  test::TempRoot root_;
};

TEST_F(MappingViews, ViewsInTwoProcessesShareTheSameMemory) {
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x200000,
                                          u"Global\\Meta"));
  ASSERT_TRUE(mapping);
  auto* view = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  Helper writer({"map", "Global\\Meta", "written elsewhere"});
  ASSERT_EQ(writer.ReadLine(), "ready");
  EXPECT_STREQ(view, "written elsewhere");
  view[0x1FFFFF] = 'z';  // the whole size is there
  EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(MappingViews, CreateOpenAndMapFollowTheWindowsRules) {
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x30000,
                                          u"Global\\Block"));
  ASSERT_TRUE(mapping);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  UniqueHandle again(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, u"Global\\Block"));
  EXPECT_TRUE(again);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  UniqueHandle reader(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\Block"));
  ASSERT_TRUE(reader);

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
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, u"Global\\NotAMapping"));
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, u"Global\\NotAMapping"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(mapping.get(), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int local = 0;
  EXPECT_FALSE(UnmapViewOfFile(&local));
}

TEST_F(MappingViews, AnOpenViewKeepsTheMemoryAfterTheLastHandle) {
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

TEST(SystemInfo, ReportsTheAllocationGranularity) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
}

// The minor page faults this thread has taken so far.
long ThreadMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

TEST_F(MappingViews, PrefetchedPagesOfAFreshViewAreWrittenWithoutAFaultEachAndKeepTheirContents) {
  constexpr SIZE_T kSize = 0x80000;
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize,
                                          u"Global\\Prefetched"));
  ASSERT_TRUE(mapping);
  auto* first = static_cast<unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(first, nullptr);
  for (SIZE_T i = 0; i < kSize; ++i) first[i] = static_cast<unsigned char>(i * 7 + 1);

  // A range that starts and ends inside pages, as a block behind a header does.
  constexpr SIZE_T kFrom = 64, kLength = 0x40000;
  constexpr long kPages = kLength / 4096;
  for (bool prefetch : {false, true}) {
    auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    WIN32_MEMORY_RANGE_ENTRY range{view + kFrom, kLength};
    if (prefetch) {
      ASSERT_TRUE(PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0));
    }
    const long before = ThreadMinorFaults();
    // Stores alone: a load first would fault the page in for reading, with its neighbours.
    for (SIZE_T i = kFrom; i < kFrom + kLength; i += 4096) view[i] = static_cast<unsigned char>(~(i * 7 + 1));
    const long faults = ThreadMinorFaults() - before;
    // Unprefetched, every page faults; prefetched, hardly any do (a sanitizer's shadow may).
    if (prefetch) {
      EXPECT_LT(faults, kPages / 4);
    } else {
      EXPECT_GE(faults, kPages / 2);
    }
    for (SIZE_T i = 0; i < kSize; ++i) {
      const auto expected = static_cast<unsigned char>(i * 7 + 1);
      const bool written = i >= kFrom && i < kFrom + kLength && (i - kFrom) % 4096 == 0;
      ASSERT_EQ(first[i], written ? static_cast<unsigned char>(~expected) : expected) << i;
    }
    for (SIZE_T i = kFrom; i < kFrom + kLength; i += 4096) view[i] = static_cast<unsigned char>(i * 7 + 1);
    EXPECT_TRUE(UnmapViewOfFile(view));
  }

  struct {
    const char* what;
    HANDLE process;
    ULONG_PTR entries;
    ULONG flags;
    bool unmapped;
    DWORD error;  // 0: succeeds
  } calls[] = {
      {"no ranges", GetCurrentProcess(), 0, 0, false, 0},
      {"another process", nullptr, 1, 0, false, ERROR_INVALID_PARAMETER},
      {"flags", GetCurrentProcess(), 1, 1, false, ERROR_INVALID_PARAMETER},
      {"a range no longer mapped", GetCurrentProcess(), 1, 0, true, ERROR_INVALID_ADDRESS},
  };
  for (const auto& c : calls) {
    auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    WIN32_MEMORY_RANGE_ENTRY range{view, kSize};
    if (c.unmapped) UnmapViewOfFile(view);
    SetLastError(0);
    EXPECT_EQ(PrefetchVirtualMemory(c.process, c.entries, &range, c.flags), c.error == 0 ? TRUE : FALSE) << c.what;
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    if (!c.unmapped) UnmapViewOfFile(view);
  }
  EXPECT_TRUE(UnmapViewOfFile(first));
}

TEST_F(MappingViews, UnlockedPagesOfAViewLeaveTheProcessWithTheirContentsKeptAndOtherMemoryIsLeftAlone) {
  constexpr SIZE_T kSize = 0x40000;
  constexpr long kPages = kSize / 4096;
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize,
                                          u"Global\\Unlocked"));
  ASSERT_TRUE(mapping);
  auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  for (SIZE_T i = 0; i < kSize; ++i) view[i] = static_cast<unsigned char>(i * 13 + 5);

  // A range inside the view, not on page bounds: the pages holding it go.
  SetLastError(0);
  EXPECT_FALSE(VirtualUnlock(view + 100, kSize - 200));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  const long before = ThreadMinorFaults();
  for (SIZE_T i = 0; i < kSize; i += 4096) view[i] = static_cast<unsigned char>(i * 13 + 5);
  EXPECT_GE(ThreadMinorFaults() - before, kPages / 2);  // they are faulted in again
  for (SIZE_T i = 0; i < kSize; ++i) ASSERT_EQ(view[i], static_cast<unsigned char>(i * 13 + 5)) << i;

  // Memory of the process's own, and a range running past the view, keep their pages and bytes.
  std::vector<unsigned char> own(kSize, 0x5A);
  EXPECT_FALSE(VirtualUnlock(own.data(), own.size()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_EQ(std::count(own.begin(), own.end(), 0x5A), static_cast<std::ptrdiff_t>(kSize));
  EXPECT_FALSE(VirtualUnlock(view, kSize + 4096));
  const long after = ThreadMinorFaults();
  for (SIZE_T i = 0; i < kSize; i += 4096) view[i] = 1;
  EXPECT_LT(ThreadMinorFaults() - after, kPages / 4);
  EXPECT_TRUE(UnmapViewOfFile(view));
}

}  // namespace
