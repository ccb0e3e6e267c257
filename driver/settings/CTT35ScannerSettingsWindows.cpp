// The model's windows: black-and-white streams become gray JPEG windows, and the metadata of such
// a side describes the gray stream with the threshold to apply.
#include "CTT35ScannerSettings.h"
#include "ProcessRecords.h"
#include "TT35WindowRules.h"
#include "XPathLiteral.h"
#include "XmlContextGuard.h"

using platform::BStr;
using platform::BSTR;
using platform::BYTE;
using platform::LONG;
using platform::LPCWSTR;

namespace {

// Each ".//" lets the next item sit at any depth below the previous one. A null id is treated as
// an empty string.
std::u16string StreamPath(LPCWSTR sourceId, LPCWSTR imageSourceType, const std::u16string& streamPredicate) {
  return u"//Item[@Name='DocumentSource'][@ID=" + XPathLiteral(sourceId != nullptr ? sourceId : u"") +
         u"]/.//Item[@Name='ImageSource'][@Type=" + XPathLiteral(imageSourceType != nullptr ? imageSourceType : u"") +
         u"]/.//Item[@Name='Stream']" + streamPredicate;
}

}  // namespace

bool CTT35ScannerSettings::ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, BYTE* descriptor, BYTE* gamma,
                                                         BYTE* secondGamma, BYTE* matrix, LONG* topMargin,
                                                         LONG* bottomMargin) {
  // The base class fills the window first, as the model's rules rework that result. Both margins
  // are dereferenced afterwards, so they must not be null, and descriptor must span
  // kWindowDescriptorSize bytes.
  CScannerSettings_CX::ConvertXmlToSettingsForSource(store, descriptor, gamma, secondGamma, matrix, topMargin,
                                                      bottomMargin);
  ApplyTT35WindowRules(*reinterpret_cast<BYTE(*)[kWindowDescriptorSize]>(descriptor), g_CorvexInq,
                       m_WindowConstants, *topMargin, *bottomMargin);
  return true;
}

BSTR CTT35ScannerSettings::GetCurrentForSource(LPCWSTR sourceId, LPCWSTR imageSourceType, MSXML6StoreBSTR& output) {
  const std::u16string source = sourceId != nullptr ? sourceId : u"";
  const std::u16string type = imageSourceType != nullptr ? imageSourceType : u"";
  NoMonoStream& known = m_NoMonoStream;
  const std::uint64_t revision = m_Supported.DocumentRevision();
  // The one remembered entry holds only a negative answer and counts while revision, source and
  // side all match; asking for another side without such a stream replaces it.
  if (known.known && known.master == revision && known.sourceId == source && known.imageSourceType == type)
    return m_bstrCurrent.Copy();
  const std::u16string monoPath = StreamPath(sourceId, imageSourceType, u"[@IsSet='true'][@Type='Mono']");
  XmlContextGuard keepMaster(&m_Supported);
  if (!m_Supported.SetContext(monoPath.c_str())) {
    known = NoMonoStream{true, revision, source, type};
    return m_bstrCurrent.Copy();
  }
  keepMaster.Restore();

  // The switch to gray is made in a parsed copy, so the master keeps its black-and-white stream
  // set.
  BStr master;
  m_Supported.SeekRootNode();
  m_Supported.GetContextXML(master);
  MSXML6StoreBSTR edited;
  if (!edited.Initialize() || !edited.ParseXML(master.Get()) || !edited.SetContext(monoPath.c_str()))
    return m_bstrCurrent.Copy();

  LONG threshold = 128;
  {
    XmlContextGuard onMono(&edited);
    // A stream without a threshold element returns the current settings unchanged; 128 stands in
    // only when the element's number cannot be read.
    if (!edited.SetContext(u".//ImageQuality/Threshold/Range/Value")) return m_bstrCurrent.Copy();
    threshold = edited.GetCurrentNodeInt(128);
  }
  edited.SetAttribute(u"IsSet", u"false");
  // Without a gray stream the half-edited copy is dropped and the current settings are returned.
  // output is written only after this last check, so the early returns leave it untouched.
  if (!edited.SetContext(StreamPath(sourceId, imageSourceType, u"[@Type='Gray']").c_str())) return m_bstrCurrent.Copy();
  edited.SetAttribute(u"IsSet", u"true");
  BStr text;
  edited.GetXML(text);
  output.CreateNode(u"ConvertToBWThreshold");
  output.SetCurrentNodeInt(threshold);
  output.SeekRootNode();
  return text.Copy();
}
