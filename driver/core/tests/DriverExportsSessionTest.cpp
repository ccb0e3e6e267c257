// The model's driver object behind the built library's exports: open, lock, unlock and close, the
// device-ready test, and the scanner lock held by another process.
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <vector>

#include "platform/loader.h"
#include "platform/named.h"
#include "platform/oleauto.h"
#include "platform/test/daemon.h"
#include "platform/text.h"
#include "testsupport/InstalledFiles.h"
#include "testsupport/Polling.h"
#include "testsupport/SimulatedScannerTest.h"
#include "tt35ld/LLDExports.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

class DriverExportsSessionTest : public testsupport::SimulatedScannerTest {
 protected:
  void SetUp() override {
    SimulatedScannerTest::SetUp();
    // Kept loaded for the rest of the test program, as the service keeps it while its scanner lives.
    HMODULE module = testsupport::InstallAndLoad(root_, "TT35LD.dll", testsupport::kDriverLibraryPath);
    ASSERT_NE(module, nullptr) << platform::GetLastError();
    control_ = reinterpret_cast<LLD_CONTROL_PROC>(GetProcAddress(module, "Control"));
    ASSERT_NE(control_, nullptr);
  }

  // One command; answers the export's result and keeps the error result document.
  BOOL Run(void* handle, DWORD word, const void* in = nullptr, ULONGLONG inSize = 0, void* out = nullptr,
           ULONGLONG* outSize = nullptr, BSTR* text = nullptr) {
    BSTR err = nullptr;
    // The export takes its input through a non-const pointer, hence the cast.
    BOOL r = control_(handle, word, nullptr, text, const_cast<void*>(in), inSize, out, outSize, &err);
    error_ = err ? std::u16string(err) : std::u16string(u"<none>");
    SysFreeString(err);
    return r;
  }
  // Opens path_ through the export and returns the handle found in the output buffer. It does not
  // use Run because the path travels in the text argument, which Run leaves null.
  void* Open(BOOL* ok, ULONGLONG* size) {
    unsigned char out[8];
    // The fill pattern makes a null handle meaningful: after a refused open, h is null only if the
    // library itself cleared all eight bytes.
    std::memset(out, 0xCC, sizeof out);
    *size = sizeof out;
    BSTR err = nullptr;
    *ok = control_(nullptr, LLD_CC_OPEN, path_.c_str(), nullptr, nullptr, 0, out, size, &err);
    error_ = err ? std::u16string(err) : std::u16string(u"<none>");
    SysFreeString(err);
    void* h = nullptr;
    std::memcpy(&h, out, 8);
    return h;
  }
  // Reads the status word of an open handle; the tests below see 1 while the scanner is unlocked
  // and 2 while it is locked. The preset 0xFFFF shows up if the call succeeds without writing.
  DWORD Status(void* handle) {
    DWORD status = 0xFFFF;
    ULONGLONG size = sizeof status;
    EXPECT_TRUE(Run(handle, LLD_CC_STATUS, nullptr, 0, &status, &size));
    EXPECT_EQ(size, 4u);
    return status;
  }
  // The wait time is passed as a 4-byte input block; the address of the parameter stays valid
  // because the call is finished before Lock returns.
  BOOL Lock(void* handle, DWORD waitMs) { return Run(handle, LLD_CC_LOCK_SCANNER, &waitMs, sizeof waitMs); }

  // The code is written in decimal, so 0x8008 appears as 32776. Digits are plain ASCII and can be
  // widened one by one through the iterators.
  static std::u16string Document(int code, const char16_t* text) {
    const std::string digits = std::to_string(code);
    return u"<Result><ErrorCode>" + std::u16string(digits.begin(), digits.end()) + u"</ErrorCode><Description>" +
           text + u"</Description></Result>";
  }

  LLD_CONTROL_PROC control_ = nullptr;
  std::u16string error_;
};

TEST_F(DriverExportsSessionTest, OpenLockUnlockAndClose) {
  BOOL ok = FALSE;
  ULONGLONG size = 0;
  void* h = Open(&ok, &size);
  ASSERT_TRUE(ok) << std::string(error_.begin(), error_.end());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(size, 8u);
  // A successful open also answers a document, with code 0; a refused one answers none at all.
  EXPECT_EQ(error_, Document(0, u"OK"));

  EXPECT_EQ(Status(h), 1u);
  EXPECT_TRUE(Lock(h, 1000));
  EXPECT_EQ(Status(h), 2u);
  // Locks do not add up: after two locks the single unlock below brings the status back to 1.
  EXPECT_TRUE(Lock(h, 1000)) << "a second lock answers at once";
  EXPECT_TRUE(Run(h, LLD_CC_UNLOCK_SCANNER));
  EXPECT_EQ(Status(h), 1u);
  EXPECT_TRUE(Run(h, LLD_CC_UNLOCK_SCANNER)) << "unlocking an unlocked scanner only warns";

  // The open registered the driver path and created the wakeup event of the friendly name.
  EXPECT_EQ(DeviceKeyValue(u"0000", u"DRIVERPATH"), u"C:\\Windows\\System32\\TolvinT35.dll");
  test::NamedObjectInfo info;
  EXPECT_TRUE(test::FindNamedObject(u"Global\\TT35LLD_WakeupTransactionZendrel Tolvin T35", &info));

  EXPECT_TRUE(Run(h, LLD_CC_CLOSE));
  EXPECT_EQ(error_, u"<none>") << "a close leaves no object to answer for";
  // The closed handle value is passed once more on purpose; the export has to refuse it rather
  // than use the deleted object.
  EXPECT_FALSE(Run(h, LLD_CC_STATUS, nullptr, 0, nullptr, nullptr)) << "the handle is gone";
}

