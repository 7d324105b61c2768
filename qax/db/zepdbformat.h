// The container format of one key-database table, and the framing of the
// three tables held in memory. docs/keydb-format.md describes the layout.
#ifndef ZEPDBFORMAT_H
#define ZEPDBFORMAT_H

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zepdbcrypto.h"
#include "zepkrypbe.h"
#include "zepstring.h"

namespace zepdb {

inline constexpr uint8_t kMagic[8] = {0x89, 'Z', 'E', 'P', 'K', 'D', 'B', '\n'};
inline constexpr uint8_t kEndMarker[8] = {'\n', 'Z', 'E', 'P', 'E', 'N', 'D', 0x89};
inline constexpr uint8_t kImageMagic[8] = {0x89, 'Z', 'E', 'P', 'K', 'D', 'M', '\n'};
inline constexpr uint16_t kFormatVersion = 1;
inline constexpr uint8_t kFormatCode = 6;
inline constexpr size_t kHeaderSize = 216;
inline constexpr size_t kTrailerSize = 72;     // MAC, seal, end marker
inline constexpr size_t kRecordHeadSize = 13;  // length, kind, id
inline constexpr uint8_t kKdfPbkdf2Sha256 = 1;
inline constexpr uint8_t kFlagFipsCreated = 0x01;
inline constexpr size_t kIdSize = 16;

// Table kinds as stored; index of a companion in the key table's fields.
inline constexpr uint8_t kKindKeys = 1, kKindRequests = 2, kKindCrls = 3;
// The table's name at the crash-injection points.
inline const char* tableTag(uint8_t kind) { return kind == kKindKeys ? "kdb" : kind == kKindRequests ? "rdb" : "crl"; }

struct Header {
    uint8_t kind = 0;
    uint8_t formatCode = kFormatCode;
    uint8_t flags = 0;
    uint8_t dbid[kIdSize] = {};
    uint64_t generation = 0;
    uint64_t nextId = 0;     // key table only
    int64_t expiry = 0;      // authoritative in the key table
    uint32_t iterations = 0;
    uint32_t recordCount = 0;
    uint64_t bodyLength = 0;
    uint8_t salt[kSaltSize] = {};
    uint8_t check[kDigestSize] = {};
    // Key table only: [0] request table, [1] revocation-list table.
    uint8_t companionDigest[2][kDigestSize] = {};
    uint64_t companionGeneration[2] = {};
};

struct RecordView {
    uint64_t id;
    std::string_view der;
};

// Calls its argument once per record, in id order.
using RecordSink = std::function<void(uint64_t id, std::string_view der)>;
using RecordSource = std::function<void(const RecordSink&)>;

// The bytes of one table. The header's record count and body length are
// filled in here; check and salt come from keys.
ZEPString encodeTable(Header header, const RecordSource& records, const Keys& keys, OSSL_LIB_CTX* libctx);

// Recognises the file (574017 when it is none of ours, or a version or
// format we do not read), checks its end marker and seal (574019) and
// reads the header. Needs no password. `what` names the table in messages.
// wrongKindIsForeign: a header of another table kind is 574017 (else 574019).
// seal: the SHA-256 of everything before the stored seal when the caller
// made it already (digestAndSeal), else null.
Header decodeHeader(std::string_view bytes, uint8_t expectedKind, bool wrongKindIsForeign,
                    const std::string& what, OSSL_LIB_CTX* libctx, const uint8_t* seal = nullptr);

// In one pass over a table's bytes: the SHA-256 of the whole file (what the
// key table records for a companion) and the seal to check it with.
void digestAndSeal(std::string_view bytes, uint8_t digest[kDigestSize], uint8_t seal[kDigestSize],
                   OSSL_LIB_CTX* libctx);

// The database id of a key table from its first bytes, without any check
// but the magic; false when they are not those of a table.
bool peekDatabaseId(std::string_view start, uint8_t out[kIdSize]) noexcept;

// The password check of a decoded header against derived keys.
bool checkPassword(const Header& header, const Keys& keys) noexcept;

// Checks the MAC and the record framing (574019) and returns the records,
// which point into bytes. Record ids must ascend and stay below idLimit.
std::vector<RecordView> decodeBody(std::string_view bytes, const Header& header, const Keys& keys,
                                   uint64_t idLimit, const std::string& what, OSSL_LIB_CTX* libctx);

// The in-memory form: the three tables (keys, requests, revocation lists).
ZEPString encodeImage(std::string_view keys, std::string_view requests, std::string_view crls);
void decodeImage(std::string_view image, std::string_view out[3]);

}  // namespace zepdb

#endif
