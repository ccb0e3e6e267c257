/*
 * Walks a request document and a working master side by side and writes the request's choices into
 * the master. Run calls the steps in turn; ForEachMatch moves m_R from element to element, PathOf
 * turns each into an absolute path, and m_S is sent to the same path before the step edits it
 * there. Both stores are cursors shared by the steps, so a helper that moves one either restores
 * it or leaves its caller to seek again. m_dwResult carries the outcome: Stop ends the merge with
 * an error code, while Adjusted lets it go on with a corrected value.
 */
#include "CSettingsRequestMerge.h"

#include <utility>
#include <vector>

#include "CScannerSettings_CX.h"
#include "RangeNumbers.h"
#include "SettingsResult.h"
#include "WindowRecordSet.h"
#include "XmlContextGuard.h"

using platform::BStr;
using platform::BYTE;
using platform::DWORD;
using platform::LONG;
using platform::LONGLONG;
using platform::LPCWSTR;

namespace {

// Leaves value untouched when the attribute is missing; MergeOverScan relies on this to end up
// with an empty string.
bool Attribute(MSXML6StoreBSTR& store, LPCWSTR name, std::u16string& value) {
  BStr text;
  if (!store.GetAttribute(name, text)) return false;
  value = text.Str();
  return true;
}

bool AttributeIs(MSXML6StoreBSTR& store, LPCWSTR name, std::u16string_view value) {
  BStr text;
  return store.GetAttribute(name, text) && text.View() == value;
}

bool NodeText(MSXML6StoreBSTR& store, std::u16string& text) {
  BStr value;
  if (!store.GetCurrentNodeText(value)) return false;
  text = value.Str();
  return true;
}

bool ChildText(MSXML6StoreBSTR& store, LPCWSTR path, std::u16string& text) {
  BStr value;
  if (!store.GetString(path, value)) return false;
  text = value.Str();
  return true;
}

// Runs f on every match of path, with the store's position (and selection) restored after each.
template <class F>
bool ForEachMatch(MSXML6StoreBSTR& store, LPCWSTR path, F f) {
  store.SeekRootNode();
  // No match counts as success: an element the request leaves out is simply not merged.
  if (!store.SetContext(path)) return true;
  do {
    // The guard ends with the loop body, before SeekNext runs in the condition, so f may move the
    // store without derailing the walk.
    XmlContextGuard position(&store);
    if (!f()) return false;
  } while (store.SeekNext());
  return true;
}

// Runs f on every child of the store's current node; the store is back on the node afterwards.
template <class F>
bool ForEachChild(MSXML6StoreBSTR& store, F f) {
  XmlContextGuard position(&store);
  if (!store.SeekFirstChild()) return true;
  do {
    XmlContextGuard child(&store);
    // False only ends the walk early; MergeEnum and MergeList tell an early end from an error by a
    // flag of their own.
    if (!f()) return false;
  } while (store.SeekNextSibling());
  return true;
}

// A position of a store to go back to, freed with the object.
class SavedPosition {
 public:
  explicit SavedPosition(MSXML6StoreBSTR& store) : store_(store), saved_(store.SaveContext()) {}
  ~SavedPosition() { store_.FreeContext(saved_); }
  // A copy would free the same saved context a second time.
  SavedPosition(const SavedPosition&) = delete;
  SavedPosition& operator=(const SavedPosition&) = delete;
  void Go() const { store_.RestoreContext(saved_); }

 private:
  MSXML6StoreBSTR& store_;
  StoreContext* saved_;
};

bool HasChildren(MSXML6StoreBSTR& store) {
  XmlContextGuard position(&store);
  return store.SeekFirstChild();
}

}  // namespace

CSettingsRequestMerge::CSettingsRequestMerge(CScannerSettings_CX& owner, MSXML6StoreBSTR& request,
                                             MSXML6StoreBSTR& working)
    : m_owner(owner), m_R(request), m_S(working) {}

// Logs, records the code and returns false, so a step can end with "return Stop(...)"; inside the
// child walks, "stopped = !Stop(...)" sets the flag to true.
template <class... Args>
bool CSettingsRequestMerge::Stop(DWORD code, LPCWSTR format, Args... args) {
  m_owner.m_logCX.Error(format, args...);
  m_dwResult = code;
  return false;
}

