// The legacy keyring file: reader, writer, record buffers, records, lists,
// the keyring lock, scheme-72 key protection and the password questions.
#define KM_TRACE_UNIT "zepkmwebdb"
#include "zepkmwebdb.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kmcrypto.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmmutex.h"
#include "zepfilewriter.h"
#include "zepkrydigest.h"
#include "zepkrypbe.h"
#include "zepkryutility_asn.h"
#include "zepmem.h"
#include "zepsys.h"

namespace {

// The reader requires these two bytes at the start of the file, followed by two bytes of 1;
// writeWebDb puts down the same four.
constexpr unsigned char kMagic0 = 0x37, kMagic1 = 0x48;
// The check value fills header bytes 8 to 15, right behind the eight bytes it covers.
constexpr size_t kCheckLength = 8;
constexpr size_t kDigestLength = 16;

// ---- the keyring lock ------------------------------------------------------------

std::once_flag g_lockOnce;
int g_lockNumber = 0;
// Used only when the mutex table had no number left.
std::mutex g_fallbackLock;

// Holds the numbered mutex, or the fallback when the number is 0. writeWebDb and getWebDbExpiry
// take it. The fallback is a plain std::mutex, so a thread that holds a KeyringLock must not build
// a second one: it would block on itself.
class KeyringLock {
public:
    // m_fallback starts deferred, so it is tied to the mutex but not locked; the body locks it
    // just in the case without a number. Its destructor unlocks only what was locked.
    KeyringLock() : m_numbered(number()), m_fallback(g_fallbackLock, std::defer_lock) {
        if (number() == 0) m_fallback.lock();
    }

private:
    static int number() {
        // call_once makes threads that arrive together wait until the number is stored, so one
        // mutex is created for the whole process and all holders agree on it.
        std::call_once(g_lockOnce, [] { g_lockNumber = ZEPKM_CreateMutexSem(); });
        return g_lockNumber;
    }
    KMNumberedMutexLock m_numbered;
    std::unique_lock<std::mutex> m_fallback;
};

// ---- one open keyring file and its running digest -----------------------------

size_t passwordLength(const char* password) { return password ? std::strlen(password) : 0; }

// The digest of an open keyring: MD5 seeded with the password bytes. Each
// file has its own, so threads share no digest state.
class RunningDigest {
public:
    RunningDigest(const ZEPKRYAlgorithmFactory& factory, const char* password)
        : m_md(ZEPKRYDigest::MD5, factory) {
        // The password goes in without its NUL, and a null password counts as length 0, so null
        // and "" give the same digest.
        m_md.update(password, passwordLength(password));
    }
    void update(const void* bytes, size_t length) {
        if (length) m_md.update(bytes, length);
    }
    ZEPBuffer finish() { return m_md.final(); }

private:
    ZEPKRYMessageDigest m_md;
};

// The password check value of a header: the first 8 bytes of MD5(password,
// header bytes 0 to 7).
void checkValue(const ZEPKRYAlgorithmFactory& factory, const char* password, const unsigned char* header,
                unsigned char out[kCheckLength]) {
    // A digest of its own, so the running digest of the file is not disturbed. Bytes 0 to 7
    // include the expiry, so they must be final before this is called: another expiry gives
    // another check value.
    RunningDigest md(factory, password);
    md.update(header, 8);
    const ZEPBuffer value = md.finish();
    std::memcpy(out, value.data(), kCheckLength);
}

// A keyring file opened for reading.
class ReadFile {
public:
    // m_digest is declared before m_file and is therefore built first; if it throws, no file has
    // been opened yet that would stay open.
    ReadFile(const ZEPKRYAlgorithmFactory& factory, const char* fileName, const char* password)
        : m_digest(factory, password), m_file(fileName ? std::fopen(fileName, "rb") : nullptr) {}
    ~ReadFile() {
        if (m_file) std::fclose(m_file);
    }
    // A copy would close the same FILE twice.
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    bool isOpen() const { return m_file != nullptr; }

