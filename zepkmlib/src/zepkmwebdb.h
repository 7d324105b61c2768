// zepkmwebdb.h - the legacy keyring file (docs/keyring-format.md): its
// records in memory, the reader and the writer, the record lists, the
// conversions between keyring records and key-database records, and the
// password questions of keyring files.
//
// A keyring is one password-protected file of labelled records. Each record
// has seven fields (a byte string each, absent when its length is 0) and a
// flags byte; which fields are present tells its kind:
//
//   0 label        text with its terminating NUL      every record
//   1 subject      DER Name                           key, certificate, request
//   2 reserved     kept as read, never made
//   3 public key   DER SubjectPublicKeyInfo           key, certificate, request
//   4 private key  DER EncryptedPrivateKeyInfo under  key, request
//                  pbeWithMD2AndDES-CBC, keyring password
//   5 certificate  DER certificate (readers take several back to back)
//   6 revocation   DER CertificateList                revocation list
//   flags bit 0    trusted
//
// Ownership. A WebDb owns its list nodes, their records and its password
// copy; freeWebDb (also run by its destructor) releases them, wiping the
// password. A record owns its field bytes; freeWebDbRecord wipes fields 2
// and 4 before it frees them. Finders and iterators return copies the
// caller frees with freeWebDbRecord. Fields, records and nodes come from the
// library allocator.
//
// Threads. Each open keyring file has its own running digest, so reads and
// writes in different threads share no state. Writers take the keyring lock
// (one numbered mutex, made once per process) while they write a file;
// readers take none. A file is written to a temporary file in its folder
// and renamed over the target once it is whole, so a reader sees the old
// keyring or the new one, never a mixture, and a failed write leaves any
// old keyring as it was.
//
// Codes are exported codes. The reader and writer raise nothing of their
// own; an exception of the platform (a digest that cannot be made) passes
// to the calling core function's catch frame, with the keyring left empty.
#ifndef ZEPKMWEBDB_H
#define ZEPKMWEBDB_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zepasn.h"
#include "zepasnkeyrecord.h"
#include "zepbuffer.h"

// ---- records ----------------------------------------------------------------------

inline constexpr size_t WEBDB_FIELD_COUNT = 7;
enum : size_t {
    WEBDB_LABEL = 0,
    WEBDB_SUBJECT = 1,
    WEBDB_RESERVED = 2,
    WEBDB_PUBLIC_KEY = 3,
    WEBDB_PRIVATE_KEY = 4,
    WEBDB_CERTIFICATE = 5,
    WEBDB_CRL = 6,
};
inline constexpr uint8_t WEBDB_FLAG_TRUSTED = 1;

// The file header, each record header, the terminator and the trailer.
inline constexpr size_t WEBDB_BLOCK_SIZE = 16;
// A record's header and fields together, as written; the reader takes
// fields of up to this many bytes.
inline constexpr size_t WEBDB_RECORD_BUFFER_SIZE = 8000;

struct WebDbRecord {
    unsigned char* field[WEBDB_FIELD_COUNT];
    uint32_t length[WEBDB_FIELD_COUNT];
    uint8_t flags;
};

struct WebDbRecordList {
    WebDbRecord* record;
    WebDbRecordList* next;
};

// The keyring in memory. expiry: the password expiry, seconds since 1970
// (0 none).
struct WebDb {
    WebDbRecordList* records = nullptr;
    char* password = nullptr;
    int64_t expiry = 0;

    WebDb() = default;
    ~WebDb();
    WebDb(const WebDb&) = delete;
    WebDb& operator=(const WebDb&) = delete;
};

// One record staged for writing, or its loaded field bytes for parsing:
// capacity is the room (8000 when initialised, the bytes loaded when read),
// position the next byte.
struct WebDbRecordBuffer {
    uint64_t capacity;
    uint64_t position;
    unsigned char data[WEBDB_RECORD_BUFFER_SIZE];
};