// Records a correction without ending the merge. Nothing sets the code back to 0, so one
// adjustment marks the whole request, though a later Stop overwrites it.
template <class... Args>
void CSettingsRequestMerge::Adjusted(LPCWSTR format, Args... args) {
  m_owner.m_logCX.Error(format, args...);
  m_dwResult = kSettingsValueAdjusted;
}

// An element the master lacks is logged and passed over, and the result code stays as it is.
void CSettingsRequestMerge::Skip(const std::u16string& path) {
  m_owner.m_logCX.Info(u"SetCurrent skipping %s", path.c_str());
}

std::u16string CSettingsRequestMerge::PathOf(MSXML6StoreBSTR& store) {
  if (&store == &m_R) return RequestPathOf();
  // Master paths are built anew on each call: merging can remove nodes there, so paths stored by
  // node id could go stale.
  BStr path = BStr::Attach(m_owner.BuildNodeXPath(store));
  return path.Str();
}

// The request is only read while it is merged: the paths of its nodes are worked out once, each
// from the path of its parent.
std::u16string CSettingsRequestMerge::RequestPathOf() {
  XmlContextGuard position(&m_R);
  std::vector<std::pair<const void*, std::u16string>> below;  // from the node up
  std::u16string path;
  // Climbs until an ancestor's path is known or a node gives no segment. With /A already stored
  // and the store on /A/B/C, below receives C and then B, and path starts as /A.
  for (;;) {
    const auto known = m_requestPaths.find(m_R.CurrentNodeId());
    if (known != m_requestPaths.end()) {
      path = known->second;
      break;
    }
    std::u16string segment;
    if (!CQSNScannerSettingsBase::NodeXPathSegment(m_R, segment)) break;
    below.emplace_back(m_R.CurrentNodeId(), std::move(segment));
    if (!m_R.SeekParent()) break;
  }
  // Going back down extends the path parent first, to /A/B and then /A/B/C. Each is stored, so
  // another child of B finds its parent's path after one step up.
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    path.append(u"/").append(it->second);
    m_requestPaths.emplace(it->first, path);
  }
  return path;
}

// The order matters: frames read the resolution marked by MergeEnums and count the image sources
// set by MergeLists, time-outs compare values MergeRanges has written, and the eject direction
// changes marks that MergeEnums would clear again. The comma expressions turn the two void steps
// into true, so these cannot stop the merge.
bool CSettingsRequestMerge::Run() {
  return MergeEnums() && MergeLists() && MergeRanges() && MergeFrames() && MergeGammaTables() &&
         MergeMatrices() && MergePrinterTexts() && (MergeStreamOptions(), true) && MergeTimeouts() &&
         (MergeEjectDirection(), true);
}

// ---- Enumerations ----

bool CSettingsRequestMerge::MergeEnums() {
  return ForEachMatch(m_R, u"//Enum", [this] { return MergeEnum(); });
}

