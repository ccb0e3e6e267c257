// Two processes on one registry: each sees the other's writes at once, and writes made at the same
// time by both all arrive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/registry.h"
#include "platform/test/root.h"

namespace platform {
namespace {

constexpr auto kLimit = std::chrono::seconds(30);

LONG ReadDword(const char16_t* name, DWORD* value) {
  RegKey key;
  LONG rc = key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\Shared", KEY_READ);
  return rc == ERROR_SUCCESS ? key.QueryDword(name, value) : rc;
}

LONG WriteDword(const std::u16string& name, DWORD value) {
  RegKey key;
  LONG rc = key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\Shared", KEY_ALL_ACCESS);
  return rc == ERROR_SUCCESS ? key.SetDword(name, value) : rc;
}

// Polls until the value holds `expected`, within the limit.
bool WaitFor(const char16_t* name, DWORD expected) {
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    DWORD value = 0;
    if (ReadDword(name, &value) == ERROR_SUCCESS && value == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Waits for the child within the limit (killing it after), answering its exit status.
int Reap(pid_t child) {
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::u16string Name(const char16_t* prefix, int i) {
  std::string digits = std::to_string(i);
  return prefix + std::u16string(digits.begin(), digits.end());
}

TEST(RegistryProcesses, EachSeesTheOthersWritesAndConcurrentWritesAllArrive) {
  test::TempRoot root;
  ASSERT_EQ(WriteDword(u"Ready", 0), ERROR_SUCCESS);  // the database exists before the fork
  constexpr int kEach = 150;

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child: wait for the parent's signal, answer it, then write alongside the parent.
    int rc = WaitFor(u"Go", 1) ? 0 : 10;
    if (rc == 0 && WriteDword(u"Reply", 2) != ERROR_SUCCESS) rc = 11;
    for (int i = 0; rc == 0 && i < kEach; ++i) {
      if (WriteDword(Name(u"child", i), static_cast<DWORD>(i)) != ERROR_SUCCESS) rc = 12;
    }
    ::_exit(rc);
  }

  ASSERT_EQ(WriteDword(u"Go", 1), ERROR_SUCCESS);
  EXPECT_TRUE(WaitFor(u"Reply", 2));
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(WriteDword(Name(u"parent", i), static_cast<DWORD>(i)), ERROR_SUCCESS);
  }
  ASSERT_EQ(Reap(child), 0);

  RegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\Shared", KEY_READ), ERROR_SUCCESS);
  for (const char16_t* prefix : {u"parent", u"child"}) {
    for (int i = 0; i < kEach; ++i) {
      DWORD value = 0xFFFFFFFF;
      EXPECT_EQ(key.QueryDword(Name(prefix, i), &value), ERROR_SUCCESS);
      EXPECT_EQ(value, static_cast<DWORD>(i));
    }
  }
}

}  // namespace
}  // namespace platform