// A field is present when it has bytes.
inline bool isWebDbFieldPresent(const WebDbRecord& record, size_t field) noexcept {
    return record.length[field] != 0 && record.field[field] != nullptr;
}
bool isWebDbKeyRecord(const WebDbRecord& record) noexcept;      // private key and certificate
bool isWebDbCertRecord(const WebDbRecord& record) noexcept;     // certificate, no private key
bool isWebDbRequestRecord(const WebDbRecord& record) noexcept;  // private key, no certificate
bool isWebDbCRLRecord(const WebDbRecord& record) noexcept;      // revocation list

// ---- the file ---------------------------------------------------------------------

// Reads the keyring file under password (null: no password bytes) into db,
// which is emptied first. On success db holds every record in file order,
// its own copy of the password and the header's expiry. 66 null db; 77
// not initialised; 79; 19 the file cannot be opened or the password check
// fails (before any record is read); 74 a short header, a record whose
// fields add up to more than 8000 bytes or that ends early; 127 a bad
// header, a record header cut short or missing before the terminator, a
// field running past its record, a short or wrong trailer. Bytes after the
// trailer are ignored. On failure db holds no records (the password copy
// stays only when the file could not be opened).
int readWebDb(const char* fileName, const char* password, WebDb* db);
// Writes db as the whole file under password, replacing any old one (mode
// 0600, through a temporary file renamed into place). The records' private
// keys are written as they stand: they must be encrypted under password.
// Records with nothing in them are left out (they would read as the
// terminator). An expiry past 0xFFFFFFFF is written as 0xFFFFFFFF, one of 0
// or below as 0. 66 null db; 77 not initialised; 19 the file cannot be made
// (a link or no regular file at the name included); 91 a record over 8000
// bytes with its header, or a write that failed. Nothing is replaced on
// failure.
int writeWebDb(const char* fileName, const char* password, const WebDb* db);

// ---- record buffers and records -----------------------------------------------------

void initWebDbRecordBuffer(WebDbRecordBuffer* buffer) noexcept;
// Copy size*count bytes in at (out from) the position, cut at the capacity,
// and advance; the count of bytes copied.
size_t appendToWebDbRecordBuffer(const void* bytes, size_t size, size_t count, WebDbRecordBuffer* buffer) noexcept;
size_t takeFromWebDbRecordBuffer(void* bytes, size_t size, size_t count, WebDbRecordBuffer* buffer) noexcept;
// Appends the record's header and present fields: 0; 66; 91 when they do
// not fit.
int writeWebDbRecord(const WebDbRecord* record, WebDbRecordBuffer* buffer) noexcept;
// Fills an empty record from its 16-byte header and the loaded field bytes:
// 0; 66; 79; 127 a field longer than the bytes left; 74 bytes left over.
int parseWebDbRecord(WebDbRecord* record, const unsigned char* header, WebDbRecordBuffer* buffer) noexcept;

// A new empty record (every field absent, flags 0); null without memory.
WebDbRecord* newEmptyWebDbRecord() noexcept;
// Zeroes the fields' pointers and lengths and the flags (frees nothing).
void clearWebDbRecord(WebDbRecord* record) noexcept;
// A new record with the label (and its NUL), subject and public key; null
// when one is missing or memory runs out.
WebDbRecord* newWebDbRecord(const unsigned char* subject, size_t subjectLength, const unsigned char* publicKey,
                            size_t publicKeyLength, const char* label, uint8_t flags) noexcept;
WebDbRecord* copyWebDbRecord(const WebDbRecord* record) noexcept;
// A copy of length bytes; null for none, or with *error set to 79 when
// memory runs out.
unsigned char* duplicateBytes(const void* bytes, size_t length, int* error) noexcept;
// Sets a field to a copy of the bytes (replacing what it held): 0 or 79.
int setWebDbField(WebDbRecord* record, size_t field, const void* bytes, size_t length) noexcept;
void freeWebDbRecord(WebDbRecord* record) noexcept;
void freeWebDbRecordNode(WebDbRecordList* node) noexcept;