// Clears the master's current marks, then looks for the request's first current value among the
// master's values by text. When none is equal, the master's default is marked instead and the
// request counts as adjusted.
bool CSettingsRequestMerge::MergeEnum() {
  const std::u16string path = PathOf(m_R);
  if (!m_S.SetContext(path.c_str())) {
    Skip(path);
    return true;
  }
  // An empty enumeration in the master is an internal error, kSettingsUnexpected; one in the
  // request is refused further down as kSettingsInvalidXml.
  if (!HasChildren(m_S))
    return Stop(kSettingsUnexpected, u"SetCurrent failed because of bad Supported settings XML - %s",
                PathOf(m_S).c_str());
  // The master's enumeration, for its path when no value of it is marked.
  const SavedPosition supportedEnum(m_S);
  ForEachChild(m_S, [this] {
    m_S.RemoveAttribute(u"IsCurrent");  // a comment has no attributes to lose
    return true;
  });
  if (!HasChildren(m_R))
    return Stop(kSettingsInvalidXml, u"SetCurrent failed because of bad Enum (no items)- %s", path.c_str());

  bool taken = false;  // the first current value of the request was looked up
  bool marked = false;
  bool stopped = false;
  ForEachChild(m_R, [&] {
    if (!AttributeIs(m_R, u"IsCurrent", u"true")) return true;
    // Only the first current value counts, even if the master does not offer it. With A and B both
    // marked, B ends the walk and is never compared.
    if (taken) {
      Adjusted(u"SetCurrent failed because of bad Enum (more then one current value)- %s", path.c_str());
      return false;
    }
    taken = true;
    const std::u16string valuePath = PathOf(m_R);
    if (!m_S.SetContext(valuePath.c_str())) {
      stopped = !Stop(kSettingsInvalidXml, u"SetCurrent failed because of bad Enum (bad tag)- %s", valuePath.c_str());
      return false;
    }
    std::u16string requested;
    if (!NodeText(m_R, requested)) {
      stopped = !Stop(kSettingsInvalidXml, u"SetCurrent failed because of bad Enum (bad value)- %s", valuePath.c_str());
      return false;
    }
    // One path can match several values, so the matches are compared by text until one equals the
    // requested text.
    do {
      std::u16string supported;
      if (!NodeText(m_S, supported)) {
        stopped = !Stop(kSettingsUnexpected, u"SetCurrent failed because bad Supported settings XML- %s",
                        valuePath.c_str());
        return false;
      }
      if (supported == requested) {
        m_S.SetAttribute(u"IsCurrent", u"true");
        marked = true;
        break;
      }
    } while (m_S.SeekNext());
    return true;
  });
  if (stopped) return false;

  if (!marked) {
    // The search may have left m_S on some value, so it returns to the enumeration before the path
    // is taken.
    supportedEnum.Go();
    const std::u16string supportedPath = PathOf(m_S);
    Adjusted(u"SetCurrent failed because of bad Enum (no current value)- %s", supportedPath.c_str());
    // The test is for the attribute's presence, whatever its value. Without such a value the
    // enumeration is left with no current one.
    const std::u16string defaults = supportedPath + u"/*[@IsDefault]";
    if (m_S.SetContext(defaults.c_str())) m_S.SetAttribute(u"IsCurrent", u"true");
  }
  return true;
}

// ---- Lists ----

bool CSettingsRequestMerge::MergeLists() {
  return ForEachMatch(m_R, u"//List", [this] { return MergeList(); });
}

// Replaces the set and selected marks on the list's direct children with those of the request. A
// list that is empty on either side is left alone, old marks included.
bool CSettingsRequestMerge::MergeList() {
  if (!HasChildren(m_R)) return true;
  const std::u16string path = PathOf(m_R);
  if (!m_S.SetContext(path.c_str())) {
    Skip(path);
    return true;
  }
  if (!HasChildren(m_S)) return true;
  ForEachChild(m_S, [this] {
    m_S.RemoveAttribute(u"IsSet");
    m_S.RemoveAttribute(u"IsSelected");
    return true;
  });

  // Where the default is searched from: the list, or the last item that was selected.
  StoreContext* searchFrom = m_S.SaveContext();
  bool anySet = false;
  bool stopped = false;
  ForEachChild(m_R, [&] {
    const std::u16string itemPath = PathOf(m_R);
    // A set item needs a counterpart in the master and an ID in the request; lacking either
    // refuses the whole request.
    if (AttributeIs(m_R, u"IsSet", u"true")) {
      if (!m_S.SetContext(itemPath.c_str())) {
        stopped = !Stop(kSettingsInvalidXml, u"SetCurrent failed because of bad List (bad tag)- %s", itemPath.c_str());
        return false;
      }
      std::u16string id;
      if (!Attribute(m_R, u"ID", id)) {
        stopped = !Stop(kSettingsInvalidXml, u"SetCurrent failed because of bad List (no ID)- %s", itemPath.c_str());
        return false;
      }
      m_S.SetAttribute(u"IsSet", u"true");
      anySet = true;
    }
    // Only items with these three names take the selected mark, and a selected item the master
    // lacks is passed over without an error.
    std::u16string name;
    if (Attribute(m_R, u"Name", name) && (name == u"Stream" || name == u"ImageSource" || name == u"DocumentSource") &&
        AttributeIs(m_R, u"IsSelected", u"true") && m_S.SetContext(itemPath.c_str())) {
      m_S.SetAttribute(u"IsSelected", u"true");
      // The old context is freed before it is replaced, so one context is held at a time and the
      // exits below have exactly one to free.
      m_S.FreeContext(searchFrom);
      searchFrom = m_S.SaveContext();
    }
    return true;
  });
  if (stopped) {
    m_S.FreeContext(searchFrom);
    return false;
  }
  // With nothing set, the first child of searchFrom that carries IsSetByDefault gets IsSet. After
  // a selection this is a child of the selected item, not of the list. The fallback does not
  // change the result code.
  if (!anySet) {
    m_S.RestoreContext(searchFrom);
    if (m_S.SeekFirstChild()) {
      do {
        std::u16string byDefault;
        if (Attribute(m_S, u"IsSetByDefault", byDefault)) {
          m_S.SetAttribute(u"IsSet", u"true");
          break;
        }
      } while (m_S.SeekNextSibling());
    }
  }
  m_S.FreeContext(searchFrom);
  return true;
}

