// The 77-byte folder-browsing service record and the registration blocks
// that carry it, as a listener builds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fvplatform.h"

inline std::vector<uint8_t> ServiceRecordWithChannel(uint8_t channel) {
    std::vector<uint8_t> record = {
        0x35, 0x4B, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x06, 0x09, 0x00, 0x04, 0x35, 0x11, 0x35,
        0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x00, 0x35, 0x03, 0x19, 0x00, 0x08,
        0x09, 0x00, 0x06, 0x35, 0x09, 0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00, 0x09, 0x00,
        0x09, 0x35, 0x08, 0x35, 0x06, 0x19, 0x11, 0x06, 0x09, 0x01, 0x00, 0x09, 0x01, 0x00, 0x25, 0x0D,
        'F', 'i', 'l', 'e', ' ', 'T', 'r', 'a', 'n', 's', 'f', 'e', 'r'};
    record[26] = channel;
    return record;
}

// A query set with its blob and block, built in place.
struct ServiceBlock {
    uint32_t sdpVersion = 1;
    uint32_t recordHandle = 0;
    std::vector<uint64_t> storage;  // the block, 8-byte aligned
    FvBlob blob{};
    FvQuerySet querySet{};

    FvBthSetServiceInfo* Info() { return reinterpret_cast<FvBthSetServiceInfo*>(storage.data()); }

    // A register block of the record, or (record empty) a delete block of
    // the kept handle with four zero record bytes.
    ServiceBlock(const ServiceBlock&) = delete;
    ServiceBlock& operator=(const ServiceBlock&) = delete;

    explicit ServiceBlock(const std::vector<uint8_t>& record) {
        size_t recordRoom = record.empty() ? 4 : record.size();
        size_t size = offsetof(FvBthSetServiceInfo, record) + recordRoom;
        storage.assign((size + 7) / 8, 0);
        FvBthSetServiceInfo* info = Info();
        info->sdpVersion = record.empty() ? nullptr : &sdpVersion;
        info->recordHandle = &recordHandle;
        info->recordLength = static_cast<uint32_t>(record.size());
        for (size_t i = 0; i < record.size(); i++) {
            info->record[i] = record[i];
        }
        blob.size = static_cast<uint32_t>(size);
        blob.data = info;
        querySet.size = sizeof(FvQuerySet);
        querySet.nameSpace = FvNsBluetooth;
        querySet.blob = &blob;
    }
};
