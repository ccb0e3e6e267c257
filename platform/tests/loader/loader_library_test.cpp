/*
 * Checks the library loader end to end: search order, load counting, entry point timing, export
 * lookup and module paths. Tests place built fixture libraries in a temporary root that plays
 * drive C, load them through the Win32-style calls, and read the fixture's debug output to see
 * when constructors, attach, detach and destructors ran. Cases that depend on how a process starts
 * or exits run a separate probe program and compare its output. Loaded modules are shared by the
 * whole process, so a fixture library left loaded would be found by later bare-name loads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loader_test_support.h"
#include "platform/env.h"
#include "platform/loader.h"
#include "platform/paths.h"
#include "platform/test/debug.h"
#include "platform/test/loader.h"
#include "platform/test/root.h"
#include "platform/text.h"
#include "platform/version.h"

using namespace platform;

namespace {

// Used both as the place a fixture is installed and as the path it is loaded by, so the two must
// stay the same.
constexpr char16_t kFixturePath[] = u"C:\\Program Files\\Zendrel\\TT35\\LoaderFixture.dll";

using AnswerFn = int (*)();
using ModuleFn = HMODULE (*)();

// Builds the string from the returned length, so the terminator is not part of it. A path that
// does not fit in 1024 units would come back cut.
std::u16string ModulePath(HMODULE module) {
  WCHAR buffer[1024];
  DWORD n = GetModuleFileNameW(module, buffer, 1024);
  return std::u16string(buffer, n);
}

// Answers lines.size() when the line is absent, so a result below the size means present.
// Comparisons between two indexes have to rule out that value first.
size_t IndexOf(const std::vector<std::u16string>& lines, std::u16string_view line) {
  return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

class LoaderTest : public ::testing::Test {
 protected:
  // Undoes modules and exports a test marked as missing, since those marks are not held by the
  // fixture object and would reach the next test.
  void TearDown() override { test::ResetSystemModules(); }
  test::TempRoot root_;
};

TEST_F(LoaderTest, AttachFollowsEveryConstructorAndDetachPrecedesEveryDestructor) {
  loader_test::Install(root_, "LoaderFixture.dll", kFixturePath);
  // The capture has to exist before the load, because the constructors and attach write their
  // lines during LoadLibraryW.
  test::DebugOutputCapture capture;
  HMODULE module = LoadLibraryW(kFixturePath);
  ASSERT_NE(module, nullptr) << GetLastError();
  std::vector<std::u16string> lines = capture.Lines();
  size_t attach = IndexOf(lines, u"attach\n");
  ASSERT_LT(attach, lines.size());
  // An absent constructor line gives lines.size(), which is above attach, so this comparison
  // catches missing lines as well as late ones.
  for (auto ctor : {u"fixture constructor\n", u"late constructor\n", u"static-library constructor\n"})
    EXPECT_LT(IndexOf(lines, ctor), attach) << ToUtf8(ctor);

  // The entry point got the handle LoadLibraryW answers; exports are found by name.
  auto fixtureModule = reinterpret_cast<ModuleFn>(GetProcAddress(module, "FixtureModule"));
  ASSERT_NE(fixtureModule, nullptr);
  EXPECT_EQ(fixtureModule(), module);
  auto answer = reinterpret_cast<AnswerFn>(GetProcAddress(module, "FixtureAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  // Leaves only unload output in the capture for the detach checks.
  capture.Clear();
  EXPECT_TRUE(FreeLibrary(module));
  lines = capture.Lines();
  size_t detach = IndexOf(lines, u"detach\n");
  ASSERT_LT(detach, lines.size());
  for (auto dtor : {u"fixture destructor\n", u"late destructor\n", u"static-library destructor\n"}) {
    // Presence is checked first because an absent line gives lines.size(), which would pass the
    // "after detach" comparison.
    ASSERT_LT(IndexOf(lines, dtor), lines.size()) << ToUtf8(dtor);
    EXPECT_GT(IndexOf(lines, dtor), detach) << ToUtf8(dtor);
  }
  EXPECT_EQ(GetModuleHandleW(u"LoaderFixture.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(LoaderTest, LoadsAreCountedAndTheLastFreeUnloads) {
  loader_test::Install(root_, "LoaderFixture.dll", kFixturePath);
  test::DebugOutputCapture capture;
  HMODULE first = LoadLibraryW(kFixturePath);
  ASSERT_NE(first, nullptr);
  // By bare name the loaded module is found first, whatever the case.
  HMODULE second = LoadLibraryW(u"loaderfixture.DLL");
  EXPECT_EQ(second, first);
  // Both loads return the same handle and raise one count, so two frees are needed and it does not
  // matter which variable is passed to them.
  EXPECT_EQ(test::ModuleLoadCount(first), 2);
  EXPECT_EQ(GetModuleHandleW(u"LOADERFIXTURE.dll"), first);

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleW(u"LoaderFixture.dll"), first);
  // An index equal to the number of lines means detach has not run: the first free only lowers the
  // count.
  EXPECT_EQ(IndexOf(capture.Lines(), u"detach\n"), capture.Lines().size());
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(GetModuleHandleW(u"LoaderFixture.dll"), nullptr);
  EXPECT_LT(IndexOf(capture.Lines(), u"detach\n"), capture.Lines().size());
  // Once unloaded, the old handle is no longer known, so a further free fails instead of lowering
  // a count.
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(LoaderTest, FalseFromAttachFailsTheLoadAndUnloads) {
  loader_test::Install(root_, "LoaderFixture.dll", kFixturePath);
  // Must be set before the load, as the fixture's entry point decides its answer while
  // LoadLibraryW is still running.
  ASSERT_TRUE(SetEnvironmentVariableW(u"LoaderFixtureAttach", u"FALSE"));
  test::DebugOutputCapture capture;
  EXPECT_EQ(LoadLibraryW(kFixturePath), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  std::vector<std::u16string> lines = capture.Lines();
  // The three comparisons form a chain, attach < detach < destructor < size, so the last one also
  // proves that all three lines are present. Detach runs even though attach refused.
  EXPECT_LT(IndexOf(lines, u"attach\n"), IndexOf(lines, u"detach\n"));
  EXPECT_LT(IndexOf(lines, u"detach\n"), IndexOf(lines, u"fixture destructor\n"));
  EXPECT_LT(IndexOf(lines, u"fixture destructor\n"), lines.size());
  EXPECT_EQ(GetModuleHandleW(u"LoaderFixture.dll"), nullptr);

  // The library can be loaded once attach agrees.
  ASSERT_TRUE(SetEnvironmentVariableW(u"LoaderFixtureAttach", nullptr));
  HMODULE module = LoadLibraryW(kFixturePath);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(LoaderTest, BareNamesFollowTheSearchOrder) {
  struct Case {
    const char* what;
    std::vector<std::u16string> placed;  // folders holding a copy
    std::u16string expected;             // folder it loads from; empty: not found
  };
  const std::u16string system = u"C:\\Windows\\System32", windows = u"C:\\Windows",
                       pathA = u"C:\\Program Files\\Common Files\\Zendrel", pathB = u"C:\\Tools";
  const std::vector<Case> cases = {
      {"system folder before the Windows folder", {windows, system, pathA}, system},
      {"Windows folder before Path", {pathA, windows}, windows},
      {"Path folders in order", {pathB, pathA}, pathA},
      {"later Path folder", {pathB}, pathB},
      {"nowhere", {}, u""},
  };
  // The Path mixes a folder that does not exist, one with a trailing backslash and one in quotes.
  // The search has to skip the first and clean up the other two for the cases below to find their
  // copies.
  ASSERT_TRUE(SetEnvironmentVariableW(u"Path", (u"C:\\Missing;" + pathA + u"\\;\"" + pathB + u"\"").c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> copies;
    // Install returns the host path of the copy, which is kept so that the copy can be deleted
    // after the case.
    for (const auto& folder : c.placed)
      copies.push_back(loader_test::Install(root_, "NoBlock.dll", folder + u"\\Searched.dll"));
    HMODULE module = LoadLibraryW(u"Searched.dll");
    if (c.expected.empty()) {
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    } else {
      ASSERT_NE(module, nullptr);
      // Compared without case, so the check is about which folder won and not about how its name
      // is spelled.
      EXPECT_TRUE(EqualsNoCase(ModulePath(module), c.expected + u"\\Searched.dll")) << ToUtf8(ModulePath(module));
      // Without this free, the next case would get the already loaded module by its bare name and
      // no folder would be searched.
      EXPECT_TRUE(FreeLibrary(module));
    }
    // A leftover copy in an earlier folder would win the next case: "later Path folder" expects
    // pathB, but a copy still in pathA would be found first.
    for (const auto& copy : copies) std::filesystem::remove(copy);
  }
}

TEST_F(LoaderTest, TheExecutablesFolderIsSearchedFirst) {
  // The test program lives outside drive_c; its folder holds the built fixtures.
  HMODULE module = LoadLibraryW(u"NoBlock.dll");
  ASSERT_NE(module, nullptr);
  // Nothing was installed in the root, so the library can only come from the build folder, and its
  // host path is reported in Windows form.
  EXPECT_EQ(ModulePath(module), HostPathToWindows((loader_test::BuildFolder() / "NoBlock.dll").string()));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(LoaderTest, GetProcAddressAnswersOnlyTheModulesOwnExports) {
  HMODULE module = LoadLibraryW(u"NoBlock.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "NoBlockValue"), nullptr);
  // A plain dlsym on a library handle also searches the library's dependencies, where malloc can
  // be found. The loader has to reject names the module does not export itself.
  for (const char* name : {"Missing", "malloc", "GetLastError"}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << name;
  }
  EXPECT_TRUE(FreeLibrary(module));
  // After the unload the module itself is unknown, so the error changes from ERROR_PROC_NOT_FOUND
  // to ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(GetProcAddress(module, "NoBlockValue"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(LoaderTest, MissingFilesAndUnknownNamesFailWith126) {
  // A full path to a file that does not exist, a bare name the search does not find, and a path
  // that names a folder all end in the same error.
  for (const char16_t* name : {u"C:\\Nowhere\\X.dll", u"Mscoree.dll", u"C:\\Windows"}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(name), nullptr) << ToUtf8(name);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << ToUtf8(name);
  }
  // A file that is not a library.
  std::filesystem::path text = root_.HostPathOf(u"C:\\Windows\\System32\\Text.dll");
  // The temporary stream is destroyed at the end of this statement, so the text is written and the
  // file closed before the load tries it.
  std::ofstream(text) << "not a library";
  EXPECT_EQ(LoadLibraryW(u"Text.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleW(u"Mscoree.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(LoaderTest, PseudoModulesAnswerThePlatformsFunctions) {
  HMODULE version = LoadLibraryW(u"VERSION.dll");
  ASSERT_NE(version, nullptr);
  // The export is the platform's own function, so the two addresses must be identical and not
  // merely both non-null.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(version, "VerQueryValueW")), reinterpret_cast<void*>(&VerQueryValueW));
  EXPECT_NE(GetProcAddress(LoadLibraryW(u"Wtsapi32.dll"), "WTSQuerySessionInformationW"), nullptr);
  EXPECT_NE(GetProcAddress(LoadLibraryW(u"kernel32.dll"), "GetSystemWow64DirectoryW"), nullptr);
  // Present without a load, as a system library already mapped into the process.
  EXPECT_NE(GetModuleHandleW(u"ADVAPI32.DLL"), nullptr);
  // Freeing a pseudo-module succeeds but does not unload it: the lookup below still finds the same
  // handle.
  EXPECT_TRUE(FreeLibrary(version));
  EXPECT_EQ(GetModuleHandleW(u"Version.dll"), version);

  // Hides one export while the rest of the module keeps answering, as GetFileVersionInfoW shows.
  test::SetSystemExportMissing(u"version.dll", "VerQueryValueW", true);
  EXPECT_EQ(GetProcAddress(version, "VerQueryValueW"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_NE(GetProcAddress(version, "GetFileVersionInfoW"), nullptr);

  // A module marked missing disappears from both loading and handle lookup until the reset, even
  // though it was loaded earlier in this test.
  test::SetSystemModuleMissing(u"Wtsapi32.dll", true);
  EXPECT_EQ(LoadLibraryW(u"Wtsapi32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleW(u"wtsapi32.dll"), nullptr);
  test::ResetSystemModules();
  EXPECT_NE(LoadLibraryW(u"Wtsapi32.dll"), nullptr);
}

TEST_F(LoaderTest, ModuleFileNameTruncatesWithError122) {
  loader_test::Install(root_, "LoaderFixture.dll", kFixturePath);
  Library library(kFixturePath);
  ASSERT_TRUE(library);
  const std::u16string full = kFixturePath;
  EXPECT_EQ(ModulePath(library.Get()), full);
  struct Case {
    DWORD size;
    DWORD answer;
    DWORD error;
  };
  const DWORD len = static_cast<DWORD>(full.size());
  // The size includes the terminator. With len + 1 the path fits; with len it loses its last
  // character yet the answer is still len, so only the error code tells the two apart. With 5 the
  // text is "C:\P" and the answer is 5.
  for (const Case& c : {Case{len + 1, len, ERROR_SUCCESS}, Case{len, len, ERROR_INSUFFICIENT_BUFFER},
                        Case{5, 5, ERROR_INSUFFICIENT_BUFFER}}) {
    // One unit more than the size passed on, filled with '#', so a write past the end shows up in
    // the last element.
    std::vector<WCHAR> buffer(c.size + 1, u'#');
    // The fitting case expects ERROR_SUCCESS, which an error left from an earlier call would
    // spoil.
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(library.Get(), buffer.data(), c.size), c.answer) << c.size;
    EXPECT_EQ(GetLastError(), c.error) << c.size;
    size_t text = std::min<size_t>(len, c.size - 1);
    EXPECT_EQ(std::u16string(buffer.data()), full.substr(0, text));
    EXPECT_EQ(buffer[c.size], u'#');  // nothing written past the buffer
  }
}

TEST_F(LoaderTest, ExecutablePathIsThePathItWasStartedBy) {
  // A hard link and a symbolic link named like an instance program, as the tests of the service do.
  std::filesystem::path folder = root_.HostPathOf(u"C:\\Program Files\\Zendrel\\TT35");
  std::filesystem::create_directories(folder);
  std::filesystem::path probe = loader_test::BuildFolder() / "loader_probe";
  std::filesystem::path hard = folder / "TT35HS_0001_3.exe", soft = folder / "TT35HS_0002_1.exe";
  std::error_code ec;
  std::filesystem::create_hard_link(probe, hard, ec);
  // Hard links cannot cross file systems, so a copy is used when the temporary root and the build
  // folder lie on different ones.
  if (ec) std::filesystem::copy_file(probe, hard);
  std::filesystem::create_symlink(probe, soft);
  for (const auto& [path, expected] : {std::pair{hard, u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_0001_3.exe"},
                                       std::pair{soft, u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_0002_1.exe"}}) {
    // The probe gets the same root, so it can turn its host path back into a path on drive C. The
    // symbolic link must be reported under its own name and not resolved to loader_probe.
    loader_test::ProbeResult r = loader_test::Run(path.string(), {"path"}, {}, root_.HostPath());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, ToUtf8(expected) + "\n");
  }
}

TEST_F(LoaderTest, EntryPointRunsUnderAPlainDlopenAndAtProcessExit) {
  std::string fixture = loader_test::Install(root_, "LoaderFixture.dll", kFixturePath);
  std::string probe = (loader_test::BuildFolder() / "loader_probe").string();
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::string life =
      "fixture constructor\nlate constructor\nstatic-library constructor\nattach\n";
  // Destructors run in the reverse order of the constructors in the string above, with detach
  // ahead of them all.
  const std::string end = "detach\nstatic-library destructor\nlate destructor\nfixture destructor\n";
  // With "dlopen-close" the end block falls between the probe's two messages, so it runs inside
  // the close. The two exit cases never close the library, and the same block comes at process
  // exit. The dlopen cases take the host path, the load case the Windows path.
  for (const Case& c : {Case{{"dlopen-close", fixture}, life + "probe: opened\n" + end + "probe: closed\n"},
                        Case{{"dlopen-exit", fixture}, life + "probe: opened\n" + end},
                        Case{{"load-exit", ToUtf8(kFixturePath)}, life + "probe: loaded\n" + end}}) {
    // The variable sends debug output to standard error, where it mixes with the probe's own
    // messages in one stream. That allows the exact order to be compared.
    loader_test::ProbeResult r = loader_test::Run(probe, c.args, {"PLATFORM_DEBUG_OUTPUT=1"}, root_.HostPath());
    EXPECT_EQ(r.exitCode, 0) << c.args[0];
    EXPECT_EQ(r.err, c.expected) << c.args[0];
  }
}

}  // namespace