// ---- Ranges ----

bool CSettingsRequestMerge::MergeRanges() {
  return ForEachMatch(m_R, u"//Range", [this] { return MergeRange(); });
}

// A value that is not allowed is replaced, not refused; refusals are kept for a request without a
// value and for a master range that lacks its limits or a positive step.
bool CSettingsRequestMerge::MergeRange() {
  const std::u16string path = PathOf(m_R);
  if (!m_S.SetContext(path.c_str())) {
    Skip(path);
    return true;
  }
  // m_S stays on Value from here on: the limits are its attributes, and the new text is written to
  // it at the end.
  if (!m_S.SetContext(u"Value"))
    return Stop(kSettingsUnexpected, u"SetCurrent failed because of bad Supported settings XML - %s", path.c_str());
  std::u16string minimum, maximum, step;
  if (!Attribute(m_S, u"Minimum", minimum))
    return Stop(kSettingsUnexpected, u"SetCurrent failed because of bad Supported settings XML(Min) - %s", path.c_str());
  if (!Attribute(m_S, u"Maximum", maximum))
    return Stop(kSettingsUnexpected, u"SetCurrent failed because of bad Supported settings XML(Max) - %s", path.c_str());
  // A missing Step counts as 0 and so runs into the refusal below.
  const LONGLONG stepValue = Attribute(m_S, u"Step", step) ? ToMillionths(step.c_str()) : 0;
  // A range without a positive step has no allowed values to move to.
  if (stepValue <= 0)
    return Stop(kSettingsUnexpected, u"SetCurrent failed because of bad Supported settings XML(Step) - %s", path.c_str());

  std::u16string requested;
  if (!ChildText(m_R, u"Value", requested))
    return Stop(kSettingsInvalidXml, u"SetCurrent failed because of bad Range (no value)- %s", path.c_str());

  const LONGLONG minimumValue = ToMillionths(minimum.c_str());
  LONGLONG allowed = 0;
  // When the check fails, allowed holds the replacement; a value that passes is written exactly as
  // the request spelled it.
  if (!IsAllowedRangeValue(ToMillionths(requested.c_str()), minimumValue, ToMillionths(maximum.c_str()), stepValue,
                           allowed)) {
    Adjusted(u"SetCurrent failed because of bad Range (value out of range)- %s", path.c_str());
    requested = FormatRangeValue(allowed, stepValue, minimumValue);
  }
  if (!m_S.SetCurrentNodeText(requested.c_str()))
    return Stop(kSettingsUnexpected, u"SetCurrent failed because SetString failed- %s", path.c_str());
  return true;
}

// ---- Frames ----

bool CSettingsRequestMerge::MergeFrames() {
  return ForEachMatch(m_R, u"//Frame", [this] { return MergeFrame(); });
}

