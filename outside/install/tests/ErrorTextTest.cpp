// The install's messages give codes as their documentation writes them, with words: an HRESULT in
// hexadecimal (a program's exit code too, when it is one), never as a decimal number.
#include <gtest/gtest.h>

#include "../ErrorText.h"

namespace install {
namespace {

TEST(ErrorText, CodesReadAsTheirDocumentationWritesThem) {
  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {HresultText(static_cast<platform::HRESULT>(0x80004005u)), "0x80004005 (unspecified failure)"},
      {HresultText(static_cast<platform::HRESULT>(0x80080005u)), "0x80080005 (the server program failed to start)"},
      {HresultText(static_cast<platform::HRESULT>(0x80070002u)), "0x80070002 (the file was not found)"},
      {HresultText(static_cast<platform::HRESULT>(0x8BAD0001u)), "0x8BAD0001"},
      {ExitCodeText(2147500037u), "0x80004005 (unspecified failure)"},
      {ExitCodeText(3), "exit code 3"},
      {Win32ErrorText(2), "error 2: the file was not found"},
      {Win32ErrorText(1060), "error 1060: the service is not installed"},
      {Win32ErrorText(4242), "error 4242"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace install
