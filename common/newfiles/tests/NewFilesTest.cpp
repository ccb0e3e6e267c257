// Files made in a folder another account may write: named only when whole, never through a link,
// never over a name already taken unless asked, and always in the folder opened at the start.
#include "common/NewFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/OtherAccount.h"
#include "testsupport/TempFolders.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// What the folder holds, hidden names too, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int Write(newfiles::NewFile& file, const std::string& text) {
  return ::write(file.Fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : errno;
}

// Each case runs with unnamed files and with the random hidden names of a file system without them.
class NewFilesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    root_ = testsupport::MakeTempFolder("newfiles");
    ASSERT_FALSE(root_.empty());
    dir_ = root_ + "/out";
    elsewhere_ = root_ + "/elsewhere";
    fs::create_directory(dir_);
    fs::create_directory(elsewhere_);
    ASSERT_EQ(folder_.Open(dir_), 0);
    if (!GetParam()) folder_.UseNamedTemporaries();
  }
  void TearDown() override {
    folder_.Close();
    testsupport::RemoveFolder(root_);
  }
  std::string root_, dir_, elsewhere_;
  newfiles::Folder folder_;
};

TEST_P(NewFilesTest, AFileIsSeenUnderItsNameOnlyWhenWholeAndAFileGivenUpLeavesNothing) {
  newfiles::NewFile file;
  ASSERT_EQ(file.Make(folder_, "page-001-front.pnm"), 0);
  ASSERT_EQ(Write(file, "P5\n1 1\n255\n"), 0);
  EXPECT_FALSE(fs::exists(dir_ + "/page-001-front.pnm"));
  if (GetParam()) {
    EXPECT_TRUE(Names(dir_).empty());
  }
  ASSERT_EQ(file.Commit(), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Read(dir_ + "/page-001-front.pnm"), "P5\n1 1\n255\n");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"page-001-front.pnm"});

  {
    newfiles::NewFile abandoned, dropped;
    ASSERT_EQ(abandoned.Make(folder_, "page-002-front.pnm"), 0);
    ASSERT_EQ(dropped.Make(folder_, "page-002-back.pnm"), 0);
    ASSERT_EQ(Write(abandoned, "half"), 0);
    abandoned.Abandon();
  }  // `dropped` ends uncommitted
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"page-001-front.pnm"});
}

// Whatever holds the name already, a file never takes it: the holder, and what a link points at,
// stay as they were, and nothing of the new file is left.
TEST_P(NewFilesTest, ANameAlreadyTakenIsKeptAndNeverWrittenThrough) {
  struct Holder {
    const char* what;
    std::function<void(const std::string& at, const std::string& target)> plant;
  };
  const std::vector<Holder> holders = {
      {"a file", [](const std::string& at, const std::string&) { Put(at, "earlier"); }},
      {"a link to a file", [](const std::string& at, const std::string& target) {
         Put(target, "root-only");
         fs::create_symlink(target, at);
       }},
      {"a link to nothing", [](const std::string& at, const std::string& target) { fs::create_symlink(target, at); }},
      {"a folder", [](const std::string& at, const std::string&) { fs::create_directory(at); }},
  };
  int n = 0;
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.what);
    const std::string name = "side-" + std::to_string(++n) + ".pnm";
    const std::string target = elsewhere_ + "/" + name;
    holder.plant(dir_ + "/" + name, target);
    const bool targetWas = fs::exists(target);
    const std::string targetText = targetWas ? Read(target) : "";
    const std::vector<std::string> before = Names(dir_);

    newfiles::NewFile file;
    ASSERT_EQ(file.Make(folder_, name), 0);
    ASSERT_EQ(Write(file, "P6 scanned"), 0);
    EXPECT_EQ(file.Commit(newfiles::Existing::kKeep), EEXIST);
    EXPECT_EQ(Names(dir_), before);
    EXPECT_EQ(fs::exists(target), targetWas);
    if (targetWas) {
      EXPECT_EQ(Read(target), targetText);
    }
    if (holder.what == std::string("a file")) {
      EXPECT_EQ(Read(dir_ + "/" + name), "earlier");
    }
  }
}

// Asked to replace, the entry at the name is replaced: a link is replaced itself, never written through.
TEST_P(NewFilesTest, AReplacedNameIsTheNewFileAndALinkThereLeadsNowhere) {
  const std::string target = elsewhere_ + "/state";
  Put(target, "root-only");
  fs::create_symlink(target, dir_ + "/by-link.state");
  fs::create_symlink(elsewhere_ + "/missing", dir_ + "/dangling.state");
  Put(dir_ + "/plain.state", "old");
  for (const char* name : {"by-link.state", "dangling.state", "plain.state", "new.state"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(newfiles::WriteWhole(folder_, name, "fresh", 5, newfiles::Existing::kReplace, 0666, true), 0);
    EXPECT_FALSE(fs::is_symlink(dir_ + "/" + name));
    EXPECT_EQ(Read(dir_ + "/" + name), "fresh");
  }
  EXPECT_EQ(Read(target), "root-only");
  EXPECT_FALSE(fs::exists(elsewhere_ + "/missing"));
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"by-link.state", "dangling.state", "new.state", "plain.state"}));
  // A folder at the name is not replaced, and nothing of the file stays.
  fs::create_directory(dir_ + "/a-folder");
  EXPECT_NE(newfiles::WriteWhole(folder_, "a-folder", "x", 1, newfiles::Existing::kReplace), 0);
  EXPECT_TRUE(fs::is_directory(dir_ + "/a-folder"));
  EXPECT_EQ(Names(dir_).size(), 5u);
}

