// Service records of this process. Every registered record is kept in a
// table (the host lists it). On the RFCOMM transport it is also registered
// with bluetoothd: over its SDP server socket when that is there (bluetoothd
// --compat), over a connection that stays open while the record lives and
// with the server's handle; otherwise over D-Bus as a record-only profile,
// which lives as long as its bus connection. On TCP, and for a record
// registered over D-Bus, handles are our own.
#include <pthread.h>
#include <string.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bluez_profile.h"
#include "fvplatform.h"
#include "listener_state.h"
#include "sdp_client.h"
#include "socket_errors.h"
#include "transport.h"

namespace {

constexpr uint32_t SdpVersion = 1;
constexpr uint32_t FirstOwnHandle = 0x10000;  // where SDP servers begin too
constexpr uint32_t MaxRecordLength = 0xFFFE;  // what one register PDU can carry
constexpr size_t BlockHeaderSize = offsetof(FvBthSetServiceInfo, record);

struct ServiceRecord {
    uint32_t handle;
    std::vector<uint8_t> bytes;
    SdpConnection sdp;                       // connected while registered over the SDP socket
    ProfileRegistration* profile = nullptr;  // while registered over D-Bus
};

pthread_mutex_t recordsLock = PTHREAD_MUTEX_INITIALIZER;
// Guarded by recordsLock; never destroyed, so that a listener still
// running while the process exits finds it intact.
std::vector<ServiceRecord>& records = *new std::vector<ServiceRecord>();
uint32_t nextOwnHandle = FirstOwnHandle;

int Refuse(uint32_t error) {
    FvSetLastError(error);
    return FvSocketError;
}

// bluetoothd would not take the record; the warning before says why.
int RegistrationRefused() {
    const uint32_t error = FvGetLastError();
    ListenerProblemSet("cannot register the service record with bluetoothd (socket error " + std::to_string(error) + ")");
    return Refuse(error);
}

bool HandleInUseLocked(uint32_t handle) {
    for (const ServiceRecord& record : records) {
        if (record.handle == handle) {
            return true;
        }
    }
    return false;
}

int RecordRegister(const FvBthSetServiceInfo& info) {
    if (info.sdpVersion == nullptr || *info.sdpVersion != SdpVersion || info.recordHandle == nullptr ||
        info.recordLength == 0 || info.recordLength > MaxRecordLength) {
        return Refuse(FvErrorInvalidParameter);
    }
    Transport transport;
    if (!TransportResolve(&transport)) {
        return FvSocketError;
    }
    ServiceRecord entry{0, std::vector<uint8_t>(info.record, info.record + info.recordLength), SdpConnection{}};
    if (transport == Transport::Rfcomm) {
        if (SdpConnect(&entry.sdp) != 0) {
            if (ProfileRegister(entry.bytes.data(), info.recordLength, &entry.profile) != 0) {
                return RegistrationRefused();
            }
        } else if (SdpRecordRegister(&entry.sdp, entry.bytes.data(), info.recordLength, &entry.handle) != 0) {
            SdpDisconnect(&entry.sdp);
            return RegistrationRefused();
        }
    }
    pthread_mutex_lock(&recordsLock);
    if (entry.sdp.fd < 0) {
        while (HandleInUseLocked(nextOwnHandle) || nextOwnHandle < FirstOwnHandle) {
            nextOwnHandle++;
        }
        entry.handle = nextOwnHandle++;
    }
    uint32_t handle = entry.handle;
    records.push_back(std::move(entry));
    pthread_mutex_unlock(&recordsLock);
    *info.recordHandle = handle;
    ListenerServing();
    return 0;
}

int RecordDelete(const FvBthSetServiceInfo& info) {
    if (info.recordHandle == nullptr) {
        return Refuse(FvErrorInvalidParameter);
    }
    uint32_t handle = *info.recordHandle;
    ServiceRecord entry{0, {}, SdpConnection{}};
    bool found = false;
    pthread_mutex_lock(&recordsLock);
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->handle == handle) {
            entry = std::move(*it);
            records.erase(it);
            found = true;
            break;
        }
    }
    pthread_mutex_unlock(&recordsLock);
    if (!found) {
        return Refuse(FvWsaServiceNotFound);
    }
    ListenerStopped();
    if (entry.sdp.fd >= 0) {
        // Closing the connection removes the record on the server as well,
        // so the record is gone even when the server does not answer.
        SdpRecordDelete(&entry.sdp, handle);
        SdpDisconnect(&entry.sdp);
    }
    if (entry.profile != nullptr) {
        ProfileUnregister(entry.profile);
    }
    return 0;
}

}  // namespace

int FvSetService(const FvQuerySet* querySet, int operation, uint32_t flags) {
    if (querySet == nullptr || querySet->size != sizeof(FvQuerySet) || querySet->nameSpace != FvNsBluetooth ||
        querySet->blob == nullptr || querySet->blob->data == nullptr || flags != 0 ||
        (operation != FvRnrServiceRegister && operation != FvRnrServiceDelete)) {
        return Refuse(FvErrorInvalidParameter);
    }
    const FvBlob& blob = *querySet->blob;
    if (blob.size < BlockHeaderSize) {
        return Refuse(FvErrorInvalidParameter);
    }
    const FvBthSetServiceInfo& info = *static_cast<const FvBthSetServiceInfo*>(blob.data);
    // The record must lie inside the block that the blob describes.
    if (info.recordLength > blob.size - BlockHeaderSize) {
        return Refuse(FvErrorInvalidParameter);
    }
    return operation == FvRnrServiceRegister ? RecordRegister(info) : RecordDelete(info);
}

uint32_t FvServiceRecordCount(void) {
    pthread_mutex_lock(&recordsLock);
    uint32_t count = static_cast<uint32_t>(records.size());
    pthread_mutex_unlock(&recordsLock);
    return count;
}

int FvServiceRecordGet(uint32_t index, uint32_t* handle, uint8_t* record, uint32_t* length) {
    if (handle == nullptr || length == nullptr) {
        FvSetLastError(FvErrorInvalidParameter);
        return 0;
    }
    int result = 0;
    pthread_mutex_lock(&recordsLock);
    if (index >= records.size()) {
        FvSetLastError(FvErrorNoMoreItems);
    } else if (record == nullptr || *length < records[index].bytes.size()) {
        // Too little room: the length that is needed comes back.
        *length = static_cast<uint32_t>(records[index].bytes.size());
        FvSetLastError(FvErrorInsufficientBuffer);
    } else {
        memcpy(record, records[index].bytes.data(), records[index].bytes.size());
        *length = static_cast<uint32_t>(records[index].bytes.size());
        *handle = records[index].handle;
        result = 1;
    }
    pthread_mutex_unlock(&recordsLock);
    return result;
}
