#include <sys/resource.h>

#include <cstring>
#include <vector>

#include "PipelineTestSupport.h"
#include "platform/mapping.h"
#include "platform/sync.h"
#include "platform/test/daemon.h"

using namespace platform;
using namespace outside;
using pipeline_test::Force;

namespace {

class VBufferTest : public pipeline_test::FrameworkTest {};

TEST_F(VBufferTest, NameIsAFullGlobalNameThatAnotherStoreOpens) {
  auto a = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, a->Create(100000, u"Meta"));
  std::u16string name = NameOf(a.Get());
  EXPECT_EQ(0u, name.rfind(u"Global\\Meta", 0));

  auto b = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, b->SetName(name.c_str()));
  LONG size = 0;
  ASSERT_EQ(S_OK, b->GetSize(&size));
  EXPECT_EQ(100000, size);
  EXPECT_EQ(name, NameOf(b.Get()));

  // Two buffers made under one stem never share memory.
  auto c = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, c->Create(16, u"Meta"));
  EXPECT_NE(name, NameOf(c.Get()));

  // The buffer-name interface answers the same name.
  ComPtr<IBufferName> named;
  ASSERT_EQ(S_OK, a.As(&named));
  BSTR text = nullptr;
  ASSERT_EQ(S_OK, named->GetName(&text));
  EXPECT_EQ(name, std::u16string(text, SysStringLen(text)));
  SysFreeString(text);

  test::NamedObjectInfo info;
  ASSERT_TRUE(test::FindNamedObject(name, &info));
  EXPECT_EQ(test::NamedKind::kMapping, info.kind);
}

// Regions at any byte offset, including across the mapping granularity, point into the same
// memory for every store of the buffer.
TEST_F(VBufferTest, RegionsAtAnyOffsetShareMemory) {
  constexpr LONG kSize = 3 * 65536 + 17;
  auto writer = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, writer->Create(kSize, u"Odd"));
  auto reader = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, reader->SetName(NameOf(writer.Get()).c_str()));

  struct Case {
    LONG offset;
    LONG size;
  } cases[] = {{0, 1}, {1, 7}, {65535, 2}, {65536, 3}, {65537, 65536}, {kSize - 1, 1}, {12345, kSize - 12345}};
  BYTE mark = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
    BYTE* w = nullptr;
    ASSERT_EQ(S_OK, writer->MapRegion(c.offset, c.size, &w));
    ASSERT_NE(nullptr, w);
    w[c.size - 1] = static_cast<BYTE>(mark + 1);
    w[0] = mark;
    BYTE* r = nullptr;
    ASSERT_EQ(S_OK, reader->MapRegion(c.offset, c.size, &r));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(mark, r[0]);
    if (c.size > 1) {
      EXPECT_EQ(static_cast<BYTE>(mark + 1), r[c.size - 1]);
    }
    // The same byte seen one byte earlier in a wider region.
    if (c.offset > 0) {
      BYTE* wide = nullptr;
      ASSERT_EQ(S_OK, reader->MapRegion(c.offset - 1, 2, &wide));
      EXPECT_EQ(mark, wide[1]);
      EXPECT_EQ(S_OK, reader->UnmapRegion(wide));
    }
    EXPECT_EQ(S_OK, writer->UnmapRegion(w));
    EXPECT_EQ(S_OK, reader->UnmapRegion(r));
    mark = static_cast<BYTE>(mark + 2);
  }
}