// The document source's limits for a frame: width, maximum length and the two minimums.
bool CSettingsRequestMerge::FrameLimits(const std::u16string& framePath, LONGLONG resolution, LONGLONG& width,
                                        LONGLONG& length, LONGLONG& minWidth, LONGLONG& minLength) {
  // Limits sits beside ImageSources under the document source: a frame at /S/ImageSources/I/Frame
  // gives the source path /S/ and the limits path /S/Limits.
  const std::size_t cut = framePath.find(u"ImageSources");
  const std::u16string sourcePath = cut == std::u16string::npos ? std::u16string() : framePath.substr(0, cut);
  const std::u16string limitsPath = sourcePath + u"Limits";
  if (cut == std::u16string::npos || !m_S.SetContext(limitsPath.c_str()))
    return Stop(kSettingsUnexpected, u"SetCurrent failed because of bad Supported settings XML - %s", framePath.c_str());

  std::u16string text;
  // ChildText shows that the element exists; GetInt alone, with its default of 0, would not tell a
  // missing width from a zero one. The other limits are tested the same way.
  if (!ChildText(m_S, u"Width", text))
    return Stop(kSettingsUnexpected, u"SetCurrent failed because of bad Supported settings(Frame.Width) - %s",
                framePath.c_str());
  width = m_S.GetInt(u"Width", 0);

  bool haveLength = false;
  // LongLength, else Length.
  auto longLength = [&](LONGLONG& value) {
    if (ChildText(m_S, u"LongLength", text)) {
      value = m_S.GetInt(u"LongLength", 0);
      return true;
    }
    if (ChildText(m_S, u"Length", text)) {
      value = m_S.GetInt(u"Length", 0);
      return true;
    }
    return false;
  };
  // A limit in lines is turned into a length through the resolution and capped by LongLength:
  // 60000 lines at 300 give 60000 * 1000 / 300 = 200000, and a LongLength of 150000 would lower
  // that to 150000. Resolution 0, meaning no current one was found, must not reach the division.
  if (ChildText(m_S, u"LongLengthLines", text) && resolution != 0) {
    length = static_cast<LONGLONG>(m_S.GetInt(u"LongLengthLines", 0)) * 1000 / resolution;
    if (ChildText(m_S, u"LongLength", text)) length = std::min<LONGLONG>(length, m_S.GetInt(u"LongLength", 0));
    haveLength = true;
  } else if (ChildText(m_S, u"LongLengthAtDPI", text) && resolution != 0) {
    // Counts the image sources set under this document source in the master, which MergeLists has
    // already updated; two or more select the duplex limit. The guards bring m_S back to Limits,
    // where the later relative reads expect it.
    LONGLONG setSources = 0;
    {
      XmlContextGuard limits(&m_S);
      const std::u16string sourceNode = sourcePath.substr(0, sourcePath.size() - 1);  // without the last "/"
      if (m_S.SetContext(sourceNode.c_str()) && m_S.SetContext(u".//Item [@Name='ImageSource'][@IsSet='true']")) {
        setSources = 1;
        while (m_S.SeekNext()) ++setSources;
      }
    }
    LONGLONG limit = 0;
    {
      XmlContextGuard limits(&m_S);
      if (m_S.SetContext(u"LongLengthAtDPI"))
        limit = m_S.GetAttributeInt(setSources >= 2 ? u"DuplexResolution" : u"SimplexResolution", 0);
    }
    // Below the limit the ordinary length applies, from it upwards the LongLengthAtDPI one. With a
    // limit of 400, resolution 300 takes LongLength or Length, and 400 takes LongLengthAtDPI. A
    // missing attribute gives limit 0, so LongLengthAtDPI then applies.
    if (resolution < limit) {
      haveLength = longLength(length);
    } else {
      length = m_S.GetInt(u"LongLengthAtDPI", 0);
      haveLength = true;
    }
  } else {
    haveLength = longLength(length);
  }
  if (!haveLength)
    return Stop(kSettingsUnexpected, u"SetCurrent failed because of bad Supported settings(Frame.Length) - %s",
                framePath.c_str());

  if (!ChildText(m_S, u"MinWidth", text))
    return Stop(kSettingsUnexpected, u"SetCurrent failed because of bad Supported settings(Frame.MinWidth) - %s",
                framePath.c_str());
  minWidth = m_S.GetInt(u"MinWidth", 0);
  if (!ChildText(m_S, u"MinLength", text))
    return Stop(kSettingsUnexpected, u"SetCurrent failed because of bad Supported settings(Frame.MinLength) - %s",
                framePath.c_str());
  minLength = m_S.GetInt(u"MinLength", 0);
  return true;
}

