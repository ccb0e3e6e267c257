// A machine root the platform refuses (another account's folder, one others may write, another
// account's link) is named by the front end in the words the install step uses, and nothing is
// made; the rightful root goes on to the front end's own checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "testsupport/OtherAccount.h"
#include "testsupport/TempFolders.h"

namespace frontend_test {
namespace {

struct ProgramRun {
  int status = -1;
  std::string output;
};

// A program of the build's bin folder with the machine root `root`.
ProgramRun RunWithRoot(const std::string& root, const std::string& program, const std::string& arguments) {
  const std::string command = "PLATFORM_ROOT='" + root + "' '" + std::string(TT35_BIN_DIR) + "/" + program + "' " +
                              arguments + " 2>&1";
  ProgramRun run;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return run;
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) run.output.append(chunk, n);
  const int status = ::pclose(out);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class RefusedRootTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testsupport::OtherAccount(&stranger_, &why)) GTEST_SKIP() << why;
    dir_ = testsupport::MakeTempFolder("tt35-roots");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (!dir_.empty()) testsupport::RemoveFolder(dir_);
  }
  testsupport::Account stranger_;
  std::string dir_;
};

TEST_F(RefusedRootTest, TheFrontEndNamesTheRootsProblemAsTheInstallStepDoes) {
  const std::string owned = dir_ + "/owned", open = dir_ + "/open", good = dir_ + "/good", link = dir_ + "/link";
  ASSERT_EQ(::mkdir(owned.c_str(), 0700), 0);
  ASSERT_EQ(::chown(owned.c_str(), stranger_.uid, stranger_.gid), 0);
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), stranger_.uid, stranger_.gid), 0);

  const struct {
    const char* what;
    std::string root;
    std::string reason;
  } cases[] = {
      {"another account's folder", owned, "the folder belongs to another account (uid " + std::to_string(stranger_.uid) + ")"},
      {"a folder others may write", open, "the folder can be written by other accounts"},
      {"another account's link", link, "the link belongs to another account (uid " + std::to_string(stranger_.uid) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun install = RunWithRoot(c.root, "tt35-install", "install");
    const std::string out = dir_ + "/out";
    const ProgramRun scan = RunWithRoot(c.root, "tt35-frontend", out);
    EXPECT_EQ(install.status, 1) << install.output;
    EXPECT_EQ(scan.status, 1) << scan.output;
    const std::string said = "the machine root " + c.root + " cannot be used: ";
    ASSERT_EQ(FirstLine(install.output).rfind("tt35-install: " + said, 0), 0u) << install.output;
    EXPECT_NE(install.output.find(c.reason), std::string::npos) << install.output;
    EXPECT_EQ(FirstLine(scan.output), "tt35-frontend: " + FirstLine(install.output).substr(std::strlen("tt35-install: ")));
    EXPECT_FALSE(std::filesystem::exists(out)) << "the front end made its folder before it refused the root";
  }

  // The owner's own root passes: the front end goes on and finds no scanner installed there.
  const ProgramRun scan = RunWithRoot(good, "tt35-frontend", dir_ + "/good-out");
  EXPECT_EQ(scan.status, 9) << scan.output;
  EXPECT_NE(scan.output.find("no scanner is installed as instance 0001"), std::string::npos) << scan.output;
}

}  // namespace
}  // namespace frontend_test