struct WebDbRecordFree {
    void operator()(WebDbRecord* record) const noexcept { freeWebDbRecord(record); }
};
using WebDbRecordHolder = std::unique_ptr<WebDbRecord, WebDbRecordFree>;

// ---- lists ---------------------------------------------------------------------------

// Appends the record (the list takes it) at the tail: 0; 66 null head
// pointer or record; 79 (the record stays the caller's).
int appendWebDbRecord(WebDbRecordList** head, WebDbRecord* record) noexcept;
// Wipes and frees the password copy, frees every node and record; the
// keyring is left empty (expiry 0).
void freeWebDb(WebDb* db) noexcept;
// The longer byte string is the greater; equal lengths compare bytewise.
int compareBytes(const void* a, size_t aLength, const void* b, size_t bLength) noexcept;

// Walks a keyring's records: each call gives a copy of the next record
// (null after the last, or when memory runs out).
struct WebDbCursor {
    const WebDbRecordList* next = nullptr;
    bool started = false;
};
WebDbRecord* nextWebDbRecordCopy(const WebDb* db, WebDbCursor* cursor) noexcept;
// Copies of the first record with that label (its text), subject DER or
// public-key DER; of the first with both a private key and a certificate.
WebDbRecord* findWebDbRecordByLabel(const WebDb* db, const char* label) noexcept;
WebDbRecord* findWebDbRecordBySubject(const WebDb* db, const unsigned char* subject, size_t length) noexcept;
WebDbRecord* findWebDbRecordByPublicKey(const WebDb* db, const unsigned char* publicKey, size_t length) noexcept;
WebDbRecord* findWebDbKeyWithCert(const WebDb* db) noexcept;
// The expiry, read under the keyring lock.
int64_t getWebDbExpiry(const WebDb* db);

// ---- private keys ----------------------------------------------------------------------

// Encrypts info under the password with pbeWithMD2AndDES-CBC (the crypto
// layer's salt and iteration count). Raises what the crypto layer raises
// (its FIPS-restricted policy refuses the scheme: 572018); 77 (thrown)
// before ZEPKM_Init.
void KMQAX_GetEncryptedPrivateKeyInfoWithPBE_DESCBC_MD2(const ZEPASNPrivateKeyInfo& info, const ZEPBuffer& password,
                                                      ZEPASNEncryptedPrivateKeyInfo& out);

// ---- keyring records and key-database records ---------------------------------------------
//
// Key database to keyring. Each converter returns a new record (null when
// the record itself cannot be allocated); a private key is decrypted under
// recordPassword (the password it is stored under) and encrypted again with
// pbeWithMD2AndDES-CBC under keyringPassword. A field that cannot be copied
// raises std::bad_alloc; the platform's exceptions pass out (a key that
// does not decrypt, a refused scheme).

WebDbRecordHolder keyRecordToWebDbRecord(const ZEPASNKeyRecord& record, const ZEPBuffer& recordPassword,
                                         const ZEPBuffer& keyringPassword);
WebDbRecordHolder keyPairRecordToWebDbRecord(const ZEPASNKeyPairRecord& record, const ZEPBuffer& recordPassword,
                                             const ZEPBuffer& keyringPassword);
WebDbRecordHolder crlRecordToWebDbRecord(const ZEPASNCRLRecord& record);

// A keyring of the records: the key-pair records, then the key records,
// then the revocation-list records, each container from its last record to
// its first (null places skipped). recordPassword: the password the
// records' keys are under (null: the keyring password). Null for a null
// keyring password, a record that could not be made or appended.
std::unique_ptr<WebDb> KMQAX_KeyRecordsToWebDb(const char* keyringPassword, int64_t expiry,
                                               const ZEPASNKeyRecordContainer& keys,
                                               const ZEPASNKeyPairRecordContainer& keyPairs,
                                               const ZEPASNCRLRecordContainer& crls,
                                               const char* recordPassword = nullptr);
