// The engine family's settings model: builds the master document from the supported-settings
// description and the engine's records, applies settings requests to it, and keeps the engine
// structures derived from the current settings.
#pragma once

#include <string>

#include "CQSNScannerSettingsBase.h"
#include "CorvexRecords.h"
#include "IScannerSettingsParent.h"
#include "ImprinterParameters.h"
#include "SettingsLogState.h"
#include "WindowDescriptorComputation.h"
#include "WindowRecordSet.h"
#include "platform/base.h"

// The hardware image-processing switches of "HWProps.ini" [TWAIN], in the order of their keys.
enum HWIPSwitch : int {
  HWIP_ACD,
  HWIP_BDR,
  HWIP_Filter,
  HWIP_CropDeskew,
  HWIP_Despeckle,
  HWIP_IE,
  HWIP_RB,
  HWIP_Rotate,
  HWIP_BPD,
  HWIP_BPD_MODE2,
  HWIP_SB,
  HWIP_ColorDropout,
  HWIP_WFP,
  HWIP_TextBrightness,
  HWIP_TextEnhancement,
  HWIP_Autobrightness,
  HWIP_Moire,
  HWIP_Count
};

class CScannerSettings_CX : public CQSNScannerSettingsBase {
 public:
  CScannerSettings_CX();
  ~CScannerSettings_CX() override;

  void SetLogObject2(CLogInterfacePtr* logPtr) override;

  bool HasDeviceData() override;
  bool HasWideGammaTable() override;
  void SetPowerSavingTime(platform::WORD value) override;
  void SetPowerOffTime(platform::WORD value) override;
  void SetERPTime(platform::WORD value) override;
  bool ApplyNvData() override;
  // Up to three record sets from the current-settings text, one per selected document source, and
  // the imprinter parameters when the driver reports an imprinter.
  bool ConvertXmlToSettings(platform::LPCWSTR currentSettings) override;

  // No effect in this system.
  virtual void AdjustWindowDescription(platform::BYTE* descriptor);
  // A new BSTR (the caller frees it): the settings that apply to one side of one document source.
  virtual platform::BSTR GetCurrentForSource(platform::LPCWSTR sourceId, platform::LPCWSTR imageSourceType,
                                             MSXML6StoreBSTR& output);
  // The imprinter parameters from the master store (positioned at its root).
  virtual bool ConvertXmlToImprinterParam(MSXML6StoreBSTR& store);
  // One document source of the current settings (store on its item) into a descriptor, three tables
  // (the second table buffer is not written), the matrix and two margins. Failures throw false.
  virtual bool ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, platform::BYTE* descriptor,
                                             platform::BYTE* gamma, platform::BYTE* secondGamma,
                                             platform::BYTE* matrix, platform::LONG* topMargin,
                                             platform::LONG* bottomMargin);

  // The record set of the window being scanned: the third when it is selected, else the framework's.
  void GetGammaTable(platform::BYTE** ppbyRed, platform::BYTE** ppbyGreen, platform::BYTE** ppbyBlue,
                     platform::WORD* pwSize);
  ColorMatrix GetMartix();
  platform::BYTE* GetWindowDescription();
  std::u16string GetImageSourceID();
  void SetThirdSelected(bool selected) { m_bThirdSelected = selected; }
  bool IsThirdSelected() const { return m_bThirdSelected; }
  bool HasThirdRecordSet() const { return m_bHasThird; }
  const WindowRecordSet& GetThirdRecordSet() const { return m_Third; }
  std::u16string GetDefaultFirmwareVersion() const { return m_strDefaultFirmwareVersion; }

  // Descriptor constants, set by the model's driver object; the line multiples after every Init.
  void SetDescriptorConstants(platform::BYTE vendorSpecificLength, platform::WORD halftone,
                              platform::BYTE jpegQualityHigh, platform::BYTE jpegQualityLow);
  void SetLineMultiples(platform::DWORD uncompressedTwoSided, platform::DWORD uncompressedOneSided,
                        platform::DWORD compressedTwoSided, platform::DWORD compressedOneSided);
  // The driver object's model flag: compressed windows keep the engine's pixel bound.
  void SetKeepPixelBoundWhenCompressed(bool keep) { m_WindowConstants.keepPixelBoundWhenCompressed = keep; }
  const WindowConstants& GetWindowConstants() const { return m_WindowConstants; }
  // Flatbed, staples and double-feed-sensor flags of the last computed window.
  const WindowSourceFlags& GetWindowSourceFlags() const { return m_WindowFlags; }

  // Read directly by the driver core; its open sets the device name.
  ImprinterParameters m_Imprinter;

  // Takes the engine's records into the process-wide copies, reads the image-processing switches and
  // builds the master document (Reset). The parent stays linked for later conversions.
  bool Init(const CorvexInq& inquiry, const CorvexNVMData& nvData, platform::LPCWSTR dsVersion,
            platform::LPCWSTR driverVersion, IScannerSettingsParent* parent);
  // Rebuilds the master document from the description and the device data; earlier requests are lost.
  bool Reset();
  // Copies the three imprinter records into the process-wide copies; always true.
  bool InitImprInquiry(const platform::BYTE* imprInquiry, const platform::BYTE* imprInfo,
                       const platform::BYTE* imprNVMData);
  // Merges a settings request into the master and derives the current settings; answers an LLDError
  // (0, or 0x800C when a value was adjusted; 0x8002, 0x8004, 0x8006 when nothing was applied).
  platform::DWORD SetCurrent(platform::LPCWSTR request);

  // "DisableButtons" of the model key masked with 0xC000 (0 when it cannot be read).
  platform::DWORD ReadDisableButtons();
  // The unsigned value of a key of "HWProps.ini" in the settings folder; 1 when it is missing.
  platform::UINT ReadHWPropsSwitch(platform::LPCWSTR section, platform::LPCWSTR key);

  bool GetHWIPSwitch(HWIPSwitch which) const { return m_bHWIP[which]; }
  // Set by the driver core before Init.
  void SetCanUpdateFirmware(bool canUpdate) { m_bCanUpdateFirmware = canUpdate; }
  bool GetCanUpdateFirmware() const { return m_bCanUpdateFirmware; }
  bool HasDFDButtons() const { return m_bDFDButton; }
  const std::u16string& GetSettingsFolder() const { return m_strSettingsFolder; }
  IScannerSettingsParent* GetParent() const { return m_pParent; }

 protected:
  CSettingsLogState m_logCX{u"CScannerSettings_CX LLD settings"};

  bool m_bHWIP[HWIP_Count];
  std::u16string m_strSettingsFolder;
  IScannerSettingsParent* m_pParent = nullptr;
  std::u16string m_strDefaultFirmwareVersion;
  bool m_bCanUpdateFirmware = false;
  bool m_bDFDButton = false;

  WindowRecordSet m_Third;
  bool m_bHasThird = false;
  bool m_bThirdSelected = false;
  WindowConstants m_WindowConstants;
  WindowSourceFlags m_WindowFlags;

 private:
  friend class CSettingsRequestMerge;

  bool RemoveDisabledDocumentSource(platform::DWORD disabled);
  bool ApplyHardwareSettings();
  bool ApplyTimeout(platform::LPCWSTR path, const HardwareTimeoutRange& range, platform::WORD value);
  bool ApplyCounters();
  bool ApplyIdentity();
  void RemoveSwitchedOffFeatures();
  void KeepOnlyValue(platform::LPCWSTR elementPath, platform::LPCWSTR value);
};
