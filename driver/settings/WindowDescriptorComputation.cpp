/*
 * Turns the settings below the store's current node into one window descriptor, its gamma and
 * matrix buffers and two overscan margins. A run works on a copy of the caller's descriptor, walks
 * from source to image source to stream with a saved store position for each, and copies the
 * record back last. The steps share flags, resolution and frame size, so their order matters: the
 * frame needs the crop decision, and the counts need frame and compression. Required settings that
 * cannot be read end the run by an exception; several others are logged or take a default.
 */
#include "WindowDescriptorComputation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "BrightnessContrastCurve.h"
#include "RangeNumbers.h"
#include "SettingsLog.h"
#include "EngineByteOrder.h"
#include "WindowRecords.h"
#include "platform/text.h"

using platform::BStr;
using platform::BYTE;
using platform::DWORD;
using platform::LONG;
using platform::LONGLONG;
using platform::LPCWSTR;
using platform::WORD;
namespace off = window_offset;

namespace {

constexpr LPCWSTR kCurrent = u"/Enum/Value[@IsCurrent=\"true\"]";

// A saved store position, freed with the object.
class Position {
 public:
  explicit Position(MSXML6StoreBSTR& store) : store_(store), saved_(store.SaveContext()) {}
  ~Position() { store_.FreeContext(saved_); }
  Position(const Position&) = delete;
  Position& operator=(const Position&) = delete;
  void Go() const { store_.RestoreContext(saved_); }

 private:
  MSXML6StoreBSTR& store_;
  StoreContext* saved_;
};

// Holds the state of one run. The flags start from their defaults and some steps only ever set
// them, so a second run needs a new object.
class Computation {
 public:
  Computation(WindowComputationContext& c, MSXML6StoreBSTR& store) : c_(c), store_(store) {}

  void Run(BYTE (&descriptor)[kWindowDescriptorSize], BYTE (&gamma)[kGammaBufferSize],
           BYTE (&matrix)[kMatrixSize], LONG& topMargin, LONG& bottomMargin);

 private:
  // Logs the text and leaves the run by throwing the bool false, which ComputeWindowDescriptor
  // does not catch, so its caller has to. The caller's descriptor is still unchanged then, but
  // gamma, matrix, margins and the context's flags may already be partly written, and the store's
  // position is not put back.
  [[noreturn]] void Fail(LPCWSTR text) {
    SettingsError(c_.log, text);
    throw false;
  }

  // Returns to the saved node before reading, so callers need not care where the previous lookup
  // left the store. On failure `out` keeps its old content, which matters when a string is reused
  // for several settings.
  bool Text(const Position& at, const std::u16string& path, std::u16string& out) {
    at.Go();
    BStr text;
    if (!store_.GetString(path.c_str(), text)) return false;
    out = text.Str();
    return true;
  }
  bool Has(const Position& at, const std::u16string& path) {
    std::u16string ignored;
    return Text(at, path, ignored);
  }
  bool Is(const Position& at, const std::u16string& path, std::u16string_view value) {
    std::u16string text;
    return Text(at, path, text) && text == value;
  }
  LONG Int(const Position& at, const std::u16string& path, LONG fallback) {
    at.Go();
    return store_.GetInt(path.c_str(), fallback);
  }
  // The current value of an enumerated setting below a node ("//" + name).
  static std::u16string CurrentOf(LPCWSTR name) { return std::u16string(u".//") + name + kCurrent; }
  static std::u16string RangeOf(LPCWSTR name) { return std::u16string(u".//") + name + u"/Range/Value"; }

  // Callers pass offsets within the whole descriptor; the extension begins at byte 65, so a
  // smaller offset would index outside the array.
  BYTE& Ext(std::size_t descriptorOffset) { return w_.Extension[descriptorOffset - 65]; }
  BYTE* DescriptorBytes() { return reinterpret_cast<BYTE*>(&w_) + corvex::kWindowHeaderSize; }
  DWORD OptionWord() { return corvex::GetLe32(DescriptorBytes() + off::kOptionWord); }
  // Changes one bit of the little-endian option word and keeps the others, including those that
  // came with the caller's descriptor.
  void SetOption(DWORD bit, bool on) {
    DWORD word = OptionWord();
    word = on ? (word | bit) : (word & ~bit);
    corvex::PutLe32(DescriptorBytes() + off::kOptionWord, word);
  }
  BYTE& Reserved2(std::size_t descriptorOffset) { return w_.Reserved2[descriptorOffset - off::kLengthDetectionOff]; }

  void SourceKind();
  void OperatingMode(const Position& source);
  void DoubleFeed(const Position& source);
  void SourceOptions(const Position& source);
  void ImageSource(const Position& source);
  void ImageSourceOptions(const Position& image);
  void Stream(const Position& image);
  void CropDeskew();
  void StreamOptions(const Position& stream);
  void Frame(const Position& stream, LONG& topMargin, LONG& bottomMargin);
  void GammaTables(const Position& stream, BYTE (&gamma)[kGammaBufferSize]);
  void Matrix(const Position& stream, BYTE (&matrix)[kMatrixSize]);
  void Compression(const Position& stream);
  void ToneParameters(const Position& stream);
  void ExposureAndLevels(const Position& stream);
  void ColourDropout(const Position& stream);
  void LineAndPixelCounts();
  void ToneCurve(BYTE (&gamma)[kGammaBufferSize]);
  void BitDepthReduction(const Position& stream);

