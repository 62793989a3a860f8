// The 77-byte service record and the registration and deletion blocks that
// carry it to the platform. SDP numbers are big-endian.
#include "service_record.h"

#include <cstddef>
#include <cstring>

#include "fvplatform.h"

const uint8_t ServiceRecordTemplate[ServiceRecordSize] = {
    0x35, 0x4B,                    // sequence, 75 bytes: the whole record
    0x09, 0x00, 0x01,              // attribute 0x0001: service class id list
    0x35, 0x03,                    //   sequence, 3 bytes
    0x19, 0x11, 0x06,              //     UUID 0x1106: OBEX File Transfer
    0x09, 0x00, 0x04,              // attribute 0x0004: protocol descriptor list
    0x35, 0x11,                    //   sequence, 17 bytes
    0x35, 0x03,                    //     sequence, 3 bytes
    0x19, 0x01, 0x00,              //       UUID 0x0100: L2CAP
    0x35, 0x05,                    //     sequence, 5 bytes
    0x19, 0x00, 0x03,              //       UUID 0x0003: RFCOMM
    0x08, 0x00,                    //       uint8: server channel (byte 26)
    0x35, 0x03,                    //     sequence, 3 bytes
    0x19, 0x00, 0x08,              //       UUID 0x0008: OBEX
    0x09, 0x00, 0x06,              // attribute 0x0006: language base attribute id list
    0x35, 0x09,                    //   sequence, 9 bytes
    0x09, 0x65, 0x6E,              //     language "en"
    0x09, 0x00, 0x6A,              //     encoding 106: UTF-8
    0x09, 0x01, 0x00,              //     base attribute id 0x0100
    0x09, 0x00, 0x09,              // attribute 0x0009: profile descriptor list
    0x35, 0x08,                    //   sequence, 8 bytes
    0x35, 0x06,                    //     sequence, 6 bytes
    0x19, 0x11, 0x06,              //       UUID 0x1106: OBEX File Transfer
    0x09, 0x01, 0x00,              //       version 1.0
    0x09, 0x01, 0x00,              // attribute 0x0100: service name, primary language
    0x25, 0x0D,                    //   text, 13 bytes, no NUL
    'F', 'i', 'l', 'e', ' ', 'T', 'r', 'a', 'n', 's', 'f', 'e', 'r',
};

namespace {

constexpr uint32_t SdpVersion = 1;
constexpr uint32_t DeleteRecordBytes = 4;  // the deletion block carries 4 zero record bytes
constexpr size_t BlockHeader = offsetof(FvBthSetServiceInfo, record);

// Hands one block to the platform's service registration.
int ServiceBlockSend(FvBthSetServiceInfo* block, uint32_t blockSize, int operation) {
    FvBlob blob;
    blob.size = blockSize;
    blob.data = block;
    FvQuerySet querySet;
    memset(&querySet, 0, sizeof(querySet));
    querySet.size = sizeof(querySet);
    querySet.nameSpace = FvNsBluetooth;
    querySet.blob = &blob;
    return FvSetService(&querySet, operation, 0);
}

}  // namespace

void ServiceRecordBuild(uint32_t channel, uint8_t* record) {
    memcpy(record, ServiceRecordTemplate, ServiceRecordSize);
    record[ServiceRecordChannelOffset] = uint8_t(channel & 0xFF);
}

bool ServiceRecordRegister(uint32_t channel, uint32_t* handle) {
    alignas(FvBthSetServiceInfo) uint8_t room[BlockHeader + ServiceRecordSize];
    memset(room, 0, sizeof(room));
    auto* block = reinterpret_cast<FvBthSetServiceInfo*>(room);
    uint32_t version = SdpVersion;
    uint32_t recordHandle = 0;
    block->sdpVersion = &version;
    block->recordHandle = &recordHandle;
    block->recordLength = ServiceRecordSize;
    ServiceRecordBuild(channel, block->record);
    if (ServiceBlockSend(block, sizeof(room), FvRnrServiceRegister) != 0)
        return false;
    *handle = recordHandle;
    return true;
}

void ServiceRecordDelete(uint32_t handle) {
    alignas(FvBthSetServiceInfo) uint8_t room[BlockHeader + DeleteRecordBytes];
    memset(room, 0, sizeof(room));
    auto* block = reinterpret_cast<FvBthSetServiceInfo*>(room);
    uint32_t recordHandle = handle;
    block->sdpVersion = nullptr;
    block->recordHandle = &recordHandle;
    block->recordLength = 0;
    ServiceBlockSend(block, sizeof(room), FvRnrServiceDelete);
}