    // Reads up to length bytes and digests those read; the count read.
    size_t readDigested(void* bytes, size_t length) {
        // After a short read just the bytes that arrived are digested; callers compare the count
        // with what they asked for.
        const size_t n = readPlain(bytes, length);
        m_digest.update(bytes, n);
        return n;
    }
    // Used directly for the trailer, which holds the digest and so cannot be part of it.
    size_t readPlain(void* bytes, size_t length) { return length ? std::fread(bytes, 1, length, m_file) : 0; }
    ZEPBuffer finish() { return m_digest.finish(); }

private:
    RunningDigest m_digest;
    std::FILE* m_file;
};

// A keyring file being written: the bytes collect here and go to the file
// in one atomic write once they are whole.
class WriteFile {
public:
    WriteFile(const ZEPKRYAlgorithmFactory& factory, const char* password) : m_digest(factory, password) {
        // Marked before the first byte is appended, since records with private keys pass through
        // this buffer.
        m_bytes.setSensitiveData();
    }
    // Counterpart of ReadFile::readDigested: both sides must digest the same blocks in the same
    // order, or the trailer will not match.
    void writeDigested(const void* bytes, size_t length) {
        m_digest.update(bytes, length);
        writePlain(bytes, length);
    }
    void writePlain(const void* bytes, size_t length) { m_bytes.append(bytes, length); }
    ZEPBuffer finish() { return m_digest.finish(); }
    const ZEPBuffer& bytes() const { return m_bytes; }

private:
    RunningDigest m_digest;
    ZEPBuffer m_bytes;
};

// High byte first: 0x01 0x2C gives 1 * 256 + 44 = 300.
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Keeps the low 16 bits only; writeWebDbRecord refuses longer lengths before it calls this.
void putBe16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// Recognizes the block of zeros that ends the record list.
bool allZero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Nonzero flags alone make a record non-empty, because they make its header block differ from the
// terminator.
bool isEmptyRecord(const WebDbRecord& record) {
    if (record.flags) return false;
    for (size_t i = 0; i < WEBDB_FIELD_COUNT; ++i)
        if (isWebDbFieldPresent(record, i)) return false;
    return true;
}

void* allocateBytes(size_t length) noexcept { return kmitem::tryAllocate(length); }
void releaseBytes(void* p) noexcept {
    if (p) ZEPKM_Free(p);
}

// Null comes back both for a null password and for a failed allocation; only the latter sets
// *error, so callers test the error and not the pointer.
char* copyPassword(const char* password, int* error) {
    if (!password) return nullptr;
    const size_t n = std::strlen(password) + 1;
    auto* copy = static_cast<char*>(allocateBytes(n));
    if (!copy) {
        *error = ZEPKM_ERR_MEMORY_ALLOCATE;
        return nullptr;
    }
    std::memcpy(copy, password, n);
    return copy;
}

// The bytes are zeroed while strlen can still find their end, then released. The reference lets
// the caller's pointer become null, so a second call does nothing.
void wipePassword(char*& password) noexcept {
    if (!password) return;
    zep_memset(password, 0, std::strlen(password), nullptr);
    releaseBytes(password);
    password = nullptr;
}

// The parts of readWebDb after the password copy; the caller empties the
// keyring on failure.
int readInto(const ZEPKRYAlgorithmFactory& factory, const char* fileName, const char* password, WebDb* db,
             bool& opened) {
    // Takes the file in its written order: header, records, zero block, trailer. Records are
    // linked into db as they are read, so a failure leaves a partial list behind for readWebDb to
    // release.
    ReadFile file(factory, fileName, password);
    opened = file.isOpen();
    // A file that cannot be opened gives the same code as a wrong password; opened is what lets
    // readWebDb tell the two apart.
    if (!opened) return ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION;

    unsigned char header[WEBDB_BLOCK_SIZE];
    if (file.readDigested(header, sizeof header) != sizeof header) return ZEPKM_ERR_IO;
    if (header[2] != 1 || header[3] != 1) return ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT;
    if (header[0] != kMagic0 || header[1] != kMagic1) return ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT;
    unsigned char check[kCheckLength];
    // Compared before the first record is read, so a wrong password is reported as such and
    // nothing has been allocated for records. A mismatch of the trailer, further down, is reported
    // as bad format instead.
    checkValue(factory, password, header, check);
    if (std::memcmp(check, header + 8, kCheckLength) != 0) return ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION;
    // Unsigned: an expiry after 2038 stays in the future.
    db->expiry = (int64_t(header[4]) << 24) | (int64_t(header[5]) << 16) | (int64_t(header[6]) << 8) | header[7];

    // Points at the link to fill next, first the head and then the last node's next, which keeps
    // file order without walking the list. It relies on db->records being null on entry.
    WebDbRecordList** tail = &db->records;
    for (;;) {
        unsigned char recordHeader[WEBDB_BLOCK_SIZE];
        // The end of the file is not a valid end of the list: the zero block must come first.
        if (file.readDigested(recordHeader, sizeof recordHeader) != sizeof recordHeader)
            return ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT;
        // The terminator has already been digested at this point, as the writer digests it too.
        if (allZero(recordHeader, sizeof recordHeader)) break;
        // The record header gives one two-byte length per field, and the field bytes follow as one
        // run of their sum. The sum is checked against the buffer's capacity before the read,
        // which would otherwise run past the buffer.
        size_t total = 0;
        for (size_t i = 0; i < WEBDB_FIELD_COUNT; ++i) total += be16(recordHeader + 2 * i);
        if (total > WEBDB_RECORD_BUFFER_SIZE) return ZEPKM_ERR_IO;

        WebDbRecord* record = newEmptyWebDbRecord();
        if (!record) return ZEPKM_ERR_MEMORY_ALLOCATE;
        auto* node = static_cast<WebDbRecordList*>(allocateBytes(sizeof(WebDbRecordList)));
        if (!node) {
            // The record is not linked into db yet, so it has to be released here.
            freeWebDbRecord(record);
            return ZEPKM_ERR_MEMORY_ALLOCATE;
        }
        // The node is linked before its fields are parsed, so whichever return follows, the record
        // can be reached from db and freeWebDb releases it.
        node->record = record;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;

        WebDbRecordBuffer buffer;
        initWebDbRecordBuffer(&buffer);
        const size_t got = file.readDigested(buffer.data, total);
        // Capacity shrinks to the bytes read, so that parseWebDbRecord can tell missing and
        // left-over bytes from the record's own.
        buffer.capacity = got;
        const int rc = got < total ? ZEPKM_ERR_IO : parseWebDbRecord(record, recordHeader, &buffer);
        // Wiped before rc is tested, so neither outcome leaves field bytes in the stack buffer.
        zep_memset(buffer.data, 0, got, nullptr);
        if (rc) return rc;
    }
    // Closed before the trailer is read; it covers the password, the header, the records and the
    // zero block.
    const ZEPBuffer digest = file.finish();
    unsigned char trailer[kDigestLength];
    if (file.readPlain(trailer, sizeof trailer) != sizeof trailer) return ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT;
    if (digest.size() != kDigestLength || std::memcmp(digest.data(), trailer, kDigestLength) != 0)
        return ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT;
    return ZEPKM_OK;
}

// The mapped code of a failed file write: 19 when the file could not be
// made, 91 otherwise.
int writeFailure(const ZEPException& e) {
    return e.getError() == ZEP_ERR_FILE_CREATE ? ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION : ZEPKM_ERR_FILE_WRITE;
}

int fromException(ZEPException& e) { return KMQAX_HandleException(e); }

}  // namespace

