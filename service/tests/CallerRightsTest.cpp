// Calls from other processes act with their caller's rights where the client names what the
// service touches: buffers opened by name (code 20, Read) and the paths of the help extraction
// (code 36). The service runs as LocalSystem, as it is installed, so whatever it opens without
// taking on its caller's rights it opens with the rights of the system.
#include <filesystem>
#include <fstream>
#include <string>

#include "ScannerProcessState.h"
#include "ScannerTestSupport.h"
#include "fixtures/LLDDouble.h"
#include "outside/PipelineFramework.h"
#include "pipeline/PipelineClasses.h"
#include "platform/com.h"
#include "platform/mapping.h"
#include "platform/test/daemon.h"
#include "platform/test/impersonation.h"
#include "platform/test/process.h"
#include "platform/token.h"

using namespace platform;
using namespace outside;
using namespace service_test;

namespace {

void* const kOpenHandle = reinterpret_cast<void*>(0x5CA22E11);
constexpr DWORD kClientPid = 0x6161;
// The two users differ in the last number alone, 1002 against 1001, so a comparison has to take in
// the whole SID.
constexpr char16_t kOtherUser[] = u"S-1-5-21-1111111111-2222222222-3333333333-1002";
constexpr char16_t kClientUser[] = u"S-1-5-21-1111111111-2222222222-3333333333-1001";
constexpr char16_t kLocalSystem[] = u"S-1-5-18";

// Session 1 matches the one SetUp records for the scanner. An empty userSid stands for a caller
// whose user is not known.
CallerIdentity Caller(std::u16string userSid) {
  CallerIdentity caller;
  caller.processId = kClientPid;
  caller.sessionId = 1;
  caller.userSid = std::move(userSid);
  return caller;
}

// The client that made the buffers it names.
CallerIdentity OwnUser() { return Caller(kClientUser); }

void RunAsLocalSystem() { test::SetProcessIdentity(test::ProcessIdentity{kLocalSystem, u"SYSTEM"}); }

class CallerRightsTest : public DoubleScannerTest {
 protected:
  void SetUp() override {
    DoubleScannerTest::SetUp();
    RunAsLocalSystem();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The classes are registered after COM is up and before the scanner is made; TearDown goes
    // back in the opposite order.
    pipeline::RegisterClassesInProcess();
    scanner_ = Make();
    ASSERT_NE(state_, nullptr);
    scanner_->SetOpened(kOpenHandle);
    scanner_->SetClientSession(1);
  }
  void TearDown() override {
    // The scanner goes first, while COM and the pipeline classes are still there for whatever it
    // has left to release.
    scanner_.reset();
    pipeline::UnregisterClassesInProcess();
    CoUninitialize();
    test::ResetProcessIdentity();
  }

  // Sends the control word inside RunAsCaller, or straight from this thread when caller is null.
  // hr starts as E_UNEXPECTED, so a call that never ran cannot pass for one that answered S_OK.
  HRESULT ControlAs(const CallerIdentity* caller, LONG word, const std::u16string& xml) {
    HRESULT hr = E_UNEXPECTED;
    auto call = [&] {
      BStr in(xml.c_str()), out;
      Variant bufIn, bufOut;
      hr = scanner_->raw_Control(word, in.Get(), out.Out(), &bufIn, &bufOut);
    };
    if (caller)
      test::RunAsCaller(*caller, call);
    else
      call();
    return hr;
  }

