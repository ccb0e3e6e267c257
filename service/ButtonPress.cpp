/*
 * Turns a driver's button document into a press, filters it by a mask and passes it on through
 * named kernel objects. The mask step tests the long flag that parsing sets, so it has to run
 * after parsing and before the hand-over. The three functions share no state except the press
 * itself.
 */
#include "ButtonPress.h"

#include "common/MSXML6StoreSTL.h"
#include "outside/ScanButtonApplication.h"
#include "platform/named.h"

using namespace platform;
namespace names = outside::buttonapp;

namespace {

constexpr LONG kNoFunction = -1;
constexpr LONG kSimplexButton = 2;
constexpr LONG kDuplexButton = 3;

}  // namespace

bool ParseButtonEventXml(const std::u16string& xml, ButtonPress* press) {
  press->function = 1;
  MSXML6StoreSTL store;
  if (!store.Initialize() || !store.ParseXML(xml.c_str())) return false;

  // A function number directly under Buttons wins over a Button node; this path answers true
  // without touching the button or long flags.
  if (store.SeekRootNode() && store.SetContext(u"/Buttons/Event")) {
    const LONG function = store.GetAttributeInt(u"Function", kNoFunction);
    if (function != kNoFunction) press->function = static_cast<DWORD>(function);
    return true;
  }
  if (!store.SeekRootNode() || !store.SetContext(u"/Buttons/Button")) return false;
  const LONG id = store.GetAttributeInt(u"ID", kNoFunction);
  if (id == kSimplexButton) {
    press->simplex = true;
    press->duplex = false;
  } else if (id == kDuplexButton) {
    press->simplex = false;
    press->duplex = true;
  } else {
    return false;
  }
  // The Event node is optional: without it the press keeps function 1 and its long flag. With it,
  // a text other than Long or Short rejects the document, though the press is already partly
  // filled.
  if (store.SeekRootNode() && store.SetContext(u"/Buttons/Button/Event")) {
    const LONG function = store.GetAttributeInt(u"Function", kNoFunction);
    if (function != kNoFunction) press->function = static_cast<DWORD>(function);
    std::u16string text;
    store.GetCurrentNodeText(text);
    if (text == u"Long") {
      press->isLong = true;
    } else if (text == u"Short") {
      press->isLong = false;
    } else {
      return false;
    }
  }
  return true;
}

void ApplyDisableButtons(DWORD mask, ButtonPress* press) {
  if (mask & kDisableSimplex) press->simplex = false;
  // With mask 0x10000 a long simplex press is cleared while a short one passes.
  if ((mask & kDisableLongSimplex) && press->isLong) press->simplex = false;
  if (mask & kDisableDuplex) press->duplex = false;
  if ((mask & kDisableLongDuplex) && press->isLong) press->duplex = false;
}

bool HandOverButtonPress(const std::u16string& friendlyName, const ButtonPress& press) {
  if (press.isLong) {
    UniqueHandle configure(OpenEventW(EVENT_MODIFY_STATE, FALSE, names::ConfigureEventName(friendlyName).c_str()));
    if (configure) SetEvent(configure.get());
  }
  UniqueHandle channelMux(
      OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, names::ChannelSemaphoreName(friendlyName).c_str()));
  if (!channelMux) return false;
  // The zero timeout takes counts without blocking until none is left, so a leftover 2 does not
  // add to a new function 5.
  while (WaitForSingleObject(channelMux.get(), 0) == WAIT_OBJECT_0) {
  }
  // A count above the application's maximum is refused; the press still goes to its channel.
  ReleaseSemaphore(channelMux.get(), static_cast<LONG>(press.function), nullptr);
  channelMux.reset();

  // Signalled last, so the semaphore already carries the function number when a waiter wakes. The
  // name depends on the simplex flag alone.
  UniqueHandle channel(
      OpenEventW(EVENT_MODIFY_STATE, FALSE, names::ChannelEventName(friendlyName, !press.simplex).c_str()));
  if (!channel) return false;
  SetEvent(channel.get());
  return true;
}