// ---- predicates -----------------------------------------------------------------

bool isWebDbKeyRecord(const WebDbRecord& record) noexcept {
    // The private key and the certificate together decide the kind: both make a key record, the
    // certificate alone a certificate record, the private key alone a request. A record with
    // neither is none of the three.
    return isWebDbFieldPresent(record, WEBDB_PRIVATE_KEY) && isWebDbFieldPresent(record, WEBDB_CERTIFICATE);
}
bool isWebDbCertRecord(const WebDbRecord& record) noexcept {
    return isWebDbFieldPresent(record, WEBDB_CERTIFICATE) && !isWebDbFieldPresent(record, WEBDB_PRIVATE_KEY);
}
bool isWebDbRequestRecord(const WebDbRecord& record) noexcept {
    return isWebDbFieldPresent(record, WEBDB_PRIVATE_KEY) && !isWebDbFieldPresent(record, WEBDB_CERTIFICATE);
}
// Looks at the CRL field alone, so it does not exclude the other kinds.
bool isWebDbCRLRecord(const WebDbRecord& record) noexcept { return isWebDbFieldPresent(record, WEBDB_CRL); }

// ---- the file ------------------------------------------------------------------

WebDb::~WebDb() { freeWebDb(this); }

int readWebDb(const char* fileName, const char* password, WebDb* db) {
    if (!db) return ZEPKM_ERR_NULL_PARAMETER;
    // The old contents go first, so they are lost even when the read fails. For the same reason
    // password must not point at db->password: it would be wiped and released before it is copied.
    freeWebDb(db);
    const std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> factory = KMQAX_GetAlgorithmFactory();
    if (!factory) return ZEPKM_ERR_NOT_INITIALIZED;
    int error = ZEPKM_OK;
    db->password = copyPassword(password, &error);
    if (error) return error;
    bool opened = false;
    int rc = ZEPKM_ERR_UNKNOWN;
    try {
        rc = readInto(*factory, fileName, password, db, opened);
    } catch (...) {
        // An exception leaves the keyring empty in every case, the password copy included, unlike
        // the return path below.
        freeWebDb(db);
        throw;
    }
    // A file that could not be opened leaves the password copy; any other
    // failure leaves the keyring empty.
    if (rc != ZEPKM_OK && opened) freeWebDb(db);
    return rc;
}

