// The Qt plug-in entry points of the library: its metadata block and its one plug-in object.
#include <QObject>
#include <QPointer>
#include <QtGlobal>
#include <QtPlugin>
#include <array>
#include <cstddef>
#include <string_view>

#include "ZHScannerQTModule.h"
#include "tt35qt/PanelExport.h"

namespace {

constexpr std::string_view kInterfaceId = "Zendrel Tolvin T35_Qt5Interface";
constexpr std::string_view kClassName = "ZHScannerQTModule";

// The signature the plug-in loader looks for, the header of the build's Qt (metadata version 0, Qt
// major and minor, architecture requirements: none, a release plug-in), then a CBOR map with the
// keys 2 (IID), 3 (class name) and 4 (metadata: an empty map).
constexpr std::size_t kMetaDataSize = 12 + 4 + 1 + (1 + 2 + kInterfaceId.size()) + (1 + 1 + kClassName.size()) + 2 + 1;
static_assert(kInterfaceId.size() >= 24 && kInterfaceId.size() < 256 && kClassName.size() < 24);

constexpr std::array<unsigned char, kMetaDataSize> MakeMetaData() {
  std::array<unsigned char, kMetaDataSize> out{};
  std::size_t i = 0;
  for (char c : std::string_view("QTMETADATA !")) out[i++] = static_cast<unsigned char>(c);
  out[i++] = 0;
  out[i++] = QT_VERSION_MAJOR;
  out[i++] = QT_VERSION_MINOR;
  out[i++] = 0;
  out[i++] = 0xbf;  // map of indefinite length
  out[i++] = 0x02;
  out[i++] = 0x78;  // text, one-byte length
  out[i++] = static_cast<unsigned char>(kInterfaceId.size());
  for (char c : kInterfaceId) out[i++] = static_cast<unsigned char>(c);
  out[i++] = 0x03;
  out[i++] = static_cast<unsigned char>(0x60 + kClassName.size());  // short text
  for (char c : kClassName) out[i++] = static_cast<unsigned char>(c);
  out[i++] = 0x04;
  out[i++] = 0xa0;  // empty map
  out[i++] = 0xff;  // end of map
  return out;
}

QT_PLUGIN_METADATA_SECTION constexpr std::array<unsigned char, kMetaDataSize> kPluginMetaData = MakeMetaData();

}  // namespace

extern "C" TT35QT_API const char* qt_plugin_query_metadata() {
  return reinterpret_cast<const char*>(kPluginMetaData.data());
}

// The host may delete the object; the next call then makes a new one.
extern "C" TT35QT_API QObject* qt_plugin_instance() {
  static QPointer<QObject> instance;
  if (!instance) {
    try {
      instance = new ZHScannerQTModule();
    } catch (...) {
      return nullptr;
    }
  }
  return instance.data();
}
