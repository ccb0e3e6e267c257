// The device installation of one scanner instance in the current machine root: the Windows folders,
// the deliverables and the outside components in them, the device-key and machine values that no
// deliverable writes, and the registration runs of the service program and the in-process server.
// Also starts and stops the instance's service through the service manager.
#pragma once

#include <string>

#include "platform/base.h"
#include "tt35sdk/ImageClassKey.h"

namespace install {

inline constexpr char16_t kModelFolder[] = u"C:\\Program Files\\Zendrel\\TT35\\";
inline constexpr char16_t kModelFolderX86[] = u"C:\\Program Files (x86)\\Zendrel\\TT35\\";
inline constexpr char16_t kCommonFiles[] = u"C:\\Program Files\\Common Files\\Zendrel\\";
inline constexpr char16_t kCommonFilesX86[] = u"C:\\Program Files (x86)\\Common Files\\Zendrel\\";

struct InstallOptions {
  // Host folder that holds the built files under their Windows names.
  std::string sourceFolder;
  std::u16string serial = u"TT35A00001";
  // The serial was named by the user: it must be a plugged scanner's.
  bool serialNamed = false;
  // The four characters of the Image-class device key of this instance.
  std::u16string instance = u"0001";
  // Class identity of the installed service program, 0 to 9.
  int digit = 0;
  // "Service" installs the Windows service, "RegServer" only the local server.
  std::u16string registration = u"Service";
  platform::WORD vendorId = 0x1E7A;
  platform::WORD productId = 0x0351;
};

class Installation {
 public:
  explicit Installation(InstallOptions options);

  // Every step in order; false after the first failing one, with Error() telling which. A service
  // of the instance that runs is stopped first and started again after (Restarted()).
  bool Install();
  bool Restarted() const { return restarted_; }

  // The folders of a Windows installation that the deliverables and the service manager use.
  bool LayOutFolders();
  bool LayOutFiles();
  bool WriteMachineValues();
  bool RunServiceRegistration();
  bool RegisterInProcServer();

  // Through the service manager, each waiting (bounded) for the state it asks for.
  bool StartService();
  bool StopService();
  // Whether the instance's service is installed and not stopped.
  bool ServiceRuns();
  // A named serial is a plugged scanner's; false with the reason (naming the plugged ones).
  bool SerialPlugged();

  std::u16string ServiceName() const;
  std::u16string ServiceProgram() const;  // Windows path of the instance's program copy
  std::u16string SymbolicName() const;
  std::u16string DeviceInstanceId() const;
  std::u16string DeviceKey() const;        // under HKLM
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& what);
  bool CopyInto(const char* builtName, const std::u16string& windowsPath, bool required);

  InstallOptions options_;
  std::string error_;
  bool restarted_ = false;
};

}  // namespace install
