// Bulk-in throughput of the device file against a bare socket copy of the same block size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/test/usb.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "usbdev/SocketIo.h"
#include "usbdev/UsbDeviceServer.h"

using namespace platform;

namespace {

// Answers every bulk-in at once with as many bytes as asked.
class StreamingDevice : public usbdev::DeviceHandler {
 public:
  void OnRequest(usbdev::ConnectionId, const usbdev::Request& r, usbdev::PendingRequest p) override {
    if (r.kind == usbdev::kKindBulkIn) {
      // The block only grows and is kept between requests, so after the largest size has been
      // asked for once, no allocation or fill is measured.
      if (block_.size() < r.maxLength) block_.assign(r.maxLength, 0x5A);
      p.Complete(0, r.maxLength, block_.data(), r.maxLength);
    } else {
      // Other kinds of request succeed at once with no data.
      p.Complete(0, 0);
    }
  }

 private:
  std::vector<std::uint8_t> block_;
};

// The server must be listening before the path is attached to its socket, and the path attached
// before CreateFileW can open it. The end of the function undoes this in reverse.
void BM_DeviceFileBulkIn(benchmark::State& state) {
  char tmpl[] = "/tmp/tt35usbbench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string sock = dir + "/dev.sock";
  usbdev::Hello hello;
  hello.idVendor = 0x1e7a;
  hello.idProduct = 0x0351;
  hello.instance = "BENCH";
  hello.path = "\\\\?\\usb#vid_1e7a&pid_0351#BENCH#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  // Declared before the server, which refers to it, so it is destroyed after the server.
  StreamingDevice handler;
  usbdev::UsbDeviceServer server(hello, handler);
  std::string err;
  if (!server.Listen(sock, &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  std::u16string path = FromUtf8(hello.path);
  test::AttachUsbDevice(path, sock);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  const DWORD block = static_cast<DWORD>(state.range(0));
  std::vector<std::uint8_t> buffer(block);
  OVERLAPPED ov{};
  // A manual-reset event, used again for each read. The loop does not reset it and relies on
  // ReadFile clearing it when a request starts, as Windows does.
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (auto _ : state) {
    ReadFile(h, buffer.data(), block, nullptr, &ov);
    WaitForSingleObject(ov.hEvent, INFINITE);
    DWORD n = 0;
    // The wait has already seen the read finish, so FALSE (do not wait) is enough to fetch the
    // byte count.
    GetOverlappedResult(h, &ov, &n, FALSE);
    benchmark::DoNotOptimize(n);
  }
  // Counts a full block per iteration, which fits because the handler answers with as many bytes
  // as were asked for.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * block);
  CloseHandle(ov.hEvent);
  CloseHandle(h);
  test::DetachUsbDevice(path);
  server.Unplug();
  std::string cmd = "rm -rf '" + dir + "'";
  (void)!std::system(cmd.c_str());
}
BENCHMARK(BM_DeviceFileBulkIn)->Arg(4096)->Arg(65536)->Arg(1 << 20)->UseRealTime();

// The floor: one request byte out, one block back, over a socket pair.
void BM_BareSocketCopy(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  const std::size_t block = static_cast<std::size_t>(state.range(0));
  // The peer sends one block for each byte it receives and ends when recv returns anything but 1.
  std::thread peer([&] {
    std::vector<std::uint8_t> data(block, 0x5A);
    char ask;
    while (::recv(fds[1], &ask, 1, 0) == 1) usbdev::WriteAll(fds[1], data.data(), data.size());
  });
  std::vector<std::uint8_t> buffer(block);
  for (auto _ : state) {
    char ask = 1;
    ::send(fds[0], &ask, 1, 0);
    std::size_t got = 0;
    // A stream socket may hand over a block in pieces, so the loop reads on until the whole block
    // is in.
    while (got < block) {
      ssize_t k = ::recv(fds[0], buffer.data() + got, block - got, 0);
      if (k <= 0) break;
      got += static_cast<std::size_t>(k);
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(block));
  ::shutdown(fds[0], SHUT_RDWR);
  // The shutdown above makes the peer's recv return 0, which ends its loop; without it this join
  // would wait forever.
  peer.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
// The same sizes as the device file benchmark, so the two can be compared line by line. Wall time
// is used because part of the work is done by the peer thread.
BENCHMARK(BM_BareSocketCopy)->Arg(4096)->Arg(65536)->Arg(1 << 20)->UseRealTime();

}  // namespace
