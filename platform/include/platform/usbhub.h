// The USB host-controller and hub query interface: control codes and packed layouts.
//
// CreateFileW opens "\\.\HCD0" to "\\.\HCD9" (the controllers present) and "\\.\" + a hub name
// (without regard to case) with GENERIC_WRITE, FILE_SHARE_WRITE and OPEN_EXISTING; DeviceIoControl
// on those handles is synchronous (no OVERLAPPED) and answers the true byte counts. Both sides are
// the project's, so the layouts below are fixed here byte for byte.
#pragma once

#include "platform/base.h"

namespace platform {

constexpr DWORD IOCTL_USB_GET_ROOT_HUB_NAME = 0x220408;
constexpr DWORD IOCTL_USB_GET_NODE_INFORMATION = 0x220408;
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_INFORMATION = 0x22040C;
constexpr DWORD IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION = 0x220410;
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_NAME = 0x220414;
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME = 0x220420;
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX = 0x220448;

constexpr ULONG DeviceConnected = 1;
constexpr BYTE USB_STRING_DESCRIPTOR_TYPE = 3;

#pragma pack(push, 1)
struct USB_ROOT_HUB_NAME {
  ULONG ActualLength;
  WCHAR RootHubName[1];
};
static_assert(sizeof(USB_ROOT_HUB_NAME) == 6);

struct USB_HUB_DESCRIPTOR {
  BYTE bDescriptorLength;
  BYTE bDescriptorType;
  BYTE bNumberOfPorts;
  USHORT wHubCharacteristics;
  BYTE bPowerOnToPowerGood;
  BYTE bHubControlCurrent;
  BYTE bRemoveAndPowerMask[64];
};

struct USB_NODE_INFORMATION {
  ULONG NodeType;  // 0: hub
  USB_HUB_DESCRIPTOR HubDescriptor;
  BYTE HubIsBusPowered;
};
static_assert(sizeof(USB_NODE_INFORMATION) == 76);

struct USB_DEVICE_DESCRIPTOR {
  BYTE bLength;
  BYTE bDescriptorType;
  USHORT bcdUSB;
  BYTE bDeviceClass;
  BYTE bDeviceSubClass;
  BYTE bDeviceProtocol;
  BYTE bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  BYTE iManufacturer;
  BYTE iProduct;
  BYTE iSerialNumber;
  BYTE bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);

struct USB_PIPE_INFO {
  BYTE EndpointDescriptor[7];
  ULONG ScheduleOffset;
};
static_assert(sizeof(USB_PIPE_INFO) == 11);

// The older layout has BOOLEAN LowSpeed where this one has Speed.
struct USB_NODE_CONNECTION_INFORMATION_EX {
  ULONG ConnectionIndex;
  USB_DEVICE_DESCRIPTOR DeviceDescriptor;
  BYTE CurrentConfigurationValue;
  BYTE Speed;
  BYTE DeviceIsHub;
  USHORT DeviceAddress;
  ULONG NumberOfOpenPipes;
  ULONG ConnectionStatus;
  USB_PIPE_INFO PipeList[30];
};
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION_EX) == 365);

// Also the layout of the driver-key-name request.
struct USB_NODE_CONNECTION_NAME {
  ULONG ConnectionIndex;
  ULONG ActualLength;
  WCHAR NodeName[1];
};
static_assert(sizeof(USB_NODE_CONNECTION_NAME) == 10);

struct USB_DESCRIPTOR_REQUEST {
  ULONG ConnectionIndex;
  struct {
    BYTE bmRequest;
    BYTE bRequest;
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
  } SetupPacket;
  BYTE Data[255];
};
static_assert(sizeof(USB_DESCRIPTOR_REQUEST) == 267);
#pragma pack(pop)

}  // namespace platform