// Builds the whole file in memory and touches the disk in one last step, so a record that cannot
// be written leaves an existing file as it was. The password argument is used, not db->password.
int writeWebDb(const char* fileName, const char* password, const WebDb* db) {
    if (!db) return ZEPKM_ERR_NULL_PARAMETER;
    const std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> factory = KMQAX_GetAlgorithmFactory();
    if (!factory) return ZEPKM_ERR_NOT_INITIALIZED;
    if (!fileName || !*fileName) return ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION;

    // Held until the function returns, so it spans both the walk over the records and the file
    // write.
    KeyringLock lock;
    WriteFile file(*factory, password);
    unsigned char header[WEBDB_BLOCK_SIZE] = {kMagic0, kMagic1, 1, 1};
    // The file has four bytes for the expiry, so the value is clamped instead of cut: -5 becomes
    // 0, and 5000000000 becomes 4294967295.
    const int64_t expiry = db->expiry <= 0 ? 0 : db->expiry > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : db->expiry;
    header[4] = static_cast<unsigned char>(expiry >> 24);
    header[5] = static_cast<unsigned char>(expiry >> 16);
    header[6] = static_cast<unsigned char>(expiry >> 8);
    header[7] = static_cast<unsigned char>(expiry);
    // Must come after the expiry bytes are set, since it digests header bytes 0 to 7 and stores
    // its result behind them.
    checkValue(*factory, password, header, header + 8);
    file.writeDigested(header, sizeof header);

    for (const WebDbRecordList* node = db->records; node; node = node->next) {
        // An empty record would be written as a block of zeros, which the reader takes for the end
        // of the list; the records behind it would be lost.
        if (!node->record || isEmptyRecord(*node->record)) continue;
        WebDbRecordBuffer buffer;
        initWebDbRecordBuffer(&buffer);
        const int rc = writeWebDbRecord(node->record, &buffer);
        if (rc == ZEPKM_OK) file.writeDigested(buffer.data, buffer.position);
        // Comes before the test of rc, so the record's bytes are cleared on both paths.
        zep_memset(buffer.data, 0, buffer.position, nullptr);
        if (rc) return rc;
    }
    const unsigned char terminator[WEBDB_BLOCK_SIZE] = {};
    file.writeDigested(terminator, sizeof terminator);
    const ZEPBuffer trailer = file.finish();
    // Written plain, as the digest is already closed and the reader fetches the trailer without
    // digesting it.
    file.writePlain(trailer.data(), trailer.size());
    try {
        // Mode 0600 lets only the owner read and write the file.
        ZEPWriteFileAtomic(fileName, file.bytes().data(), file.bytes().size(), 0600);
    } catch (ZEPFileException& e) {
        // Only file exceptions become a code here; others pass on to the caller.
        KMQAX_DumpException(e);
        return writeFailure(e);
    }
    return ZEPKM_OK;
}

// ---- record buffers and records ----------------------------------------------------

void initWebDbRecordBuffer(WebDbRecordBuffer* buffer) noexcept {
    // The data bytes are left as they are; only those below position count while a record is being
    // written.
    buffer->capacity = WEBDB_RECORD_BUFFER_SIZE;
    buffer->position = 0;
}

