// Blocking frame I/O on a connected stream socket, shared by the device server and the host client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usbdev/UsbWire.h"

namespace usbdev {

enum class ReadResult { kFrame, kEnd, kBadHeader, kTimeout };

// Writes all bytes; false when the peer is gone or the send time-out ran out.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t n);

// Reads one frame. timeoutMs < 0 waits without limit (only for the first byte of a frame; the
// rest of a frame must follow within the socket's receive time-out). kBadHeader leaves `header`
// filled so an error answer can name the id.
// Writes the two pieces one after the other in one call where the socket takes them (a frame's
// head and its data, without joining them first); false when the peer is gone.
bool WriteAllTwo(int fd, const std::uint8_t* head, std::size_t headSize, const std::uint8_t* data,
                 std::size_t dataSize);
ReadResult ReadFrame(int fd, FrameHeader& header, std::vector<std::uint8_t>& payload, int timeoutMs);
// Reads exactly n bytes (within the socket's receive time-out); false when the stream ended or
// failed first. For a reader that takes a frame apart itself.
bool ReadExactly(int fd, std::uint8_t* data, std::size_t n);

// A listening Unix-domain socket at path (an old socket file there is replaced); -1 on failure.
int ListenUnix(const std::string& path, std::string* error);
// A connected Unix-domain socket; -1 on failure (errno kept).
int ConnectUnix(const std::string& path);

// Bounds every blocking send and the rest of a started frame, so a stuck peer cannot stall us.
void SetIoTimeouts(int fd, int ms);

}  // namespace usbdev
