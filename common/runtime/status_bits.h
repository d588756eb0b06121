// Bits of the 32-bit system status word. The service sets its bits and sends
// its whole word with every status reply and reply record; the client library
// keeps its own four bits (QEL_STATUS_LIBRARY_BITS) and takes the rest from
// the service. Bits not listed here are never set.
#pragma once

#include <cstdint>

inline constexpr uint32_t QEL_STATUS_USB = 0x1;               // a device of the family is on USB
inline constexpr uint32_t QEL_STATUS_ORV = 0x2;               // the device passed the communication test
inline constexpr uint32_t QEL_STATUS_QEL = 0x4;               // the device configuration is loaded
inline constexpr uint32_t QEL_STATUS_POWER = 0x8;             // device power is on
inline constexpr uint32_t QEL_STATUS_CAMERA = 0x10;           // the webcam is open
inline constexpr uint32_t QEL_STATUS_OPEN = 0x20;             // the device is open
inline constexpr uint32_t QEL_STATUS_QEL_OVERFLOW = 0x40;     // device FIFO overflow (device word 0 bit 0x2)
inline constexpr uint32_t QEL_STATUS_VHDL_COMM = 0x80;        // register traffic with the device works
inline constexpr uint32_t QEL_STATUS_API_IO = 0x100;          // acquisition commanded
inline constexpr uint32_t QEL_STATUS_IO = 0x200;              // device acquiring (device word 0 bit 0x1)
inline constexpr uint32_t QEL_STATUS_BLOCKED = 0x400;         // data could not go to the client
inline constexpr uint32_t QEL_STATUS_OVERFLOW = 0x800;        // acquisition stopped by blocking or overflow
inline constexpr uint32_t QEL_STATUS_TD_LOGGING = 0x1000;     // TD data log open
inline constexpr uint32_t QEL_STATUS_FD_LOGGING = 0x2000;     // FD data log open
inline constexpr uint32_t QEL_STATUS_IM_LOGGING = 0x4000;     // image log open
inline constexpr uint32_t QEL_STATUS_ST_LOGGING = 0x8000;     // status log open
inline constexpr uint32_t QEL_STATUS_SOCKETS_OK = 0x20000;    // library: channels to the service open
inline constexpr uint32_t QEL_STATUS_COMM_OK = 0x40000;       // library: status traffic works
inline constexpr uint32_t QEL_STATUS_SVC_CONN = 0x400000;     // a client is connected
inline constexpr uint32_t QEL_STATUS_NEW = 0x1000000;         // library: polled word not yet read
inline constexpr uint32_t QEL_STATUS_DLL_VALID = 0x2000000;   // library: connection monitor started
inline constexpr uint32_t QEL_STATUS_SVC_VALID = 0x4000000;   // the service created its device collection
inline constexpr uint32_t QEL_STATUS_DLL_ERROR = 0x10000000;  // library: monitor or status exchange failed
inline constexpr uint32_t QEL_STATUS_SVC_ERROR = 0x20000000;  // the service is recovering from an error

// The library's own bits, kept when a word from the service is merged.
inline constexpr uint32_t QEL_STATUS_LIBRARY_BITS =
    QEL_STATUS_SOCKETS_OK | QEL_STATUS_COMM_OK | QEL_STATUS_DLL_VALID | QEL_STATUS_DLL_ERROR;
inline constexpr uint32_t QEL_STATUS_MERGE_CLEAR_MASK = 0xEDF9FFFF;
static_assert(QEL_STATUS_MERGE_CLEAR_MASK == static_cast<uint32_t>(~QEL_STATUS_LIBRARY_BITS));

// Device status block (16 words of 16 bits).
inline constexpr int QEL_DEVICE_STATUS_WORDS = 16;
inline constexpr uint16_t QEL_DEVSTAT0_ACQUIRING = 0x1;      // word 0: device acquiring
inline constexpr uint16_t QEL_DEVSTAT0_FIFO_OVERFLOW = 0x2;  // word 0: device FIFO overflow
inline constexpr uint16_t QEL_DEVSTAT0_NOT_SENT = 0x8000;    // word 0: block not yet sent to the client