TEST_F(VBufferTest, RefusesBadArgumentsAndRegions) {
  auto buffer = Make<IVBuffer>(CLSID_VBuffer);
  BYTE* p = reinterpret_cast<BYTE*>(1);
  EXPECT_EQ(E_UNEXPECTED, buffer->MapRegion(0, 1, &p));
  EXPECT_EQ(nullptr, p);
  LONG size = -1;
  EXPECT_EQ(E_UNEXPECTED, buffer->GetSize(&size));

  struct CreateCase {
    LONG size;
    const char16_t* name;
  } creates[] = {{0, u"A"}, {-5, u"A"}, {0x7FFF0001, u"A"}, {10, nullptr}, {10, u""}, {10, u"a\\b"}};
  for (const auto& c : creates) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    EXPECT_EQ(E_INVALIDARG, buffer->Create(c.size, c.name));
  }

  ASSERT_EQ(S_OK, buffer->Create(100, u"Small"));
  struct RegionCase {
    LONG offset;
    LONG size;
  } regions[] = {{-1, 1}, {0, 0}, {0, 101}, {100, 1}, {99, 2}, {0x7FFFFFFF, 0x7FFFFFFF}};
  for (const auto& r : regions) {
    SCOPED_TRACE(testing::Message() << "offset " << r.offset << " size " << r.size);
    p = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(E_INVALIDARG, buffer->MapRegion(r.offset, r.size, &p));
    EXPECT_EQ(nullptr, p);
  }
  BYTE local = 0;
  EXPECT_EQ(E_INVALIDARG, buffer->UnmapRegion(&local));

  // A buffer with a region still mapped is not replaced under it.
  ASSERT_EQ(S_OK, buffer->MapRegion(0, 1, &p));
  EXPECT_EQ(E_UNEXPECTED, buffer->Create(10, u"Other"));
  EXPECT_EQ(S_OK, buffer->UnmapRegion(p));
  EXPECT_EQ(S_OK, buffer->Create(10, u"Other"));
}

// Whatever lies under a name is checked before its recorded size is believed.
TEST_F(VBufferTest, OpeningAForeignOrLyingObjectFails) {
  auto buffer = Make<IVBuffer>(CLSID_VBuffer);
  EXPECT_EQ(static_cast<HRESULT>(0x80070002u), buffer->SetName(u"Global\\NoSuchBuffer"));
  EXPECT_EQ(E_INVALIDARG, buffer->SetName(nullptr));

  // A plain mapping without a buffer header.
  UniqueHandle plain(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\Plain"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(pipeline_test::kInvalidData, buffer->SetName(u"Global\\Plain"));

  // A mapping smaller than a header.
  UniqueHandle tiny(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, u"Global\\Tiny"));
  ASSERT_TRUE(tiny);
  EXPECT_EQ(pipeline_test::kInvalidData, buffer->SetName(u"Global\\Tiny"));

  // A real buffer whose header is rewritten to claim more than the mapping holds, or nothing.
  auto real = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, real->Create(1000, u"Liar"));
  std::u16string name = NameOf(real.Get());
  UniqueHandle raw(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str()));
  ASSERT_TRUE(raw);
  auto* header = static_cast<BYTE*>(MapViewOfFile(raw.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 64));
  ASSERT_NE(nullptr, header);
  for (ULONGLONG claimed : {ULONGLONG{1001}, ULONGLONG{0}, ULONGLONG{0xFFFFFFFFFFull}}) {
    SCOPED_TRACE(claimed);
    std::memcpy(header + 8, &claimed, sizeof claimed);
    EXPECT_EQ(pipeline_test::kInvalidData, buffer->SetName(name.c_str()));
  }
  ULONGLONG truth = 1000;
  std::memcpy(header + 8, &truth, sizeof truth);
  EXPECT_EQ(S_OK, buffer->SetName(name.c_str()));
  UnmapViewOfFile(header);
}

