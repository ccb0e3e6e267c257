// The scan-button application stand-in as a program: holds its objects for one scanner until its
// standard input ends; or, with --job-profiles, writes a set of job profiles for the user who runs
// it, one per function number, as the application keeps them after its set-up, and ends.
//   ScanButtonApp.exe <friendly name> [--no-channelmux] [--count N] [--maximum N]
//   ScanButtonApp.exe <friendly name> --job-profiles
// Prints "ready" once the objects exist (or "profiles written"); ends with 0, or 1 when they cannot
// be made.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buttonapp/ButtonApplication.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/token.h"

namespace {

using platform::DWORD;

// The running user's SID as text ("" when it cannot be read).
std::u16string UserSid() {
  platform::HANDLE token = nullptr;
  if (!platform::OpenProcessToken(platform::GetCurrentProcess(), platform::TOKEN_QUERY, &token)) return u"";
  std::u16string sid;
  DWORD needed = 0;
  platform::GetTokenInformation(token, platform::TokenUser, nullptr, 0, &needed);
  std::vector<platform::BYTE> buffer(needed);
  platform::LPWSTR text = nullptr;
  if (needed > 0 && platform::GetTokenInformation(token, platform::TokenUser, buffer.data(), needed, &needed) &&
      platform::ConvertSidToStringSidW(reinterpret_cast<platform::TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    sid = text;
    platform::LocalFree(text);
  }
  platform::CloseHandle(token);
  return sid;
}

// A job per function number: its name, output format, receiving application and scan settings.
struct Job {
  const char16_t* name;
  DWORD transfer;
  const char16_t* link;
  DWORD dataType;  // 4 colour, 2 gray, else black and white
  DWORD resolution;
  DWORD width, height;  // thousandths of an inch
};
constexpr Job kJobs[] = {
    {u"Invoices", 0x10008, u"Send to {Mailer}", 4, 200, 8268, 11693},
    {u"Letters", 0x400, u"Save to {Archive}", 2, 300, 8500, 11000},
    {u"Photos", 0x20002, u"Open in {Viewer}", 4, 300, 8500, 11000},
    {u"Receipts", 0x2000, u"Save to {Archive}", 2, 200, 8268, 11693},
    {u"Contracts", 0x8000, u"Save to {Archive}", 0, 300, 8500, 14000},
    {u"Drawings", 0x30004, u"Print on {Printer}", 0, 200, 8500, 11000},
    {u"Notes", 0x10, u"Open in {Editor}", 0, 300, 8268, 11693},
    {u"Tables", 0x100, u"Open in {Editor}", 0, 300, 8500, 11000},
    {u"Forms", 0x20002, u"Send to {Mailer}", 4, 150, 8500, 11000},
};
constexpr char16_t kLinkCache[] = u"C:\\ProgramData\\Zendrel\\LinkCache.dat";

int WriteJobProfiles(const std::u16string& friendlyName) {
  buttonapp::UserProfiles user;
  user.sid = UserSid();
  user.friendlyName = friendlyName;
  user.locale = u"00000409";
  user.linkCachePath = kLinkCache;
  int number = 0;
  for (const Job& job : kJobs) {
    const std::u16string function = u"F" + platform::FromUtf8(std::to_string(++number));
    user.eventProfiles.push_back({function, job.name, job.transfer, job.link, u"Scan" + function});
    buttonapp::ScanProfile scan;
    scan.subkey = u"Scan" + function;
    scan.dataType = job.dataType;
    scan.xResolution = job.resolution;
    scan.pageWidth = job.width;
    scan.pageHeight = job.height;
    scan.name = job.name;
    user.scanProfiles.push_back(scan);
  }
  const platform::LONG written = buttonapp::SeedUserProfiles(user);
  if (user.sid.empty() || written != platform::ERROR_SUCCESS) {
    std::fprintf(stderr, "the profiles cannot be written (%ld)\n", static_cast<long>(written));
    return 1;
  }
  for (const char16_t* folder : {u"C:\\ProgramData", u"C:\\ProgramData\\Zendrel"})
    platform::CreateDirectoryW(folder, nullptr);
  const platform::HRESULT cached =
      buttonapp::WriteLinkCache(kLinkCache, {{"Send to {Mailer}", "C:\\Mailer.exe", 200, 100, 10},
                                             {"Save to {Archive}", "C:\\Archive.exe", 40, 140, 40},
                                             {"Open in {Viewer}", "C:\\Viewer.exe", 30, 60, 200},
                                             {"Print on {Printer}", "C:\\Printer.exe", 90, 90, 90},
                                             {"Open in {Editor}", "C:\\Editor.exe", 160, 40, 160}});
  if (platform::FAILED(cached)) {
    std::fprintf(stderr, "the link cache cannot be written (0x%08X)\n", static_cast<unsigned>(cached));
    return 1;
  }
  std::printf("profiles written\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: ScanButtonApp.exe <friendly name> [--no-channelmux] [--count N] [--maximum N]\n"
                 "       ScanButtonApp.exe <friendly name> --job-profiles\n");
    return 2;
  }
  buttonapp::ApplicationOptions options;
  options.friendlyName = platform::FromUtf8(argv[1]);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--job-profiles") == 0) {
      return WriteJobProfiles(options.friendlyName);
    } else if (std::strcmp(argv[i], "--no-channelmux") == 0) {
      options.channelMux = false;
    } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      options.channelMuxCount = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--maximum") == 0 && i + 1 < argc) {
      options.channelMuxMaximum = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  buttonapp::ButtonApplication application(options);
  if (!application.Start()) {
    std::fprintf(stderr, "objects not created: %u\n", static_cast<unsigned>(platform::GetLastError()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