// Returns a count of bytes, not of elements as fwrite does, and copies what fits: with capacity 10
// and position 8, five bytes of size 1 store 2 and return 2. size * count must not overflow; the
// callers here pass size 1.
size_t appendToWebDbRecordBuffer(const void* bytes, size_t size, size_t count, WebDbRecordBuffer* buffer) noexcept {
    if (!buffer || !bytes || buffer->position >= buffer->capacity) return 0;
    size_t n = size * count;
    const size_t room = static_cast<size_t>(buffer->capacity - buffer->position);
    if (n > room) n = room;
    std::memcpy(buffer->data + buffer->position, bytes, n);
    buffer->position += n;
    return n;
}

// Mirror of the append: hands out at most what lies between position and capacity. A result below
// the request tells parseWebDbRecord that the data ran out.
size_t takeFromWebDbRecordBuffer(void* bytes, size_t size, size_t count, WebDbRecordBuffer* buffer) noexcept {
    if (!buffer || !bytes || buffer->position >= buffer->capacity) return 0;
    size_t n = size * count;
    const size_t left = static_cast<size_t>(buffer->capacity - buffer->position);
    if (n > left) n = left;
    std::memcpy(bytes, buffer->data + buffer->position, n);
    buffer->position += n;
    return n;
}

// Lays out one block with the field lengths, two bytes each in index order, and the flags at byte
// 14, then the field bytes in that same order. All checks come before the first append, so on
// failure the buffer is unchanged.
int writeWebDbRecord(const WebDbRecord* record, WebDbRecordBuffer* buffer) noexcept {
    if (!record || !buffer) return ZEPKM_ERR_NULL_PARAMETER;
    uint64_t total = WEBDB_BLOCK_SIZE;
    unsigned char header[WEBDB_BLOCK_SIZE] = {};
    for (size_t i = 0; i < WEBDB_FIELD_COUNT; ++i) {
        const uint32_t length = isWebDbFieldPresent(*record, i) ? record->length[i] : 0;
        // A length must fit its two bytes: 65535 is accepted, 65536 refused. Storing the low bits
        // instead would make the reader split the fields wrongly.
        if (length > 0xFFFF) return ZEPKM_ERR_FILE_WRITE;
        putBe16(header + 2 * i, length);
        total += length;
    }
    header[14] = record->flags;
    // The first test protects the second, whose unsigned subtraction would wrap if position were
    // past capacity.
    if (buffer->position > buffer->capacity || total > buffer->capacity - buffer->position)
        return ZEPKM_ERR_FILE_WRITE;
    appendToWebDbRecordBuffer(header, 1, sizeof header, buffer);
    for (size_t i = 0; i < WEBDB_FIELD_COUNT; ++i)
        if (isWebDbFieldPresent(*record, i)) appendToWebDbRecordBuffer(record->field[i], 1, record->length[i], buffer);
    return ZEPKM_OK;
}

// The header comes separately and buffer holds the field bytes only. With lengths 3, 0 and 2,
// field 0 takes the first three bytes, field 1 stays null and field 2 takes the next two. The
// record must be empty on entry, since old field pointers are overwritten without being released.
int parseWebDbRecord(WebDbRecord* record, const unsigned char* header, WebDbRecordBuffer* buffer) noexcept {
    if (!record || !header || !buffer) return ZEPKM_ERR_NULL_PARAMETER;
    record->flags = header[14];
    for (size_t i = 0; i < WEBDB_FIELD_COUNT; ++i) {
        const uint16_t length = be16(header + 2 * i);
        if (length == 0) continue;
        auto* field = static_cast<unsigned char*>(allocateBytes(length));
        if (!field) return ZEPKM_ERR_MEMORY_ALLOCATE;
        // Stored before the bytes are copied in, so after a failure the caller releases it along
        // with the record.
        record->field[i] = field;
        record->length[i] = length;
        if (takeFromWebDbRecordBuffer(field, 1, length, buffer) != length) return ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT;
    }
    // Bytes left over mean that the lengths and the data do not agree.
    if (buffer->position < buffer->capacity) return ZEPKM_ERR_IO;
    return ZEPKM_OK;
}

WebDbRecord* newEmptyWebDbRecord() noexcept {
    auto* record = static_cast<WebDbRecord*>(allocateBytes(sizeof(WebDbRecord)));
    // With all fields null, freeWebDbRecord can take the record at whatever stage filling it
    // stops.
    if (record) clearWebDbRecord(record);
    return record;
}

