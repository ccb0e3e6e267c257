// The class objects of the framework classes a Read makes (buffers, raster blocks, descriptors),
// found once and kept by the scanner object: finding one goes through the registry and the loader,
// which cost more than the objects they make. The objects themselves are made at every call.
#pragma once

#include "platform/com.h"

class ReadClassObjects {
 public:
  // As CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object); a class object that could not be
  // found is looked for again at the next call.
  platform::HRESULT Make(platform::REFCLSID clsid, platform::REFIID iid, void** object);

  template <class T>
  platform::HRESULT Make(platform::REFCLSID clsid, platform::ComPtr<T>* out) {
    if (!out) return platform::E_POINTER;
    return Make(clsid, platform::InterfaceId<T>::value, out->PpvArg());
  }

  // Lets go of the class objects (the scanner object's end).
  void Release();

 private:
  struct Kept {
    platform::CLSID clsid;
    platform::ComPtr<platform::IClassFactory> factory;
  };
  static constexpr int kClasses = 3;
  Kept m_kept[kClasses]{};
  int m_count = 0;
};
