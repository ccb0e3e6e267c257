// The model's driver object: the engine family's object with the model's identity, constants and
// settings object, the companion-product versions on the display, and the "DRIVERPATH" value.
#pragma once

#include <string>

#include "CQSNCorvexLLD.h"

class CScannerLLD : public CQSNCorvexLLD {
 public:
  explicit CScannerLLD(std::u16string devicePath);
  ~CScannerLLD() override;

  LLDError OpenScanner() override;
  LLDError GetScannerCfg(bool readEngine) override;
  LLDError Read(BYTE* buffer, ULONGLONG* actualSize, BSTR* metadata, DWORD* boundary) override;
  LLDError ResetScannerCounter(const void* inBuffer, ULONGLONG inSize, LPCWSTR counterPath) override;
  // One-bit uncompressed reads in whole multiples of 16 lines.
  bool ReadImageData(BYTE* buffer, DWORD length, DWORD* received, platform::BOOL* endOfPage, DWORD* width,
                     DWORD* engineLength, DWORD* third, DWORD* transferred, platform::BOOL* sideSwitch) override;
  // Two transfers, front and back, steered by the window's sides.
  bool ReadBackgroundRaster(BYTE* buffer, DWORD length) override;
  // Scales of 26 and below take the model's fixed tables.
  bool ChrominanceQuantizationTable(DWORD scale, BYTE* table) override;

  // The installed version of a product of the maker by its packed installer upgrade code (32
  // hexadecimal characters); "Not installed" when it cannot be found.
  static std::u16string GetInstalledProductVersion(const std::u16string& packedUpgradeCode);
  // Writes "DRIVERPATH" into the first Image-class key of the model's friendly name; answers false.
  static bool SetCXLLDPath();

  // The maker's three companion products, in the order their versions go to the display.
  static constexpr const char16_t* kCompanionUpgradeCodes[3] = {
      u"5A1C0E3B7D2F4A6980B1C2D3E4F50617",
      u"6B2D1F4C8E3A5B7A91C2D3E4F5061728",
      u"7C3E2A5D9F4B6C8BA2D3E4F506172839",
  };
  static constexpr WORD kCompanionStringIds[3] = {5001, 5002, 5003};
  // Resources of the library.
  static constexpr WORD kSupportedSettingsResource = 110;
  static constexpr WORD kMetadataTemplateResource = 120;
  static constexpr WORD kDefaultFirmwareResources[2] = {0, 0};  // no default firmware
};