// The folder's path swapped for a link to another folder after it was opened: the files still go
// to the folder that was opened, files started before the swap and after it alike.
TEST_P(NewFilesTest, AFolderSwappedForALinkAfterItWasOpenedGetsNothing) {
  newfiles::NewFile before, after;
  ASSERT_EQ(before.Make(folder_, "page-001-front.pnm"), 0);
  fs::rename(dir_, root_ + "/moved");
  fs::create_symlink(elsewhere_, dir_);
  ASSERT_EQ(after.Make(folder_, "page-002-front.pnm"), 0);
  ASSERT_EQ(Write(before, "1"), 0);
  ASSERT_EQ(Write(after, "2"), 0);
  ASSERT_EQ(before.Commit(), 0);
  ASSERT_EQ(after.Commit(), 0);
  ASSERT_EQ(newfiles::WriteWhole(folder_, "page-003-front.pnm", "3", 1, newfiles::Existing::kKeep), 0);
  EXPECT_TRUE(Names(elsewhere_).empty());
  EXPECT_EQ(Names(root_ + "/moved"),
            (std::vector<std::string>{"page-001-front.pnm", "page-002-front.pnm", "page-003-front.pnm"}));
}

// A plain account cannot link a file in by its descriptor alone (that takes a privilege): its files
// are named through the process's own descriptor links, with the same rules.
TEST_P(NewFilesTest, APlainAccountsFilesAreNamedByTheSameRules) {
  testsupport::Account account;
  std::string why;
  if (!testsupport::OtherAccount(&account, &why)) GTEST_SKIP() << why;
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir_.c_str(), account.uid, account.gid), 0);
  Put(dir_ + "/taken.pnm", "earlier");
  const bool unnamed = GetParam();
  const pid_t child = testsupport::StartAsAccount(account, [&] {
    newfiles::Folder folder;
    if (folder.Open(dir_) != 0) return 10;
    if (!unnamed) folder.UseNamedTemporaries();
    newfiles::NewFile file, taken;
    if (file.Make(folder, "page.pnm") != 0 || Write(file, "mine") != 0) return 11;
    if (taken.Make(folder, "taken.pnm") != 0 || Write(taken, "mine") != 0) return 12;
    if (const int e = file.Commit()) return 20 + e % 80;
    return taken.Commit() == EEXIST ? 0 : 13;
  });
  EXPECT_EQ(testsupport::EndChild(child, 30000), 0);
  EXPECT_EQ(Read(dir_ + "/page.pnm"), "mine");
  EXPECT_EQ(Read(dir_ + "/taken.pnm"), "earlier");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"page.pnm", "taken.pnm"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/page.pnm").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, account.uid);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, NewFilesTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "HiddenNames"; });

TEST(NewFilesNames, ANameThatIsNotAPlainNameInTheFolderIsRefused) {
  const std::string root = testsupport::MakeTempFolder("newfiles");
  ASSERT_FALSE(root.empty());
  newfiles::Folder folder;
  ASSERT_EQ(folder.Open(root), 0);
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../up", "sub/name", std::string(256, 'n')}) {
    newfiles::NewFile file;
    EXPECT_EQ(file.Make(folder, name), EINVAL) << name;
  }
  // A long name keeps its whole self; only its hidden temporary is cut to fit.
  const std::string longest(255, 'n');
  newfiles::Folder named;
  ASSERT_EQ(named.Open(root), 0);
  named.UseNamedTemporaries();
  EXPECT_EQ(newfiles::WriteWhole(named, longest, "x", 1, newfiles::Existing::kKeep), 0);
  EXPECT_TRUE(fs::exists(root + "/" + longest));
  EXPECT_EQ(newfiles::WriteWhole(root + "/by-path", "y", 1, newfiles::Existing::kKeep), 0);
  EXPECT_EQ(Read(root + "/by-path"), "y");
  newfiles::Folder notAFolder;
  EXPECT_EQ(notAFolder.Open(root + "/by-path"), ENOTDIR);
  EXPECT_EQ(newfiles::WriteWhole(root + "/missing/file", "z", 1, newfiles::Existing::kKeep), ENOENT);
  testsupport::RemoveFolder(root);
}

}  // namespace