TEST_F(DriverExportsSessionTest, OpenRefusedWhileTheDeviceIsNotOnline) {
  // The order of the cases matters: the first needs the event to exist, and the second closes it
  // for good.
  struct Case {
    const char* name;
    bool closeEvent;
  } cases[] = {{"event reset", false}, {"event missing", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEvent(online_);
    if (c.closeEvent) {
      CloseHandle(online_);
      // Cleared so that the fixture does not keep a handle that is already closed.
      online_ = nullptr;
    }
    BOOL ok = TRUE;
    // Open sets the size to 8 before the call, so the 0 expected below must come from the library.
    ULONGLONG size = 0;
    void* h = Open(&ok, &size);
    EXPECT_FALSE(ok);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(error_, u"<none>");
  }
}

TEST_F(DriverExportsSessionTest, LockHeldByAnotherProcess) {
  BOOL ok = FALSE;
  ULONGLONG size = 0;
  void* h = Open(&ok, &size);
  ASSERT_TRUE(ok);

  test::ForeignProcess other;
  // This opens an existing semaphore and creates none, so the driver's open above has to come
  // first.
  HANDLE held = other.OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, SemaphoreName().c_str());
  ASSERT_NE(held, nullptr);
  // A wait of 0 takes the semaphore if it is free and otherwise returns at once, so it serves both
  // to grab the scanner and to probe who has it.
  ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0) << "the other process takes the scanner";

  EXPECT_FALSE(Lock(h, 200));
  EXPECT_EQ(error_, Document(0x8008, u"The scanner is in use by another application."));
  EXPECT_EQ(Status(h), 1u) << "the object stays open";

  ASSERT_TRUE(ReleaseSemaphore(held, 1, nullptr));
  EXPECT_TRUE(Lock(h, 1000));
  // The probe must time out here, as a success would take the semaphore. After the unlock the same
  // probe succeeds and really takes it, which is why a release follows.
  EXPECT_EQ(WaitForSingleObject(held, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "this process holds it now";
  EXPECT_TRUE(Run(h, LLD_CC_UNLOCK_SCANNER));
  EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0) << "the unlock gave it back";
  ReleaseSemaphore(held, 1, nullptr);

  EXPECT_TRUE(Run(h, LLD_CC_CLOSE));
}

// A program that ends with its driver object open or locked ends cleanly, whether it returns from
// main (the library freed) or calls exit() with the library loaded, and the scanner is free again.
TEST_F(DriverExportsSessionTest, AProgramEndingWithItsObjectOpenEndsCleanly) {
  // Runs the helper program once for each pairing of open or lock with return or exit, and after
  // each run checks that this process can open and lock the scanner.
  const std::string program = (testsupport::TestProgramFolder() / "lld_open_and_exit").string();
  const std::string library = ToUtf8(testsupport::kDriverLibraryPath), device = ToUtf8(path_);
  for (const char* hold : {"open", "lock"})
    for (const char* end : {"return", "exit"}) {
      SCOPED_TRACE(std::string(hold) + ", " + end);
      std::vector<std::string> words{program, library, device, hold, end};
      std::vector<char*> argv;
      // The pointers refer to the strings inside words, so words must stay unchanged until the
      // spawn. posix_spawn expects the null pointer that ends the list.
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      pid_t pid = -1;
      ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
      int status = 0;
      // WNOHANG makes each poll return at once, so a program that hangs fails the test at the time
      // limit instead of blocking it. The successful poll also reaps the child and fills status.
      ASSERT_TRUE(testsupport::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60000))
          << "the program did not end";
      EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      // The exit code has a meaning only after a normal exit; -1 stands for an end by signal and
      // can never equal 0.
      EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);

      BOOL ok = FALSE;
      ULONGLONG size = 0;
      void* h = Open(&ok, &size);
      ASSERT_TRUE(ok) << std::string(error_.begin(), error_.end());
      // An open alone would not prove much, since it can succeed while the scanner is held
      // elsewhere; the lock needs the semaphore itself.
      EXPECT_TRUE(Lock(h, 1000)) << "the ended program still holds the scanner";
      EXPECT_TRUE(Run(h, LLD_CC_CLOSE));
    }
}

}  // namespace