  WindowComputationContext& c_;
  MSXML6StoreBSTR& store_;
  WindowDescription w_{};

  bool flatbed_ = false;
  bool feeder_ = false;
  bool lengthDetection_ = true;
  bool longLength_ = false;
  bool twoSided_ = false;
  bool colour_ = false;
  bool gray_ = false;
  bool blackAndWhite_ = false;
  bool crop_ = false;
  bool deskew_ = false;
  bool horizontalOverscan_ = false;
  bool verticalOverscan_ = false;
  LONG resolution_ = 0;
  LONGLONG width_ = 0;   // thousandths of an inch
  LONGLONG length_ = 0;  // thousandths of an inch
  BYTE brightness_[3] = {128, 128, 128};
  BYTE contrast_[3] = {128, 128, 128};
  double gamma_[3] = {1, 1, 1};
  LONG whiteLevel_ = 255;
  LONG blackLevel_ = 0;
  // Both stay empty until ImageSource and Stream have found their nodes; Run dereferences them
  // only after those calls.
  std::unique_ptr<Position> image_;
  std::unique_ptr<Position> stream_;
};

void Computation::Run(BYTE (&descriptor)[kWindowDescriptorSize], BYTE (&gamma)[kGammaBufferSize],
                      BYTE (&matrix)[kMatrixSize], LONG& topMargin, LONG& bottomMargin) {
  // The caller's bytes are the starting point, so a field that no step writes keeps the value it
  // came with.
  std::memcpy(DescriptorBytes(), descriptor, kWindowDescriptorSize);
  const Position source(store_);
  // Reads an attribute of the store's current node, so it has to run before any step moves the
  // store. It also sets the flatbed and feeder flags that later steps test.
  SourceKind();
  OperatingMode(source);
  DoubleFeed(source);
  SourceOptions(source);
  ImageSource(source);
  ImageSourceOptions(*image_);
  Stream(*image_);
  CropDeskew();
  StreamOptions(*stream_);
  Frame(*stream_, topMargin, bottomMargin);
  GammaTables(*stream_, gamma);
  Matrix(*stream_, matrix);
  Compression(*stream_);
  // Length detection, byte 36: JPEG without length detection and overscan is the fixed-length form.
  Reserved2(off::kLengthDetectionOff) = 0;
  // Has to follow Frame, which can still change the vertical overscan flag, and Compression, which
  // sets the type tested here. JPEG carries the fixed-length form in its type, 3 instead of 2;
  // anything else carries it in the flag byte.
  if (!lengthDetection_ && !verticalOverscan_) {
    if (w_.CompressType == 2)
      w_.CompressType = 3;
    else
      Reserved2(off::kLengthDetectionOff) = 1;
  }
  // Frame has written an expected line count by now; with vertical overscan it is withdrawn.
  if (verticalOverscan_) corvex::PutLe32(DescriptorBytes() + off::kExpectedLines, 0);
  {
    std::u16string invert;
    if (!Text(*stream_, CurrentOf(u"Invert"), invert)) Fail(u"ConvertXmlToSettings failed to find current Invert value");
    // Inversion applies to black-and-white alone: 0x83 with it, 3 otherwise, even when a gray or
    // colour stream has Invert on.
    w_.RIF = static_cast<BYTE>(3 | (invert == u"On" && blackAndWhite_ ? 0x80 : 0));
  }
  ToneParameters(*stream_);
  ExposureAndLevels(*stream_);
  ColourDropout(*stream_);
  LineAndPixelCounts();
  ToneCurve(gamma);
  if (blackAndWhite_) BitDepthReduction(*stream_);
  // Leaves the store where the caller had it; a run that fails does not get here.
  source.Go();
  std::memcpy(descriptor, DescriptorBytes(), kWindowDescriptorSize);
}

// A type other than these two is accepted and leaves both flags false. Later steps that test for
// "not flatbed" then treat it like a feeder, while the steps that test the feeder flag do not.
void Computation::SourceKind() {
  BStr type;
  if (!store_.GetAttribute(u"Type", type)) Fail(u"ConvertXmlToSettings cannot find second image source type");
  if (type.View() == u"Flatbed") {
    c_.flags.flatbed = true;
    flatbed_ = true;
  } else if (type.View() == u"ADF") {
    feeder_ = true;
  }
}

void Computation::OperatingMode(const Position& source) {
  std::u16string mode;
  if (!Text(source, std::u16string(u"OperatingModes") + kCurrent, mode))
    Fail(u"ConvertXmlToSettings cannot find current Operation mode for main source");
  // Starts the capability byte from 0. DoubleFeed and ImageSource add their bits to it afterwards,
  // so this step must come before them.
  w_.SetCapEx1 = 0;
  if (mode == u"Continuous") {
    w_.PagesPerJob = 0;
    w_.SetCapEx1 |= 0x80;
  } else {
    w_.PagesPerJob = 1;
  }
}

void Computation::DoubleFeed(const Position& source) {
  source.Go();
  // Without a double-feed sensor the level and enable bytes keep the caller's values, and the
  // sensor flags of the context are not touched.
  if (!store_.SetContext(u"Sensors/List/Item[@Type=\"DFD\"]")) return;
  const Position sensor(store_);
  // The unsigned cast turns a negative number into a large one, so the single test below keeps the
  // table index within 0 to 2. An absent value counts as 1.
  const DWORD sensitivity = static_cast<DWORD>(Int(sensor, u"Sensitivities/Range/Value", 1));
  if (sensitivity > 2) Fail(u"ConvertXmlToSettings cannot find DFD sensitivity");
  static constexpr BYTE kLevels[3] = {128, 0, 127};
  // As a signed byte the table reads -128, 0 and 127 for the sensitivities 0, 1 and 2.
  w_.MFDlevel = static_cast<signed char>(kLevels[sensitivity]);
  std::u16string text;
  if (!Text(sensor, u"IsEnabled", text)) Fail(u"ConvertXmlToSettings cannot find DFD state");
  w_.MFDenable = text == u"On" ? 0x10 : 0;
  if (!Text(sensor, u"Action", text)) Fail(u"ConvertXmlToSettings cannot find DFD action mode");
  // "Stop" adds no bit, "StopAndContinue" adds one to the enable byte, and any other action sets a
  // bit in the capability byte instead.
  if (text == u"StopAndContinue")
    w_.MFDenable |= 0x08;
  else if (text != u"Stop")
    w_.SetCapEx1 |= 0x40;

  // All three sensors count as on unless the document says otherwise. Once a sensor list exists, a
  // sensor without an item is off, an item with IsSet "false" is off, and an item lacking the
  // attribute is logged and stays on.
  for (bool& flag : c_.flags.dfdSensors) flag = true;
  if (!Has(sensor, u"DFDsensors/List")) return;
  static constexpr LPCWSTR kSensors[3] = {u"DFDSensorLeft", u"DFDSensorCenter", u"DFDSensorRight"};
  for (int i = 0; i < 3; ++i) {
    sensor.Go();
    if (!store_.SetContext((std::u16string(u"DFDsensors/List/Item[@ID=\"") + kSensors[i] + u"\"]").c_str())) {
      c_.flags.dfdSensors[i] = false;
      continue;
    }
    BStr isSet;
    if (!store_.GetAttribute(u"IsSet", isSet))
      SettingsError(c_.log, u"ConvertXmlToSettings cannot find DFD sensor");
    else if (isSet.View() == u"false")
      c_.flags.dfdSensors[i] = false;
  }
}

void Computation::SourceOptions(const Position& source) {
  c_.flags.staples = Is(source, CurrentOf(u"StaplesDetect"), u"On");
  // Detection is on by default away from the flatbed: an absent setting counts as on, and only an
  // explicit "Off" disables it.
  lengthDetection_ = !flatbed_ && !Is(source, CurrentOf(u"LengthDetection"), u"Off");
  std::u16string text;
  if (!Text(source, CurrentOf(u"PaperHandling"), text))
    SettingsError(c_.log, u"ConvertXmlToSettings failed to find current PaperHandling value");
  else if (text == u"Fragile")
    w_.UseTrans |= 0x40;
  longLength_ = Is(source, CurrentOf(u"LongLengthEnabled"), u"On");
  SetOption(0x01, longLength_);
  // Long length overrides double-feed detection by clearing the enable bit that DoubleFeed may
  // have set, so this step must run after that one.
  if (longLength_) w_.MFDenable &= static_cast<BYTE>(~0x10);
  SetOption(0x10, Is(source, CurrentOf(u"CarrierSheetMode"), u"On"));
  if (!Text(source, CurrentOf(u"LongDocumentMode"), text)) {
    SettingsInfo(c_.log, u"ConvertXmlToSettings failed to find current LongDocumentMode value");
    // The failed read leaves the PaperHandling value in the string; without clearing, that value
    // would be tested below as the long-document mode.
    text.clear();
  }
  BYTE& paper = Reserved2(off::kPaperOptions);
  paper = text == u"On" ? (paper | 0x20) : (paper & ~0x20);
  const bool paperweight = feeder_ && Is(source, CurrentOf(u"Paperweight"), u"On");
  paper = paperweight ? (paper | 0x08) : (paper & ~0x08);
  // These three bits are added but not cleared, so one already set in the caller's descriptor
  // survives a value other than "On", unlike the option bits above.
  if (!flatbed_) {
    if (Is(source, CurrentOf(u"CatchPageOnExit"), u"On")) SetOption(0x20, true);
    if (Is(source, CurrentOf(u"StopAfterPageLength"), u"On")) SetOption(0x40, true);
    if (Is(source, CurrentOf(u"DoNotRewindAfterStop"), u"On")) SetOption(0x80, true);
  }
}

void Computation::ImageSource(const Position& source) {
  source.Go();
  if (!store_.SetContext(u".//Item[@Name=\"ImageSource\"][@IsSet=\"true\"]"))
    Fail(u"ConvertXmlToSettings cannot find current image source");
  auto first = std::make_unique<Position>(store_);
  if (store_.SeekNext()) {
    BStr type;
    if (!store_.GetAttribute(u"Type", type)) Fail(u"ConvertXmlToSettings cannot find second image source type");
    twoSided_ = true;
    // With two sources set, the one kept as main image is the first if the second is "Back",
    // otherwise the second. Stream and frame settings are then read from that one alone for both
    // sides.
    image_ = type.View() == u"Back" ? std::move(first) : std::make_unique<Position>(store_);
  } else {
    image_ = std::move(first);
  }
  image_->Go();
  BStr mainType;
  if (!store_.GetAttribute(u"Type", mainType)) Fail(u"ConvertXmlToSettings cannot find main image source type");
  // Two sides set 0x10, a back side alone sets 0x08, and a front side alone sets neither.
  if (twoSided_)
    w_.SetCapEx1 |= 0x10;
  else if (mainType.View() == u"Back")
    w_.SetCapEx1 |= 0x08;
}

void Computation::ImageSourceOptions(const Position& image) {
  Ext(off::kBlankPageThreshold) = 0;
  if (Is(image, CurrentOf(u"DiscardBlankPages"), u"On")) {
    // Scales a percentage to a byte: 50 gives 127. The result is held within 1 to 255 because 0
    // means that blank pages are kept, so a threshold of 0 or an absent one becomes 1.
    const LONGLONG t = LONGLONG{Int(image, RangeOf(u"BlankPageThreshold"), -1)} * 255 / 100;
    Ext(off::kBlankPageThreshold) = static_cast<BYTE>(t <= 0 ? 1 : std::min<LONGLONG>(t, 255));
  }
  crop_ = Is(image, CurrentOf(u"AutoCrop"), u"On");
  deskew_ = Is(image, CurrentOf(u"Straighten"), u"On");
  if (Is(image, u".//Streams/List/Item/ImageQuality/TextEnhanced" + std::u16string(kCurrent), u"On"))
    Ext(off::kTextEnhancement) = 1;
  // The angle byte is reset first, so a value not listed below means no rotation. "Auto" has a
  // byte of its own and leaves the angle at 0.
  Ext(off::kRotation) = 0;
  std::u16string rotation;
  if (Text(image, CurrentOf(u"Rotations"), rotation)) {
    if (rotation == u"Auto")
      Ext(off::kAutoRotation) = 1;
    else if (rotation == u"90")
      Ext(off::kRotation) = 1;
    else if (rotation == u"180")
      Ext(off::kRotation) = 2;
    else if (rotation == u"270")
      Ext(off::kRotation) = 3;
  }
}

void Computation::Stream(const Position& image) {
  image.Go();
  if (!store_.SetContext(u".//Item[@Name=\"Stream\"][@IsSet=\"true\"]"))
    Fail(u"ConvertXmlToSettings cannot find current stream");
  stream_ = std::make_unique<Position>(store_);
  const LONG bitDepth = store_.GetAttributeInt(u"BitDepth", 0);
  if (bitDepth == 0) Fail(u"ConvertXmlToSettings cannot find current bit depth");
  colour_ = bitDepth == 24;
  gray_ = bitDepth == 8;
  // Any bit depth other than 24, 8 or 0 is treated as black-and-white; 0 stands for an absent
  // attribute and has already failed.
  blackAndWhite_ = !colour_ && !gray_;
  w_.ImageComp = colour_ ? 5 : gray_ ? 2 : 0;
  w_.BitsPerChannel = blackAndWhite_ ? 1 : 8;
  w_.HalftoneNum = blackAndWhite_ ? 0 : c_.constants.halftone;

  resolution_ = Int(*stream_, CurrentOf(u"Resolutions"), 0);
  // The upper limit lets the value fit the 16-bit fields, and the lower one keeps the later
  // divisions by the resolution from dividing by zero.
  if (resolution_ <= 0 || resolution_ > 0xFFFF) Fail(u"ConvertXmlToSettings cannot find current resolution");
  w_.XRes = w_.YRes = static_cast<WORD>(resolution_);
}

void Computation::CropDeskew() {
  // The limits come from the master document, whose position is saved here and restored after the
  // two lookups.
  const Position keep(c_.master);
  LONG autoCropDpi = 0;
  LONG straightenDpi = 0;
  if (c_.master.SetContext(u"/.//AutoCrop")) autoCropDpi = c_.master.GetAttributeInt(u"MaxDPI", 0);
  // An absent limit is logged and does not end the run. It stays 0, which is below any accepted
  // resolution, so the function concerned is in effect switched off.
  if (autoCropDpi == 0) SettingsError(c_.log, u"ConvertXmlToSettings cannot find AutoCropMaxDPI");
  if (c_.master.SetContext(u"/.//Straighten")) straightenDpi = c_.master.GetAttributeInt(u"MaxDPI", 0);
  if (straightenDpi == 0) SettingsError(c_.log, u"ConvertXmlToSettings cannot find StraightenMaxDPI");
  keep.Go();
  BYTE value = 0;
  if (c_.cropDeskewSwitch) {
    // Codes are 1 for crop, 2 for straighten and 3 for both. When both are requested but one
    // exceeds its limit, neither is done: with limits of 600 and 300 dpi, a scan at 400 dpi gets
    // 0.
    const bool cropOk = crop_ && autoCropDpi >= resolution_;
    const bool deskewOk = deskew_ && straightenDpi >= resolution_;
    if (cropOk && deskewOk)
      value = 3;
    else if (cropOk && !deskew_)
      value = 1;
    else if (!crop_ && deskewOk)
      value = 2;
  }
  Ext(off::kCropDeskew) = value;
}

void Computation::StreamOptions(const Position& stream) {
  Ext(off::kBlur) = Is(stream, CurrentOf(u"Blur"), u"On") ? 1 : 0;
  Ext(off::kBackgroundRemoval) = Is(stream, CurrentOf(u"BackgroundRemoval"), u"On") ? 255 : 0;
  Ext(off::kBlurFilter) = 0;
  Ext(off::kSharpenFilter) = 0;
  std::u16string filter;
  if (Text(stream, CurrentOf(u"ImageFilters"), filter)) {
    const LONG mask = std::max<LONG>(1, Int(stream, RangeOf(u"FilterMask"), 0));
    // Multiplying by 17 repeats a four-bit mask in both halves of the byte: 3 becomes 0x33 and 15
    // becomes 0xFF. A mask below 1 has been raised to 1.
    const BYTE m = static_cast<BYTE>(17u * static_cast<DWORD>(mask));
    if (filter == u"Blur") Ext(off::kBlurFilter) = m;
    if (filter == u"Sharpen") Ext(off::kSharpenFilter) = m;
  }
}

void Computation::Frame(const Position& stream, LONG& topMargin, LONG& bottomMargin) {
  stream.Go();
  if (!store_.SetContext(u"Frame")) Fail(u"ConvertXmlToSettings cannot find Frame");
  const Position frame(store_);
  // An absent element or attribute gives an empty string, which counts as neither "On" nor "Auto".
  auto overScan = [&](LPCWSTR element) {
    frame.Go();
    BStr value;
    if (!store_.SetContext(element) || !store_.GetAttribute(u"OverScan", value)) return std::u16string();
    return value.Str();
  };
  const std::u16string left = overScan(u"Left"), width = overScan(u"Width"), top = overScan(u"Top"),
                       length = overScan(u"Length");
  // "Auto" on any one edge switches overscan on in both directions, while "On" affects just the
  // direction of its own edge.
  const bool anyAuto = left == u"Auto" || width == u"Auto" || top == u"Auto" || length == u"Auto";
  horizontalOverscan_ = left == u"On" || width == u"On" || anyAuto;
  verticalOverscan_ = top == u"On" || length == u"On" || anyAuto;

  // Cropping or straightening forces overscan in both directions. Long length takes precedence: it
  // switches off both the crop code and the overscan. The margins below and the length-detection
  // choice in Run depend on the outcome.
  if (!longLength_ && Ext(off::kCropDeskew) != 0) {
    horizontalOverscan_ = verticalOverscan_ = true;
  } else if (longLength_ && Ext(off::kCropDeskew) != 0) {
    horizontalOverscan_ = verticalOverscan_ = false;
    Ext(off::kCropDeskew) = 0;
  }
  topMargin = verticalOverscan_ ? c_.constants.overscanMargins[0] : 0;
  bottomMargin = verticalOverscan_ ? c_.constants.overscanMargins[1] : 0;

  // Frame values of the current settings are within the source's limits; the arithmetic is 64-bit
  // so that no value can wrap on the way.
  const LONGLONG leftValue = Int(frame, u"Left", -1);
  if (leftValue < 0) Fail(u"ConvertXmlToSettings cannot find Frame.Left");
  // Converts thousandths of an inch to 1/1200 inch: 1000 becomes 1200. From here on the start
  // positions are in 1/1200 inch, while width and length stay in thousandths until they are
  // stored.
  LONGLONG xStart = leftValue * 12 / 10;
  const LONGLONG topValue = Int(frame, u"Top", -1);
  if (topValue < 0) Fail(u"ConvertXmlToSettings cannot find Frame.Top");
  LONGLONG yStart = topValue * 12 / 10;
  LONGLONG w = Int(frame, u"Width", 0);
  if (w < 1) Fail(u"ConvertXmlToSettings cannot find Frame.Width");

  const LONGLONG e = c_.constants.overscanExtension;
  const LONGLONG bigE = e * 12 / 10;
  const LONGLONG adfMaxWidth = c_.inquiry.ADFMaxWidth;  // 1/300 inch
  // Centres the frame on the feeder's width, in 1/1200 inch. A maximum of 2550 gives 10200 and a
  // width of 8000 gives 9600, so the start is 300.
  auto centre = [&] { xStart = (adfMaxWidth * 4 - w * 12 / 10) / 2; };
  if (horizontalOverscan_) {
    if (!flatbed_ && xStart == 0) centre();
    // Widens the frame by e on both sides. If less than e lies to the left, only that much is
    // added there: with e = 100, a start of 60 and a width of 8000, the result is 8200 + 50 - 100
    // = 8150.
    w += 2 * e;
    if (xStart < bigE) {
      w += xStart * 10 / 12 - e;
      // Not 0, because a start of 0 away from the flatbed means "centre" in the branch further
      // down and would move the frame again.
      xStart = 1;
    } else {
      xStart -= bigE;
    }
  }
  if (w > adfMaxWidth * 40 / 12) {
    // The overscan maximum width: bytes 165-166 of the inquiry, little-endian, 1/300 inch.
    const LONGLONG overscanMax = c_.inquiry.Ext165 | (c_.inquiry.Ext166 << 8);
    // Converts 1/300 inch to thousandths: 2550 becomes 8500. The larger overscan width is used
    // only with horizontal overscan and when the inquiry reports one.
    w = (horizontalOverscan_ && overscanMax != 0 ? overscanMax : adfMaxWidth) * 40 / 12;
    xStart = 0;
  } else if (!flatbed_ && xStart == 0) {
    centre();
  }
  w_.Width = static_cast<DWORD>(w * 12 / 10);
  width_ = w;

  LONGLONG l = Int(frame, u"Length", 0);
  if (l < 1) Fail(u"ConvertXmlToSettings cannot find Frame.Length");
  if (verticalOverscan_) {
    if (feeder_) {
      // On the feeder the margins lengthen the page and the start stays put. The factor 10 / 6
      // treats them as 1/600 inch: a sum of 60 adds 100 thousandths.
      l += (LONGLONG{topMargin} + bottomMargin) * 10 / 6;
    } else if (yStart >= bigE) {
      l += 2 * e;
      yStart -= bigE;
    } else {
      l += yStart * 10 / 12 + e;
      yStart = 0;
    }
  }
  const LONGLONG flatbedMaxLength = c_.inquiry.FlatbedMaxLength;
  if (flatbed_ && yStart + l > flatbedMaxLength * 40 / 12) {
    if (yStart < flatbedMaxLength * 4) {
      l = (flatbedMaxLength * 4 - yStart) * 10 / 12;
    } else {
      yStart = 0;
      l = flatbedMaxLength * 40 / 12;
    }
  }
  w_.XStart = static_cast<DWORD>(xStart);
  w_.YStart = static_cast<DWORD>(yStart);
  // Counts the lines of one side before any rounding: a length of 11000 at 300 dpi gives 3300.
  corvex::PutLe32(DescriptorBytes() + off::kExpectedLines, static_cast<DWORD>(resolution_ * l / 1000));
  w_.Length = static_cast<DWORD>(l * 12 / 10);
  length_ = l;
  // The hook sees the geometry just stored and may change the bytes in place. LineAndPixelCounts
  // later works from length_ and width_, so changes to the length or to the line and pixel counts
  // are overwritten.
  if (verticalOverscan_ && c_.adjustWindowDescription) c_.adjustWindowDescription(DescriptorBytes());
}

void Computation::GammaTables(const Position& stream, BYTE (&gamma)[kGammaBufferSize]) {
  struct Table {
    LPCWSTR path;
    LPCWSTR missing;
    LPCWSTR unparsable;
  };
  static constexpr Table kColour[3] = {
      {u".//Gamma/EightBit/Red", u"ConvertXmlToSettings cannot find red gamma table",
       u"ConvertXmlToSettings failed to parse red gamma table"},
      {u".//Gamma/EightBit/Green", u"ConvertXmlToSettings cannot find green gamma table",
       u"ConvertXmlToSettings failed to parse green gamma table"},
      {u".//Gamma/EightBit/Blue", u"ConvertXmlToSettings cannot find blue gamma table",
       u"ConvertXmlToSettings failed to parse blue gamma table"},
  };
  static constexpr Table kGray = {u".//Gamma/EightBit/Gray", u"ConvertXmlToSettings cannot find gray gamma table",
                                  u"ConvertXmlToSettings failed to parse gray gamma table"};
  for (int channel = 0; channel < 3; ++channel) {
    // Gray and black-and-white streams read the same gray table three times, so all three channel
    // areas are filled and ToneCurve can treat each mode alike.
    const Table& table = colour_ ? kColour[channel] : kGray;
    std::u16string text;
    if (!Text(stream, table.path, text)) Fail(table.missing);
    if (!c_.parseGamma(text.c_str(), gamma + channel * kGammaAreaSize)) Fail(table.unparsable);
  }
}

void Computation::Matrix(const Position& stream, BYTE (&matrix)[kMatrixSize]) {
  std::u16string text;
  if (!Text(stream, u".//Matrix/TwelveBitMatrix", text)) Fail(u"ConvertXmlToSettings failed to find 3x3 matrix");
  if (!c_.parseMatrix(text.c_str(), matrix)) Fail(u"ConvertXmlToSettings failed to parse 3x3 matrix");
}

void Computation::Compression(const Position& stream) {
  const bool jpeg = Is(stream, CurrentOf(u"JPEGTransfer"), u"On");
  const LONG ratio = Int(stream, RangeOf(u"CompressionRatio"), -1);
  if (ratio < 0 && jpeg) Fail(u"ConvertXmlToSettings failed to find current CompressionRatio value");
  const int lo = c_.constants.jpegQualityLow;
  const int hi = c_.constants.jpegQualityHigh;
  // An absent ratio of -1 becomes 255 here. That has no effect, because the quality is stored only
  // for JPEG and JPEG without a ratio has failed above.
  const int s = static_cast<BYTE>(ratio);
  // Two straight lines meet at 50: ratio 0 gives the low quality, 50 gives 50 and 100 the high
  // one. With limits 20 and 90, ratio 25 gives 35 and 75 gives 70; larger ratios are clamped.
  int q = s <= 50 ? lo + (50 - lo) * s / 50 : 50 + (hi - 50) * (s - 50) / 50;
  q = std::clamp(q, lo, hi);
  const LONG subsampling = Int(stream, CurrentOf(u"CompressionSubSamping"), -1);
  if (subsampling < 0 && jpeg && colour_) Fail(u"ConvertXmlToSettings failed to find current CompressionRatio value");
  // Black-and-white stays uncompressed at this stage even when JPEG transfer is on, as neither
  // branch below covers it.
  w_.CompressArg = 0;
  w_.CompressType = 0;
  if (jpeg && gray_) {
    w_.CompressType = 2;
    w_.CompressArg = 4;
    Ext(off::kJpegQuality) = static_cast<BYTE>(q);
  } else if (jpeg && colour_) {
    w_.CompressType = 2;
    Ext(off::kJpegQuality) = static_cast<BYTE>(q);
    w_.CompressArg = subsampling == 1 ? 3 : subsampling == 2 ? 2 : 1;
  }
}

void Computation::ToneParameters(const Position& stream) {
  auto read = [&](LPCWSTR element, const std::u16string& predicate, LPCWSTR missing) {
    std::u16string text;
    if (!Text(stream, std::u16string(u".//") + element + predicate + u"/Range/Value", text)) Fail(missing);
    return text;
  };
  static constexpr LPCWSTR kNoBrightness = u"ConvertXmlToSettings failed to find current Brightness value";
  static constexpr LPCWSTR kNoContrast = u"ConvertXmlToSettings failed to find current Contrast value";
  static constexpr LPCWSTR kNoGamma = u"ConvertXmlToSettings failed to find current Gamma value";
  auto toByte = [](LONGLONG v) { return static_cast<BYTE>(std::clamp<LONGLONG>(v, 0, 255)); };
  if (colour_ && Has(stream, u".//RGBChannel/Enum/Value")) {
    static constexpr LPCWSTR kChannels[4] = {u"Main", u"Red", u"Green", u"Blue"};
    LONGLONG b[4], c[4];
    double g[4];
    for (int i = 0; i < 4; ++i) {
      const std::u16string predicate = std::u16string(u"[@DependsOnValue='") + kChannels[i] + u"']";
      b[i] = platform::_wtol(read(u"Brightness", predicate, kNoBrightness).c_str());
      c[i] = platform::_wtol(read(u"Contrast", predicate, kNoContrast).c_str());
      g[i] = ParseDoubleC(read(u"GammaCorrection", predicate, kNoGamma).c_str());
    }
    for (int ch = 0; ch < 3; ++ch) {
      // Entry 0 is the main value and 1 to 3 are the channels. 128 is neutral, so it is subtracted
      // once from the sum: main 140 and red 120 give 132. Gamma values multiply instead, with 1 as
      // the neutral factor.
      brightness_[ch] = toByte(b[0] + b[ch + 1] - 128);
      contrast_[ch] = toByte(c[0] + c[ch + 1] - 128);
      gamma_[ch] = g[0] * g[ch + 1];
    }
  } else {
    const BYTE b = static_cast<BYTE>(platform::_wtol(read(u"Brightness", u"", kNoBrightness).c_str()));
    const BYTE c = static_cast<BYTE>(platform::_wtol(read(u"Contrast", u"", kNoContrast).c_str()));
    const double g = ParseDoubleC(read(u"GammaCorrection", u"", kNoGamma).c_str());
    for (int ch = 0; ch < 3; ++ch) {
      brightness_[ch] = b;
      contrast_[ch] = c;
      gamma_[ch] = g;
    }
  }
  // The defaults 255 and 0 make the level test in ToneCurve pass all values through unchanged.
  whiteLevel_ = Int(stream, RangeOf(u"WhiteLevel"), 255);
  blackLevel_ = Int(stream, RangeOf(u"BlackLevel"), 0);
}

void Computation::ExposureAndLevels(const Position& stream) {
  auto value = [&](LPCWSTR path, LPCWSTR missing) {
    // Presence is tested separately because 0 is a legitimate value and could not be told from the
    // fallback of the integer read.
    if (!Has(stream, path)) Fail(missing);
    return Int(stream, path, 0);
  };
  w_.RExposure = static_cast<WORD>(value(u".//Exposure/Red/Range/Value",
                                         u"ConvertXmlToSettings failed to find current Exposure Red value"));
  w_.GExposure = static_cast<WORD>(value(u".//Exposure/Green/Range/Value",
                                         u"ConvertXmlToSettings failed to find current Exposure Green value"));
  w_.BExposure = static_cast<WORD>(value(u".//Exposure/Blue/Range/Value",
                                         u"ConvertXmlToSettings failed to find current Exposure Blue value"));
  w_.Highlight = static_cast<BYTE>(
      value(RangeOf(u"Highlight").c_str(), u"ConvertXmlToSettings failed to find current Highlight value"));
  w_.Shadow = static_cast<BYTE>(
      value(RangeOf(u"Shadow").c_str(), u"ConvertXmlToSettings failed to find current Shadow value"));
  w_.Threshold = 128;
  if (blackAndWhite_) {
    const BYTE threshold = static_cast<BYTE>(
        value(RangeOf(u"Threshold").c_str(), u"ConvertXmlToSettings failed to find current Threshold value"));
    // A black-and-white threshold of 0 is raised to 1; other streams keep the middle value 128.
    w_.Threshold = threshold == 0 ? 1 : threshold;
  }
}

void Computation::ColourDropout(const Position& stream) {
  std::u16string filter;
  // The filter must be present even for colour streams, where its value is not used.
  if (!Text(stream, CurrentOf(u"Filters"), filter)) Fail(u"ConvertXmlToSettings failed to find current Filter value");
  if (colour_) {
    w_.ADF = flatbed_ ? 0x60 : 0xE0;
    return;
  }
  BYTE dropout = 0x30;
  if (filter == u"Red")
    dropout = 0x08;
  else if (filter == u"Green")
    dropout = 0x10;
  else if (filter == u"Blue")
    dropout = 0x18;
  // The base differs by 0x80 between flatbed and other sources. Without a colour filter the result
  // is 0x70 or 0xF0; red away from the flatbed gives 0xC8.
  w_.ADF = static_cast<BYTE>((flatbed_ ? 0x40 : 0xC0) + dropout);
}

void Computation::LineAndPixelCounts() {
  const bool compressed = w_.CompressType != 0;
  const LONGLONG yRes = w_.YRes;
  const LONGLONG xRes = w_.XRes;
  LONGLONG lines = length_ * yRes * (twoSided_ ? 2 : 1) / 1000;
  const LONGLONG m = LineMultipleOf(c_.constants, compressed, twoSided_);
  if (m > 1) {
    // Rounds up to twice the multiple for two sides, so that each side is a whole multiple by
    // itself. A length of 11000 at 300 dpi gives 6600 lines for both sides; with m = 16 this
    // becomes 6624, or 3312 per side.
    const LONGLONG multiple = twoSided_ ? 2 * m : m;
    lines = (lines + multiple - 1) / multiple * multiple;
  }
  LONGLONG pixels = width_ * xRes / 1000;
  LONGLONG bound = w_.ImageComp == 5   ? c_.inquiry.ColorPixelBound
                   : w_.ImageComp == 2 ? c_.inquiry.GrayPixelBound
                                       : c_.inquiry.LineartPixelBound;
  if (compressed && !c_.constants.keepPixelBoundWhenCompressed) bound = 8;
  if (bound > 1) pixels = (pixels + bound - 1) / bound * bound;
  // The width follows the rounded pixel count: 2552 pixels at 300 dpi give 10208. It must use the
  // pixels, not the bytes per line computed next.
  if (!c_.constants.keepPixelBoundWhenCompressed) w_.Width = static_cast<DWORD>(pixels * 1200 / xRes);
  // The stored count is bytes per line: three per colour pixel, one per gray pixel, and eight
  // black-and-white pixels to a byte, rounded up.
  const LONGLONG bytesPerLine = w_.ImageComp == 5 ? pixels * 3 : blackAndWhite_ ? (pixels + 7) / 8 : pixels;
  w_.PixelNum = static_cast<WORD>(bytesPerLine);
  w_.HiBytePixelNum = static_cast<BYTE>(bytesPerLine >> 16);
  w_.LineNum = static_cast<WORD>(lines);
  w_.HiByteLineNum = static_cast<BYTE>(lines >> 16);
  w_.BackgroundLines = 0;
  w_.Length = static_cast<DWORD>(lines * 1200 / yRes / (twoSided_ ? 2 : 1));
}

void Computation::ToneCurve(BYTE (&gamma)[kGammaBufferSize]) {
  for (std::size_t ch = 0; ch < kGammaBufferSize / kGammaAreaSize; ++ch) {
    // Applies the curve to the table's output values, so the table parsed from the document acts
    // first. GammaTables and ToneParameters must both have run.
    const std::array<BYTE, 256>& curve = BrightnessContrastTable(brightness_[ch], contrast_[ch], gamma_[ch]);
    for (std::size_t i = ch * kGammaAreaSize; i < (ch + 1) * kGammaAreaSize; ++i) {
      const LONG v = curve[gamma[i]];
      // Results below the black level drop to 0 and those above the white level rise to 255,
      // without stretching the rest: with levels 10 and 245, 7 becomes 0, 250 becomes 255 and 100
      // stays.
      gamma[i] = v < blackLevel_ ? 0 : v > whiteLevel_ ? 255 : static_cast<BYTE>(v);
    }
  }
}

void Computation::BitDepthReduction(const Position& stream) {
  std::u16string reduction;
  if (!Text(stream, CurrentOf(u"BitDepthReductions"), reduction))
    Fail(u"ConvertXmlToSettings failed to find current Bitdepth reduction value");
  // Plain thresholding keeps composition 0, the value on which ApplyTT35WindowRules switches to
  // gray JPEG. The other reductions change it to 1 and so are left alone by that rule.
  if (reduction == u"Threshold") return;
  static constexpr struct {
    LPCWSTR name;
    WORD halftone;
  } kReductions[] = {{u"ErrorDiffusion", 0}, {u"Halftone", 1}, {u"Bayer", 2}};
  for (const auto& r : kReductions) {
    if (reduction == r.name) {
      w_.ImageComp = 1;
      w_.HalftoneNum = r.halftone;
      return;
    }
  }
  Fail(u"ConvertXmlToSettings failed because of unsupported Bitdepth reduction");
}

}  // namespace

void ComputeWindowDescriptor(WindowComputationContext& context, MSXML6StoreBSTR& store,
                             BYTE (&descriptor)[kWindowDescriptorSize], BYTE (&gamma)[kGammaBufferSize],
                             BYTE (&matrix)[kMatrixSize], LONG& topMargin, LONG& bottomMargin) {
  Computation(context, store).Run(descriptor, gamma, matrix, topMargin, bottomMargin);
}