bool CSettingsRequestMerge::MergeFrame() {
  const std::u16string path = PathOf(m_R);
  if (!m_S.SetContext(path.c_str())) {
    Skip(path);
    return true;
  }
  // Taken from the master, so it is the value MergeEnums settled on, not necessarily the requested
  // one; 0 when no value is current.
  const LONGLONG resolution = m_S.GetInt(u"../Resolutions/Enum/Value[@IsCurrent=\"true\"]", 0);
  LONGLONG W = 0, L = 0, MW = 0, ML = 0;
  if (!FrameLimits(path, resolution, W, L, MW, ML)) return false;
  // FrameLimits left m_S on the Limits element, and the writes below are relative to the frame.
  if (!m_S.SetContext(path.c_str()))
    return Stop(kSettingsUnexpected, u"SetCurrent failed because of bad Supported settings - %s", path.c_str());

  // Differences instead of sums, so that no request value can overflow a comparison.
  LONGLONG T = m_R.GetInt(u"Top", -1);
  // The offset must leave room for the minimum length: with L 14000 and ML 2000, Top may be at
  // most 12000. A missing or negative Top also falls back to 0.
  if (T < 0 || T > L - ML) {
    Adjusted(u"SetCurrent failed because of bad Frame.Top value - %s", path.c_str());
    T = 0;
  }
  if (!m_S.SetInt(u"Top", static_cast<LONG>(T)))
    return Stop(kSettingsUnexpected, u"SetCurrent failed to set Frame.Top - %s", path.c_str());
  LONGLONG X = m_R.GetInt(u"Left", -1);
  if (X < 0 || X > W - MW) {
    Adjusted(u"SetCurrent failed because of bad Frame.Left value - %s", path.c_str());
    X = 0;
  }
  if (!m_S.SetInt(u"Left", static_cast<LONG>(X)))
    return Stop(kSettingsUnexpected, u"SetCurrent failed to set Frame.Left - %s", path.c_str());
  LONGLONG H = m_R.GetInt(u"Length", -1);
  // Uses the Top already corrected above. With L 14000, T 1000 and ML 2000, a request of 15000 is
  // cut to 13000 and one of 100 is raised to 2000. Because T is at most L - ML, or 0, both
  // replacements fit whenever L is at least ML.
  if (H < ML || H > L - T) {
    Adjusted(u"SetCurrent failed because of bad Frame.Length value - %s", path.c_str());
    H = H > L - T ? L - T : ML;
  }
  if (!m_S.SetInt(u"Length", static_cast<LONG>(H)))
    return Stop(kSettingsUnexpected, u"SetCurrent failed to set Frame.Length - %s", path.c_str());
  LONGLONG Y = m_R.GetInt(u"Width", -1);
  // Same rule across the page, so Left has to be settled before Width.
  if (Y < MW || Y > W - X) {
    Adjusted(u"SetCurrent failed because of bad Frame.Width value - %s", path.c_str());
    Y = Y > W - X ? W - X : MW;
  }
  if (!m_S.SetInt(u"Width", static_cast<LONG>(Y)))
    return Stop(kSettingsUnexpected, u"SetCurrent failed to set Frame.Width - %s", path.c_str());
  return MergeOverScan();
}

