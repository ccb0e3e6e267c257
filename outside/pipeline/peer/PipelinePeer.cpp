// A second process for the framework tests: opens a buffer by its full name and fills a block of
// its raster blocks, as the service does with a client's buffer.
//   pipeline_peer fill <buffer name>
// Prints "ok" and ends with 0, or prints the failing step and ends with 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "outside/PipelineFramework.h"
#include "pipeline/PipelineClasses.h"
#include "platform/text.h"

using namespace platform;
using namespace outside;

namespace {

int Fail(const char* step, HRESULT hr) {
  std::printf("%s 0x%08X\n", step, static_cast<unsigned>(hr));
  return 1;
}

int Fill(const std::u16string& name) {
  ComPtr<IVBuffer> buffer;
  HRESULT hr = CreateInstance(CLSID_VBuffer, CLSCTX_INPROC_SERVER, &buffer);
  if (FAILED(hr)) return Fail("create buffer", hr);
  if (FAILED(hr = buffer->SetName(name.c_str()))) return Fail("set name", hr);
  ComPtr<IRasterBlocks> blocks;
  if (FAILED(hr = CreateInstance(CLSID_RasterBlocks, CLSCTX_INPROC_SERVER, &blocks))) return Fail("create blocks", hr);
  if (FAILED(hr = blocks->Attach(buffer.Get()))) return Fail("attach", hr);
  if ((hr = blocks->Begin()) != S_OK) return Fail("begin", hr);
  BYTE* p = nullptr;
  if (FAILED(hr = blocks->MapRegion(3, 5, &p)) || p == nullptr) return Fail("map", hr);
  std::memcpy(p, "hello", 5);
  if (FAILED(hr = blocks->UnmapRegion(p))) return Fail("unmap", hr);
  ComPtr<IRasterBlockDescriptor> descriptor;
  if (FAILED(hr = blocks.As(&descriptor))) return Fail("descriptor", hr);
  if (FAILED(hr = blocks->SetUsedBytes(8))) return Fail("used", hr);
  if (FAILED(hr = descriptor->SetProperty(kRasterWidth, 1234))) return Fail("width", hr);
  if (FAILED(hr = descriptor->SetErrorCode(77))) return Fail("error code", hr);
  if (FAILED(hr = blocks->SetBoundary(kBoundaryPageEnded))) return Fail("boundary", hr);
  if ((hr = blocks->Next()) != S_OK) return Fail("next", hr);
  std::printf("ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "fill") != 0) {
    std::printf("usage: pipeline_peer fill <buffer name>\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  pipeline::RegisterClassesInProcess();
  int rc = Fill(FromUtf8(argv[2]));
  pipeline::UnregisterClassesInProcess();
  CoUninitialize();
  return rc;
}