  std::unique_ptr<TestScanner> scanner_;
};

// The 4096 asked for equals the size of the mappings the test makes, so the size gives no reason
// for a refusal.
std::u16string OpenRequest(const std::u16string& name) {
  return u"<Parameters><MMFName>" + name + u"</MMFName><ReqSize>4096</ReqSize></Parameters>";
}

TEST_F(CallerRightsTest, NamedBufferOpensWithTheCallersRights) {
  test::ForeignProcess client(0xFFFFFFFFu, kClientUser);
  test::ForeignProcess other(0xFFFFFFFFu, kOtherUser);
  // Each mapping belongs to the user of the process that made it. The handles must stay open for
  // the whole test, since a named mapping vanishes with its last handle.
  UniqueHandle own(client.CreateFileMappingW(4096, u"Global\\RightsOwn"));
  UniqueHandle foreign(other.CreateFileMappingW(4096, u"Global\\RightsOther"));
  UniqueHandle systems(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\RightsSystem"));
  ASSERT_TRUE(own && foreign && systems);

  const CallerIdentity user = OwnUser();
  const CallerIdentity unknown = Caller(u"");
  struct Case {
    const char* what;
    const CallerIdentity* caller;
    const char16_t* name;
    HRESULT expected;
  } cases[] = {
      {"the caller's own buffer", &user, u"Global\\RightsOwn", S_OK},
      {"a buffer LocalSystem made", &user, u"Global\\RightsSystem", S_OK},
      {"another user's buffer", &user, u"Global\\RightsOther", E_ACCESSDENIED},
      {"a caller platformd does not know", &unknown, u"Global\\RightsOwn", E_ACCESSDENIED},
      {"a missing buffer keeps its own answer", &user, u"Global\\RightsNone", static_cast<HRESULT>(0x80070002u)},
      {"a direct call acts as the service", nullptr, u"Global\\RightsOther", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ControlAs(c.caller, 20, OpenRequest(c.name)), c.expected);
    // A buffer that opened is closed again under the same identity, so no case meets one left open
    // by an earlier case: RightsOwn is named in the first and the fourth.
    if (c.expected == S_OK) {
      EXPECT_EQ(ControlAs(c.caller, 21, u"<Parameters><MMFName>" + std::u16string(c.name) + u"</MMFName></Parameters>"),
                S_OK);
    }
  }
  // The refusal ended the impersonation: this thread acts as itself again.
  HANDLE token = nullptr;
  // OpenThreadToken fails with ERROR_NO_TOKEN when the thread carries no impersonation token; one
  // left behind would make it succeed.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
}

class CallerReadTest : public CallerRightsTest {
 protected:
  void SetUp() override {
    CallerRightsTest::SetUp();
    LONG status = 0;
    // The lock is taken under kClientPid, the process id that Caller() puts into the identities,
    // and in session 1 as set by the base class.
    ASSERT_EQ(scanner_->raw_LockScanner(kClientPid, &status, 100), S_OK);
    // The client's buffers, made as the client.
    test::SetProcessIdentity(test::ProcessIdentity{kClientUser, u"client"});
    ASSERT_EQ(S_OK, CreateInstance(CLSID_RasterBlocks, CLSCTX_INPROC_SERVER, &blocks_));
    ASSERT_EQ(S_OK, blocks_->Allocate(4096, 2));
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, blocks_->GetBuffer(unknown.ReleaseAndGetAddressOf()));
    ComPtr<IVBuffer> raster;
    ASSERT_EQ(S_OK, unknown.As(&raster));
    rasterName_ = NameOf(raster.Get());
    ASSERT_EQ(S_OK, CreateInstance(CLSID_VBuffer, CLSCTX_INPROC_SERVER, &meta_));
    ASSERT_EQ(S_OK, meta_->Create(0x10000, u"Meta"));
    metaName_ = NameOf(meta_.Get());
    // Back to LocalSystem before any read: while the process still acted as the client, opening
    // the client's buffers would succeed without the service taking on any rights.
    RunAsLocalSystem();
    // Drops what the double recorded during set-up, so DriverRead judges just the calls of the
    // test.
    state_->Clear();
  }
  void TearDown() override {
    // Both buffers are released before the base class unregisters their classes and closes COM.
    blocks_.Reset();
    meta_.Reset();
    // Read sessions are kept outside the scanner object, so one left open would outlast it and
    // could make a later open answer busy.
    EndReadSessionOf(kClientPid);
    CallerRightsTest::TearDown();
  }
  // The check is an EXPECT because an ASSERT cannot stand in a function that returns a value.
  static std::u16string NameOf(IVBuffer* buffer) {
    BStr name;
    EXPECT_EQ(S_OK, buffer->GetName(name.Out()));
    return name.Str();
  }
  HRESULT ReadAs(const CallerIdentity& caller, const std::u16string& raster, const std::u16string& meta) {
    HRESULT hr = E_UNEXPECTED;
    test::RunAsCaller(caller, [&] {
      BStr r(raster.c_str()), m(meta.c_str());
      hr = scanner_->raw_Read(r.Get(), m.Get(), 6);
    });
    return hr;
  }
  bool DriverRead() {
    for (DWORD word : state_->Words())
      if (word == lld_double::kReadWord) return true;
    return false;
  }

  ComPtr<IRasterBlocks> blocks_;
  ComPtr<IVBuffer> meta_;
  std::u16string rasterName_, metaName_;
};

TEST_F(CallerReadTest, BuffersOfAnotherUserAreRefusedBeforeAnyRead) {
  test::ForeignProcess other(0xFFFFFFFFu, kOtherUser);
  UniqueHandle foreign(other.CreateFileMappingW(0x20000, u"Global\\RightsOtherRaster"));
  ASSERT_TRUE(foreign);
  // Raster and meta name are tried in turn, each time with the client's own buffer in the other
  // place, so a check of one cannot stand in for the check of the other.
  EXPECT_EQ(ReadAs(OwnUser(), u"Global\\RightsOtherRaster", metaName_), E_ACCESSDENIED);
  EXPECT_EQ(ReadAs(OwnUser(), rasterName_, u"Global\\RightsOtherRaster"), E_ACCESSDENIED);
  EXPECT_FALSE(DriverRead()) << "nothing may be read for a buffer the caller may not open";

  // The caller's own buffers pass the check and the driver is asked for the image.
  state_->reads.push_back(lld_double::ReadReply{0, {}, ErrorResult(12), 6});
  // The scripted reply fails with error 12, so no image is needed; all that counts is that the
  // answer is not the refusal.
  EXPECT_NE(ReadAs(OwnUser(), rasterName_, metaName_), E_ACCESSDENIED);
  EXPECT_TRUE(DriverRead());
}

#ifdef QSNUTILS_LIBRARY
// Code 36 copies the client's source to the client's destination with the client's rights: an
// ordinary user cannot have the service write into the program or system folders.
TEST_F(CallerRightsTest, HelpExtractionRunsWithTheCallersRights) {
  const auto host = [&](const char16_t* path) { return std::filesystem::path(root_.HostPathOf(path)); };
  const auto library = host(u"C:\\Program Files\\Common Files\\Zendrel\\QSNUtils.dll");
  std::filesystem::create_directories(library.parent_path());
  std::filesystem::copy_file(QSNUTILS_LIBRARY, library, std::filesystem::copy_options::overwrite_existing);
  // The destination folders exist beforehand, so a file that is absent later was refused and did
  // not merely lack its folder.
  std::filesystem::create_directories(host(u"C:\\ProgramData\\Zendrel"));
  std::filesystem::create_directories(host(u"C:\\Program Files\\Zendrel\\TT35"));
  std::filesystem::create_directories(host(u"C:\\Windows"));
  // The temporary stream closes at the end of this statement, so the source is complete on disk
  // before the first extraction.
  std::ofstream(host(u"C:\\ProgramData\\Zendrel\\help.chm")) << "help";

  const CallerIdentity user = OwnUser();
  const CallerIdentity systemCaller = Caller(kLocalSystem);
  struct Case {
    const char* what;
    const CallerIdentity* caller;
    const char16_t* destination;
    bool written;
  } cases[] = {
      {"a user writes where users may", &user, u"C:\\ProgramData\\Zendrel\\user.chm", true},
      {"a user into the program folder", &user, u"C:\\Program Files\\Zendrel\\TT35\\user.chm", false},
      {"a user into the Windows folder by a detour", &user, u"C:\\ProgramData\\..\\Windows\\user.chm", false},
      {"LocalSystem into the program folder", &systemCaller, u"C:\\Program Files\\Zendrel\\TT35\\system.chm", true},
      {"a direct call acts as the service", nullptr, u"C:\\Program Files\\Zendrel\\TT35\\direct.chm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string xml = std::u16string(u"<Parameters><Src>C:\\ProgramData\\Zendrel\\help.chm</Src><Dst>") +
                               c.destination + u"</Dst></Parameters>";
    // Code 36 answers S_OK for refused copies too; the look at the disk below is what tells the
    // cases apart.
    EXPECT_EQ(ControlAs(c.caller, 36, xml), S_OK);
    EXPECT_EQ(std::filesystem::exists(host(c.destination)), c.written);
  }
}
#endif

}  // namespace
