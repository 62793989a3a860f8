// A service record registered with bluetoothd over D-Bus, for when its
// compatibility SDP socket is not there (bluetoothd without --compat, the
// default): org.bluez.ProfileManager1.RegisterProfile of a profile that
// only carries the record (a private UUID, no channel or PSM for bluetoothd
// to serve, the record as XML in the ServiceRecord option).
//
// bluetoothd keeps such a profile while the connection that registered it
// stays on the bus, so each registration has a system bus connection of its
// own, and it may call the profile's object (org.bluez.Profile1), so a
// small thread serves that connection until the registration ends.
#pragma once

#include <cstdint>

struct ProfileRegistration;

// Registers the record (an SDP data element sequence, channel filled in).
// 0 with *registration set, or a socket error number (also set as the last
// error); why it failed is said once on standard error.
uint32_t ProfileRegister(const uint8_t* record, uint32_t length, ProfileRegistration** registration);
// Unregisters the profile, ends its thread and connection, frees it.
void ProfileUnregister(ProfileRegistration* registration);