// The request frame's OverScan marks (the store m_S is on the frame); a missing mark is "Off".
bool CSettingsRequestMerge::MergeOverScan() {
  // The marks are read from a separate parse of the frame's own XML, so these lookups do not move
  // m_R.
  BStr frameText;
  MSXML6StoreBSTR frame;
  if (!m_R.GetContextXML(frameText) || !frame.ParseXML(frameText.Get()))
    return Stop(kSettingsInvalidXml, u"SetCurrent cannot parse strSettings");
  for (LPCWSTR element : {u"Top", u"Left", u"Width", u"Length"}) {
    frame.SeekRootNode();
    if (!frame.SetContext(element)) continue;
    std::u16string overScan;
    Attribute(frame, u"OverScan", overScan);
    if (overScan.empty()) overScan = u"Off";
    // Any other word leaves the master's mark as it was and does not change the result code.
    if (overScan != u"Off" && overScan != u"On" && overScan != u"Auto") continue;
    XmlContextGuard position(&m_S);
    if (m_S.SetContext(element)) m_S.SetAttribute(u"OverScan", overScan.c_str());
  }
  return true;
}

// ---- Tables, imprinter texts and stream options ----

bool CSettingsRequestMerge::MergeGammaTables() {
  // A table is stored as the request's text once it parses. A channel the request omits keeps the
  // master's table, while one that fails to parse stops the merge.
  return ForEachMatch(m_R, u"//Gamma/EightBit", [this] {
    const std::u16string path = PathOf(m_R);
    if (!m_S.SetContext(path.c_str())) {
      Skip(path);
      return true;
    }
    struct Channel {
      LPCWSTR name;
      LPCWSTR parseFailure;
      LPCWSTR setFailure;
    };
    static const Channel channels[] = {
        {u"Red", u"SetCurrent failed to parse Red Gamma table - %s", u"SetCurrent failed to set Red Gamma table - %s"},
        {u"Green", u"SetCurrent failed to parse Green Gamma table - %s",
         u"SetCurrent failed to set Green Gamma table - %s"},
        {u"Blue", u"SetCurrent failed to parse Blue Gamma table - %s", u"SetCurrent failed to set Blue Gamma table - %s"},
        {u"Gray", u"SetCurrent failed to parse Gray Gamma table - %s", u"SetCurrent failed to set Gray Gamma table - %s"},
    };
    for (const Channel& channel : channels) {
      std::u16string table;
      if (!ChildText(m_R, channel.name, table)) continue;
      // Serves only to check the text; the parsed bytes are dropped.
      BYTE area[kGammaAreaSize];
      if (!m_owner.ParseGamma(table.c_str(), area))
        return Stop(kSettingsInvalidXmlValue, channel.parseFailure, table.c_str());
      if (!m_S.SetString(channel.name, table.c_str()))
        return Stop(kSettingsUnexpected, channel.setFailure, table.c_str());
    }
    return true;
  });
}

bool CSettingsRequestMerge::MergeMatrices() {
  return ForEachMatch(m_R, u"//Matrix/TwelveBitMatrix", [this] {
    const std::u16string path = PathOf(m_R);
    if (!m_S.SetContext(path.c_str())) {
      Skip(path);
      return true;
    }
    std::u16string matrix;
    // A matrix whose text cannot be read is passed over, unlike an imprinter text, where the same
    // failure stops the merge.
    if (!NodeText(m_R, matrix)) return true;
    BYTE bytes[kMatrixSize];
    if (!m_owner.ParseMatrix(matrix.c_str(), bytes))
      return Stop(kSettingsInvalidXmlValue, u"SetCurrent failed to parse 3x3 Matrix - %s", matrix.c_str());
    if (!m_S.SetCurrentNodeText(matrix.c_str()))
      return Stop(kSettingsUnexpected, u"SetCurrent failed to set 3x3 Matrix - %s", matrix.c_str());
    return true;
  });
}

bool CSettingsRequestMerge::MergePrinterTexts() {
  return ForEachMatch(m_R, u"//PrinterEscString", [this] {
    const std::u16string path = PathOf(m_R);
    if (!m_S.SetContext(path.c_str())) {
      Skip(path);
      return true;
    }
    std::u16string text;
    if (!NodeText(m_R, text) || !m_S.SetCurrentNodeText(text.c_str()))
      return Stop(kSettingsUnexpected, u"SetCurrent failed to PrinterEscString - %s", path.c_str());
    return true;
  });
}

