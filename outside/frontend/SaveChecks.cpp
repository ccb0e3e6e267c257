/*
 * Tests whether an output folder can take more files, by writing and dropping a trial file,
 * comparing free space and the file size limit with given sizes, and looking names up. The checks
 * are independent, work through the folder's open descriptor, and return the reason as text, empty
 * when they find none. They reserve nothing, so saving can still fail later.
 */
#include "SaveChecks.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace frontend {
namespace {

// The bytes a trial file writes: a full disk refuses them where a bare create would still pass.
constexpr std::size_t kTrialBytes = 4096;

// Counts in millions of bytes: 2500000 gives "2.5 MB".
std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

std::string CheckFileCanBeMade(const newfiles::Folder& folder) {
  newfiles::NewFile trial;
  const int made = trial.Make(folder, ".tt35-trial");
  if (made != 0) return "no file can be made in " + folder.Path() + ": " + std::strerror(made);
  const char zeros[kTrialBytes] = {};
  const ssize_t n = ::write(trial.Fd(), zeros, sizeof zeros);
  // A short write sets no errno and is reported as a full disk. The number is saved before
  // Abandon, whose own calls could change errno.
  const int error = n < 0 ? errno : ENOSPC;
  trial.Abandon();
  if (n != static_cast<ssize_t>(sizeof zeros))
    return "no file can be written in " + folder.Path() + ": " + std::strerror(error);
  return "";
}

// Sizes of 0, with nothing measured yet, pass both comparisons.
std::string CheckRoom(const newfiles::Folder& folder, std::uint64_t sheetBytes, std::uint64_t sideBytes) {
  struct statvfs disk {};
  if (::fstatvfs(folder.Fd(), &disk) == 0) {
    // `f_bavail` counts the blocks open to unprivileged users, in units of `f_frsize`.
    const std::uint64_t free = std::uint64_t(disk.f_bavail) * disk.f_frsize;
    if (free < sheetBytes)
      return "the disk of " + folder.Path() + " has " + Megabytes(free) + " free, and the largest sheet so far took " +
             Megabytes(sheetBytes);
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && sideBytes > limit.rlim_cur)
    return "a file may grow to " + Megabytes(limit.rlim_cur) + " only (the file size limit), and the largest side so far took " +
           Megabytes(sideBytes);
  return "";
}

std::string CheckNamesFree(const newfiles::Folder& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    struct stat st {};
    // Not following links means that even a link with no target counts as a taken name.
    if (::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return folder.Path() + "/" + name + " already exists: it is kept";
  }
  return "";
}

}  // namespace frontend