// Forgets the pointers without releasing them, so it suits a new record or one whose fields are
// already released.
void clearWebDbRecord(WebDbRecord* record) noexcept {
    if (!record) return;
    for (size_t i = 0; i < WEBDB_FIELD_COUNT; ++i) {
        record->field[i] = nullptr;
        record->length[i] = 0;
    }
    record->flags = 0;
}

unsigned char* duplicateBytes(const void* bytes, size_t length, int* error) noexcept {
    // Null without an error means there was nothing to copy. error is written on failure only, so
    // the caller must preset it to ZEPKM_OK.
    if (!bytes || length == 0) return nullptr;
    auto* copy = static_cast<unsigned char*>(allocateBytes(length));
    if (!copy) {
        if (error) *error = ZEPKM_ERR_MEMORY_ALLOCATE;
        return nullptr;
    }
    std::memcpy(copy, bytes, length);
    return copy;
}

int setWebDbField(WebDbRecord* record, size_t field, const void* bytes, size_t length) noexcept {
    if (!record || field >= WEBDB_FIELD_COUNT) return ZEPKM_ERR_NULL_PARAMETER;
    // The record keeps lengths in 32 bits. The file's tighter limit of 65535 is not tested here
    // but in writeWebDbRecord.
    if (length > 0xFFFFFFFFu) return ZEPKM_ERR_MEMORY_ALLOCATE;
    int error = ZEPKM_OK;
    // Copied before the old value is released, so bytes may point into the field being replaced,
    // and a failed allocation keeps the old value. Null bytes or length 0 clear the field.
    unsigned char* copy = duplicateBytes(bytes, length, &error);
    if (error) return error;
    if (record->field[field]) {
        // Needs the old length, so it must run before length is replaced below.
        zep_memset(record->field[field], 0, record->length[field], nullptr);
        releaseBytes(record->field[field]);
    }
    record->field[field] = copy;
    record->length[field] = copy ? static_cast<uint32_t>(length) : 0;
    return ZEPKM_OK;
}

WebDbRecord* newWebDbRecord(const unsigned char* subject, size_t subjectLength, const unsigned char* publicKey,
                            size_t publicKeyLength, const char* label, uint8_t flags) noexcept {
    // Null stands for a missing argument as well as for lack of memory. The label is stored with
    // its NUL, so "abc" takes 4 bytes; findWebDbRecordByLabel counts it the same way.
    if (!subject || !subjectLength || !publicKey || !publicKeyLength || !label) return nullptr;
    WebDbRecord* record = newEmptyWebDbRecord();
    if (!record) return nullptr;
    if (setWebDbField(record, WEBDB_SUBJECT, subject, subjectLength) ||
        setWebDbField(record, WEBDB_PUBLIC_KEY, publicKey, publicKeyLength) ||
        setWebDbField(record, WEBDB_LABEL, label, std::strlen(label) + 1)) {
        freeWebDbRecord(record);
        return nullptr;
    }
    record->flags = flags;
    return record;
}

// A deep copy: it shares no memory with the list, so it outlives freeWebDb and the caller must
// release it with freeWebDbRecord.
WebDbRecord* copyWebDbRecord(const WebDbRecord* record) noexcept {
    if (!record) return nullptr;
    WebDbRecord* copy = newEmptyWebDbRecord();
    if (!copy) return nullptr;
    for (size_t i = 0; i < WEBDB_FIELD_COUNT; ++i) {
        if (!isWebDbFieldPresent(*record, i)) continue;
        if (setWebDbField(copy, i, record->field[i], record->length[i])) {
            freeWebDbRecord(copy);
            return nullptr;
        }
    }
    copy->flags = record->flags;
    return copy;
}

void freeWebDbRecord(WebDbRecord* record) noexcept {
    if (!record) return;
    for (size_t i = 0; i < WEBDB_FIELD_COUNT; ++i) {
        if (!record->field[i]) continue;
        // ZEPKM_Free zeroes every block; the private key and the reserved
        // field are wiped here as well, whatever frees them.
        if (i == WEBDB_PRIVATE_KEY || i == WEBDB_RESERVED) zep_memset(record->field[i], 0, record->length[i], nullptr);
        releaseBytes(record->field[i]);
    }
    // Runs after the loop because the wipe and the release need the lengths and pointers that it
    // clears.
    clearWebDbRecord(record);
    releaseBytes(record);
}