// Builds that keyring and writes it under the keyring password: 79 when it
// could not be built (nothing written), else writeWebDb's code.
int KMQAX_WriteKeyRecordsToWebDb(const char* fileName, const char* keyringPassword, int64_t expiry,
                                 const ZEPASNKeyRecordContainer& keys, const ZEPASNKeyPairRecordContainer& keyPairs,
                                 const ZEPASNCRLRecordContainer& crls, const char* recordPassword = nullptr);

// Keyring to key database. The private keys stay as stored (under the
// keyring password). A record of the wrong kind, without a label, or whose
// certificate field is not whole DER certificates back to back raises
// ZEPException 571002.

// Appends one key record per certificate of a key or certificate record
// (trusted from its flags, never default).
void webDbRecordToKeyRecords(ZEPASNKeyRecordContainer& out, const WebDbRecord& record);
// The first key record of every key and certificate record, in order. 0;
// 127 when a record gave none (the walk goes on); the mapped code of what
// a record raised (the walk stops there).
int webDbToKeyRecords(ZEPASNKeyRecordContainer& out, const WebDb& db);
// A request record's key-pair record: the request rebuilt from the subject
// and public key, signed with the private key (decrypted under password)
// by its key type's default signature algorithm; Diffie-Hellman and ML-KEM
// keys, which cannot sign, get the one-bit placeholder signature. A
// private key that is not the public key's raises (62 thrown).
void webDbRecordToKeyPairRecord(const WebDbRecord& record, const ZEPBuffer& password, ZEPASNKeyPairRecord& out);
int webDbToKeyPairRecords(ZEPASNKeyPairRecordContainer& out, const WebDb& db);
void webDbRecordToCRLRecord(const WebDbRecord& record, ZEPASNCRLRecord& out);
int webDbToCRLRecords(ZEPASNCRLRecordContainer& out, const WebDb& db);
// Splits back-to-back DER certificates: 0, or 127 when the bytes are not
// whole DER elements (every header and length checked against the bytes
// left). Null or no bytes raise 571002; an element that is not a
// certificate raises ZEPASNException.
int splitCertificates(ZEPASNCertificateContainer& out, size_t length, const unsigned char* bytes);

// Reads the file and fills the three containers (each conversion only when
// the one before gave 0); *expiry (when given) the header's expiry. The
// reader's code, else the last conversion's.
int KMQAX_WebDbToKeyRecords(const char* fileName, const char* password, int64_t* expiry,
                            ZEPASNKeyRecordContainer& keys, ZEPASNKeyPairRecordContainer& keyPairs,
                            ZEPASNCRLRecordContainer& crls);
// One kind each; the reader's code unchanged on a failure.
int readWebDbKeyRecords(ZEPASNKeyRecordContainer& out, const char* fileName, const char* password);
int readWebDbKeyPairRecords(ZEPASNKeyPairRecordContainer& out, const char* fileName, const char* password);
int readWebDbCRLRecords(ZEPASNCRLRecordContainer& out, const char* fileName, const char* password);
int readWebDbExpiry(const char* fileName, const char* password, int64_t* expiry);

// ---- passwords --------------------------------------------------------------------------

// Finds the form of password that opens the keyring: the whole password (at
// most size - 1 bytes), then its first 8 bytes (when it and size are over
// 8), then its first 32 (when both are over 32). Every failure leads to the
// next form. On success buffer holds the form that opened it; otherwise the
// last form tried, and the last try's code. 66 null buffer or password; 65
// size below 1. Core function.
int KMQAX_FindWebDbPassword(const char* fileName, const char* password, char* buffer, size_t size);
// *required 0 when the keyring reads with the empty password, 1 when it
// does not for any reason (wrong password, damage). 66 null argument; 101
// no such file; 77 not initialised. Core function.
int KMQAX_IsPasswordRequiredWebDb(const char* fileName, unsigned char* required);

#endif
