#include "SaveChecks.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace frontend {
namespace {

// The bytes a trial file writes: a full disk refuses them where a bare create would still pass.
constexpr std::size_t kTrialBytes = 4096;

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

std::string CheckFileCanBeMade(const std::string& folder) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return "the folder " + folder + " cannot be made: " + made.message();
  // An unnamed file where the system has them; else a named one, removed at once.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  std::string named;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    named = folder + "/.tt35-trial-XXXXXX";
    fd = ::mkostemp(named.data(), O_CLOEXEC);
  }
  if (fd < 0) return "no file can be made in " + folder + ": " + std::strerror(errno);
  if (!named.empty()) ::unlink(named.c_str());
  const char zeros[kTrialBytes] = {};
  std::string why;
  const ssize_t n = ::write(fd, zeros, sizeof zeros);
  if (n != static_cast<ssize_t>(sizeof zeros))
    why = "no file can be written in " + folder + ": " + std::strerror(n < 0 ? errno : ENOSPC);
  ::close(fd);
  return why;
}

std::string CheckRoom(const std::string& folder, std::uint64_t sheetBytes, std::uint64_t sideBytes) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) == 0) {
    const std::uint64_t free = std::uint64_t(disk.f_bavail) * disk.f_frsize;
    if (free < sheetBytes)
      return "the disk of " + folder + " has " + Megabytes(free) + " free, and the largest sheet so far took " +
             Megabytes(sheetBytes);
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && sideBytes > limit.rlim_cur)
    return "a file may grow to " + Megabytes(limit.rlim_cur) + " only (the file size limit), and the largest side so far took " +
           Megabytes(sideBytes);
  return "";
}

std::string CheckNamesFree(const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    struct stat st {};
    if (::lstat((folder + "/" + name).c_str(), &st) == 0)
      return folder + "/" + name + " already exists: it is kept";
  }
  return "";
}

}  // namespace frontend