// Does not follow next, so whoever walks a list must read next before calling it.
void freeWebDbRecordNode(WebDbRecordList* node) noexcept {
    if (!node) return;
    freeWebDbRecord(node->record);
    releaseBytes(node);
}

// ---- lists -------------------------------------------------------------------------

int appendWebDbRecord(WebDbRecordList** head, WebDbRecord* record) noexcept {
    if (!head || !record) return ZEPKM_ERR_NULL_PARAMETER;
    auto* node = static_cast<WebDbRecordList*>(allocateBytes(sizeof(WebDbRecordList)));
    // On failure the record still belongs to the caller; on success the list owns it.
    if (!node) return ZEPKM_ERR_MEMORY_ALLOCATE;
    node->record = record;
    node->next = nullptr;
    // Walking the links rather than the nodes makes an empty list no special case: tail then is
    // head itself.
    WebDbRecordList** tail = head;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return ZEPKM_OK;
}

// Empties the keyring but does not release the WebDb itself, so it can be filled again, and a
// second call, such as the destructor's, finds nothing to do.
void freeWebDb(WebDb* db) noexcept {
    if (!db) return;
    wipePassword(db->password);
    WebDbRecordList* node = db->records;
    db->records = nullptr;
    while (node) {
        // Read first, as the node is gone after the next line.
        WebDbRecordList* next = node->next;
        freeWebDbRecordNode(node);
        node = next;
    }
    db->expiry = 0;
}

int compareBytes(const void* a, size_t aLength, const void* b, size_t bLength) noexcept {
    // The shorter one sorts first whatever its bytes: "b" against "ab" gives -1. Equality
    // therefore needs equal lengths, and a mere prefix never matches.
    if (aLength != bLength) return aLength > bLength ? 1 : -1;
    // Returns before memcmp, so two empty values may come with null pointers.
    if (aLength == 0) return 0;
    const int c = std::memcmp(a, b, aLength);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

WebDbRecord* nextWebDbRecordCopy(const WebDb* db, WebDbCursor* cursor) noexcept {
    if (!db || !cursor) return nullptr;
    // started tells a fresh cursor from one that has reached the end, as both can have a null
    // next; without it the walk would begin again after the last record.
    if (!cursor->started) {
        cursor->next = db->records;
        cursor->started = true;
    }
    if (!cursor->next) return nullptr;
    const WebDbRecordList* node = cursor->next;
    // Moves on before the copy is made, so null can also mean a failed copy while records remain.
    // The cursor points into the list, so the nodes must not be released between calls.
    cursor->next = node->next;
    return copyWebDbRecord(node->record);
}

namespace {

// Returns a copy of the first match in list order, owned by the caller. If that copy fails the
// search stops with null, just as when nothing matches.
template <class Match>
WebDbRecord* findCopy(const WebDb* db, Match match) noexcept {
    if (!db) return nullptr;
    for (const WebDbRecordList* node = db->records; node; node = node->next)
        if (node->record && match(*node->record)) return copyWebDbRecord(node->record);
    return nullptr;
}

bool fieldEquals(const WebDbRecord& record, size_t field, const void* bytes, size_t length) {
    return isWebDbFieldPresent(record, field) &&
           compareBytes(record.field[field], record.length[field], bytes, length) == 0;
}

}  // namespace

WebDbRecord* findWebDbRecordByLabel(const WebDb* db, const char* label) noexcept {
    if (!label) return nullptr;
    // Counts the NUL, because stored labels include it; a label stored without one does not match.
    const size_t n = std::strlen(label) + 1;
    return findCopy(db, [&](const WebDbRecord& r) { return fieldEquals(r, WEBDB_LABEL, label, n); });
}
WebDbRecord* findWebDbRecordBySubject(const WebDb* db, const unsigned char* subject, size_t length) noexcept {
    if (!subject || !length) return nullptr;
    return findCopy(db, [&](const WebDbRecord& r) { return fieldEquals(r, WEBDB_SUBJECT, subject, length); });
}
WebDbRecord* findWebDbRecordByPublicKey(const WebDb* db, const unsigned char* publicKey, size_t length) noexcept {
    if (!publicKey || !length) return nullptr;
    return findCopy(db, [&](const WebDbRecord& r) { return fieldEquals(r, WEBDB_PUBLIC_KEY, publicKey, length); });
}
WebDbRecord* findWebDbKeyWithCert(const WebDb* db) noexcept {
    return findCopy(db, [](const WebDbRecord& r) { return isWebDbKeyRecord(r); });
}

int64_t getWebDbExpiry(const WebDb* db) {
    if (!db) return 0;
    // Taken for the read alone, so the value can be out of date once it is returned.
    KeyringLock lock;
    return db->expiry;
}

// ---- private keys ----------------------------------------------------------------------

void KMQAX_GetEncryptedPrivateKeyInfoWithPBE_DESCBC_MD2(const ZEPASNPrivateKeyInfo& info, const ZEPBuffer& password,
                                                      ZEPASNEncryptedPrivateKeyInfo& out) {
    KM_TRACE_SCOPE("KMQAX_GetEncryptedPrivateKeyInfoWithPBE_DESCBC_MD2()");
    // Kept in a local for the whole call, since the encryption works through a reference to it.
    const auto factory = kmitem::factory();
    ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_MD2_DES_CBC, info, password, out, *factory);
}