void CSettingsRequestMerge::MergeStreamOptions() {
  ForEachMatch(m_R, u"//LucettaStreamRequestOption", [this] {
    const std::u16string path = PathOf(m_R);
    // The whole element is exchanged instead of merged value by value. The append waits for the
    // removal to succeed, so a failed one does not leave two elements side by side.
    if (m_S.SetContext(path.c_str()) && m_S.RemoveCurrentNode()) m_S.AppendNodeFrom(m_R);
    return true;
  });
}

// ---- Time-outs and eject direction ----

bool CSettingsRequestMerge::MergeTimeouts() {
  // Works on the master's values after MergeRanges, so it also runs when the request names no
  // time-out. Without a sleep element sleep stays 0 and nothing is raised.
  LONG sleep = 0;
  m_S.SeekRootNode();
  if (m_S.SetContext(u"//SleepTimeout/Range/Value")) {
    sleep = m_S.GetCurrentNodeInt(-1);
    if (sleep < 0)
      return Stop(kSettingsUnexpected, u"SetCurrent failed because cannot find Timeout value in Supported settings");
    m_owner.SetPowerSavingTime(static_cast<platform::WORD>(sleep));
  }
  // A power-off or ERP time-out shorter than the sleep time-out is raised to it.
  struct Timeout {
    LPCWSTR path;
    void (CScannerSettings_CX::*set)(platform::WORD);
  };
  const Timeout timeouts[] = {{u"//OffTimeout/Range/Value", &CScannerSettings_CX::SetPowerOffTime},
                              {u"//ERPTimeout/Range/Value", &CScannerSettings_CX::SetERPTime}};
  for (const Timeout& timeout : timeouts) {
    m_S.SeekRootNode();
    if (!m_S.SetContext(timeout.path)) continue;
    LONG value = m_S.GetCurrentNodeInt(-1);
    if (value < 0)
      return Stop(kSettingsUnexpected, u"SetCurrent failed because cannot find Timeout value in Supported settings");
    // With sleep 15, a time-out of 10 becomes 15 and is written back, so the document agrees with
    // what the owner is given. A time-out of 0 is not raised.
    if (value > 0 && value < sleep) {
      value = sleep;
      m_S.SetCurrentNodeInt(value);
      m_dwResult = kSettingsValueAdjusted;
    }
    (m_owner.*timeout.set)(static_cast<platform::WORD>(value));
  }
  return true;
}

void CSettingsRequestMerge::MergeEjectDirection() {
  m_R.SeekRootNode();
  if (!m_R.SetContext(u"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]")) return;
  // Acts only when the request sets at least two document sources. Of the first two, the second is
  // used if its Type is Feeder, otherwise the first.
  StoreContext* first = m_R.SaveContext();
  bool hasSecond = m_R.SeekNext();
  if (!hasSecond) {
    m_R.FreeContext(first);
    return;
  }
  if (!AttributeIs(m_R, u"Type", u"Feeder")) m_R.RestoreContext(first);
  m_R.FreeContext(first);
  std::u16string direction;
  // Only a source ejecting to "Back" affects the tray; any other or missing direction leaves the
  // master alone.
  if (!ChildText(m_R, u"EjectDirection/Enum/Value[@IsCurrent=\"true\"]", direction) || direction != u"Back") return;

  m_S.SeekRootNode();
  if (!m_S.SetContext(u"//Item[@Name=\"DocumentSource\"][@ID=\"Tray\"]/EjectDirection/Enum")) return;
  if (!m_S.SeekFirstChild()) return;
  // Looks at the tray's first two values, marking "Front" current and taking the mark from "Back".
  // Either change reports the request as adjusted.
  for (int i = 0; i < 2; ++i) {
    std::u16string value;
    if (NodeText(m_S, value)) {
      if (value == u"Front" && m_S.SetAttribute(u"IsCurrent", u"true")) m_dwResult = kSettingsValueAdjusted;
      if (value == u"Back" && m_S.RemoveAttribute(u"IsCurrent")) m_dwResult = kSettingsValueAdjusted;
    }
    if (!m_S.SeekNextSibling()) break;
  }
}
