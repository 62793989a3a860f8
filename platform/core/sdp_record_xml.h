// A service record's SDP data elements written as the XML document that
// bluetoothd takes in a profile's ServiceRecord option:
//
//   <?xml version="1.0" encoding="UTF-8" ?>
//   <record>
//     <attribute id="0x0001">
//       <sequence>
//         <uuid value="0x1106" />
//       </sequence>
//     </attribute>
//     ...
//   </record>
//
// Only the element types that the folder-browsing record is made of are
// known: sequences with an 8-bit length, unsigned 8- and 16-bit integers,
// 16-bit UUIDs and text with an 8-bit length.
#pragma once

#include <cstdint>
#include <string>

// The document for a record (a sequence of attribute id and value pairs);
// false, with *xml unchanged, when the bytes are not such a record or hold
// an element of another type.
bool SdpRecordToXml(const uint8_t* record, uint32_t length, std::string* xml);