// ---- passwords --------------------------------------------------------------------------

int KMQAX_FindWebDbPassword(const char* fileName, const char* password, char* buffer, size_t size) {
    // Tries the password whole, then its first 8 bytes, then its first 32: one of 40 bytes with a
    // buffer of 64 is tried at 40, 8 and 32. buffer keeps the form tried last, also on failure.
    // password must not overlap buffer, which is cleared before each copy.
    KM_TRACE_SCOPE("KMQAX_FindWebDbPassword()");
    return KMQAX_CatchFrame(
        [&]() -> int {
            if (!buffer || !password) return ZEPKM_ERR_NULL_PARAMETER;
            // With size 0 the size - 1 below would wrap to a huge count.
            if (size < 1) return ZEPKM_ERR_PARAMETER;
            const size_t length = std::strlen(password);
            auto tryForm = [&](size_t cut) {
                // Clearing the whole buffer supplies the closing NUL and removes the tail of a
                // longer earlier attempt.
                zep_memset(buffer, 0, size, nullptr);
                std::memcpy(buffer, password, cut < size - 1 ? cut : size - 1);
                // Read just for its result code; the destructor releases the contents after each
                // attempt.
                WebDb db;
                return readWebDb(fileName, buffer, &db);
            };
            int rc = tryForm(length);
            // A password of up to 8 bytes would only be tried again unchanged, and a buffer of up
            // to 8 cannot hold 8 bytes and a NUL. The test for 32 follows the same rule.
            if (rc == ZEPKM_OK || length <= 8 || size <= 8) return rc;
            rc = tryForm(8);
            if (rc == ZEPKM_OK || length <= 32 || size <= 32) return rc;
            return tryForm(32);
        },
        fromException);
}

// Opens the keyring with an empty password. Only a complete read gives 0; a damaged or unreadable
// file gives 1 as well, with ZEPKM_OK returned.
int KMQAX_IsPasswordRequiredWebDb(const char* fileName, unsigned char* required) {
    KM_TRACE_SCOPE("KMQAX_IsPasswordRequiredWebDb()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!fileName || !required) return ZEPKM_ERR_NULL_PARAMETER;
        // Tested apart, because readWebDb reports a file it cannot open with the password code,
        // which would end up as 1 below.
        if (zep_access(fileName, 0) != 0) return ZEPKM_ERR_KEYDB_NOT_EXIST;
        // Without this test readWebDb's own ZEPKM_ERR_NOT_INITIALIZED would also be turned into
        // "password required".
        if (!KMQAX_GetAlgorithmFactory()) return ZEPKM_ERR_NOT_INITIALIZED;
        // Stays like this when readWebDb throws, so an exception also counts as password required.
        int rc = ZEPKM_ERR_UNKNOWN;
        {
            WebDb db;
            try {
                rc = readWebDb(fileName, "", &db);
            } catch (ZEPException& e) {
                KMQAX_DumpException(e);
            }
        }
        *required = rc == ZEPKM_OK ? 0 : 1;
        return ZEPKM_OK;
    });
}