// The minor page faults of this thread so far.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// A service opens a client's buffer by name at every call and lets it go at the call's end: the
// next opening of the same buffer finds its pages in place, not faulted in one by one again.
TEST_F(VBufferTest, ABufferOpenedAgainByNameFindsItsPagesInPlace) {
  constexpr LONG kPages = 256, kSize = kPages * 4096;
  auto owner = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, owner->Create(kSize, u"Pages"));
  const std::u16string name = NameOf(owner.Get());
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    const long before = MinorFaults();
    auto opened = Make<IVBuffer>(CLSID_VBuffer);
    ASSERT_EQ(S_OK, opened->SetName(name.c_str()));
    BYTE* p = nullptr;
    ASSERT_EQ(S_OK, opened->MapRegion(0, kSize, &p));
    std::memset(p, 'a' + call, kSize);
    ASSERT_EQ(S_OK, opened->UnmapRegion(p));
    opened.Reset();
    const long faults = MinorFaults() - before;
    if (call > 0) {
      EXPECT_LT(faults, kPages / 4) << "the pages were faulted in again";
    }
  }
  BYTE* mine = nullptr;
  ASSERT_EQ(S_OK, owner->MapRegion(0, kSize, &mine));
  EXPECT_EQ(mine[0], 'c');
  EXPECT_EQ(mine[kSize - 1], 'c');
  owner->UnmapRegion(mine);
}

// A buffer let go and made again under the same name, of the same size, is new memory: opening
// the name shows the new buffer's bytes, not a view kept of the old one; and what was kept of the
// old one holds no handle, so its name was free to be made again.
TEST_F(VBufferTest, ABufferMadeAgainUnderTheSameNameIsTheOneOpened) {
  constexpr LONG kSize = 65536;
  auto owner = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, owner->Create(kSize, u"Again"));
  const std::u16string name = NameOf(owner.Get());
  BYTE header[64];
  {
    UniqueHandle raw(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
    ASSERT_TRUE(raw);
    void* view = MapViewOfFile(raw.get(), FILE_MAP_READ, 0, 0, sizeof header);
    ASSERT_NE(nullptr, view);
    std::memcpy(header, view, sizeof header);
    UnmapViewOfFile(view);
  }
  auto opened = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, opened->SetName(name.c_str()));
  BYTE* p = nullptr;
  ASSERT_EQ(S_OK, opened->MapRegion(0, kSize, &p));
  std::memset(p, 'o', kSize);
  opened->UnmapRegion(p);
  opened.Reset();
  owner.Reset();

  SetLastError(0);
  UniqueHandle again(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof header + kSize,
                                        name.c_str()));
  ASSERT_TRUE(again);
  ASSERT_NE(GetLastError(), ERROR_ALREADY_EXISTS) << "the old buffer's name is still held";
  auto* fresh = static_cast<BYTE*>(MapViewOfFile(again.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(nullptr, fresh);
  std::memcpy(fresh, header, sizeof header);
  std::memset(fresh + sizeof header, 'n', kSize);
  UnmapViewOfFile(fresh);

  auto reopened = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, reopened->SetName(name.c_str()));
  ASSERT_EQ(S_OK, reopened->MapRegion(0, kSize, &p));
  EXPECT_EQ(p[0], 'n');
  EXPECT_EQ(p[kSize - 1], 'n');
  reopened->UnmapRegion(p);
}

TEST_F(VBufferTest, ForcedResults) {
  auto buffer = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, buffer->Create(100, u"Forced"));

  // A mapping that answers success with a null pointer, then one that fails.
  Force("VBuffer.MapRegion", S_OK);
  BYTE* p = reinterpret_cast<BYTE*>(1);
  EXPECT_EQ(S_OK, buffer->MapRegion(0, 10, &p));
  EXPECT_EQ(nullptr, p);
  Force("VBuffer.MapRegion", E_OUTOFMEMORY);
  EXPECT_EQ(E_OUTOFMEMORY, buffer->MapRegion(0, 10, &p));
  EXPECT_EQ(nullptr, p);
  ASSERT_EQ(S_OK, buffer->MapRegion(0, 10, &p));
  EXPECT_EQ(S_OK, buffer->UnmapRegion(p));

  // A Win32 error number becomes its HRESULT.
  Force("VBuffer.Create", static_cast<HRESULT>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(E_ACCESSDENIED, buffer->Create(100, u"Again"));
}

}  // namespace
