// The few constants and records of the kernel's Bluetooth socket interface
// that the RFCOMM transport needs (linux/bluetooth.h, rfcomm.h).
#pragma once

#include <sys/socket.h>

#include <cstdint>

constexpr int AfBluetooth = 31;     // AF_BLUETOOTH
constexpr int BtProtoRfcomm = 3;    // BTPROTO_RFCOMM
constexpr int SolBluetooth = 274;   // SOL_BLUETOOTH
constexpr int BtSecurity = 4;       // BT_SECURITY
// Security levels of BT_SECURITY. Every level above Low encrypts the link.
constexpr uint8_t BtSecurityLow = 1;     // nothing asked (with SSP the link is still paired silently)
constexpr uint8_t BtSecurityMedium = 2;  // encrypted; a "just works" key without MITM protection will do
constexpr uint8_t BtSecurityHigh = 3;    // encrypted with a MITM-protected key

struct BdAddr {
    uint8_t b[6];  // least significant byte first
};

struct SockaddrRc {
    sa_family_t family;  // AfBluetooth
    BdAddr bdaddr;
    uint8_t channel;     // 0 at bind: the kernel assigns one at listen
};
static_assert(sizeof(SockaddrRc) == 10, "struct sockaddr_rc is 10 bytes");

struct BtSecurityOption {
    uint8_t level;
    uint8_t keySize;  // 0: the kernel's default
};
static_assert(sizeof(BtSecurityOption) == 2, "struct bt_security is 2 bytes");
