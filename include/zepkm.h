/*
 * zepkm.h - the public C interface of the key-management library
 * libzep8km2_64.so (symbol-version node ZEPUVO).
 *
 * Every function returns an int error code (ZEPKM_OK is 0) unless noted.
 * Records and memory handed out by the library are released only with the
 * matching ZEPKM_Free... function or ZEPKM_Free.
 *
 * Times in records are time_t seconds since 1970-01-01 UTC; 0 means none.
 *
 * Threads. The library runs in its callers' threads and starts none; any
 * function may be called from several threads at once, with these rules:
 *  - Calls on different handles, and calls that take no handle, run at
 *    once independently.
 *  - Calls on one handle may run at once too: the key store behind a handle
 *    is thread-safe (a key database serves several readers at once and
 *    commits one change at a time, each before its call returns; a PKCS #12
 *    store takes its calls one after another).
 *  - A handle closed (ZEPKM_CloseKeyDb, ZEPKM_CleanAll) while other calls
 *    use it: a call that found the handle before finishes on its store;
 *    calls that come after get 100 (ZEPKM_ERR_INVALID_DB_HANDLE). A closed
 *    handle is not handed out again.
 *  - A secondary key database attached or detached (ZEPKM_SetSecondaryKeyDb,
 *    ZEPKM_UnsetSecondaryKeyDb) while other calls use the primary handle: a
 *    call in flight works on the store it started with, with or without the
 *    secondary; calls that start afterwards see the change.
 *  - The crypto provider replaced (ZEPKM_SetCryptoInfo, ZEPKM_SetFIPSOn)
 *    while other calls run: a call that already took the provider keeps it.
 *  - What the library hands out (records, lists, texts, blocks) belongs to
 *    the caller; the library keeps no reference to it, and one thread at a
 *    time uses it, as with any memory of the caller's.
 */
#ifndef ZEPKM_H
#define ZEPKM_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(ZEPKM_BUILDING_LIBRARY)
#define ZEPKM_API __attribute__((visibility("default")))
#else
#define ZEPKM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Basic types                                                        */
/* ------------------------------------------------------------------ */

/* Database handle: never 0. Handles come from a counter of the process that
   passes over open ones: a closed handle stays invalid (100) and is not
   handed out again before the counter has gone round its 2^32 - 1 values. */
typedef uint32_t ZEPKM_DB_HANDLE;
/* Validator and LDAP connection-info handles: opaque. */
typedef void* ZEPKM_CERTVAL_HANDLE;
typedef void* ZEPKM_LDAPConnInfoHandle;

/* ------------------------------------------------------------------ */
/* Error codes                                                        */
/* ------------------------------------------------------------------ */

/* One list defines both the constants and the texts of ZEPKM_strerror. */
#define ZEPKM_ERROR_LIST(X) \
    X(1, ZEPKM_ERR_UNKNOWN) \
    X(2, ZEPKM_ERR_ASN) \
    X(3, ZEPKM_ERR_ASN_INITIALIZATION) \
    X(4, ZEPKM_ERR_ASN_PARAMETER) \
    X(5, ZEPKM_ERR_DATABASE) \
    X(6, ZEPKM_ERR_DATABASE_OPEN) \
    X(7, ZEPKM_ERR_DATABASE_RE_OPEN) \
    X(8, ZEPKM_ERR_DATABASE_CREATE) \
    X(9, ZEPKM_ERR_DATABASE_ALREADY_EXISTS) \
    X(10, ZEPKM_ERR_DATABASE_DELETE) \
    X(11, ZEPKM_ERR_DATABASE_NOT_OPENED) \
    X(12, ZEPKM_ERR_DATABASE_READ) \
    X(13, ZEPKM_ERR_DATABASE_WRITE) \
    X(14, ZEPKM_ERR_DATABASE_VALIDATION) \
    X(15, ZEPKM_ERR_DATABASE_INVALID_VERSION) \
    X(16, ZEPKM_ERR_DATABASE_INVALID_PASSWORD) \
    X(17, ZEPKM_ERR_DATABASE_INVALID_FILE_TYPE) \
    X(18, ZEPKM_ERR_DATABASE_CORRUPTION) \
    X(19, ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION) \
    X(20, ZEPKM_ERR_DATABASE_KEY_INTEGRITY) \
    X(21, ZEPKM_ERR_DATABASE_DUPLICATE_KEY) \
    X(22, ZEPKM_ERR_DATABASE_DUPLICATE_KEY_RECORD_ID) \
    X(23, ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL) \
    X(24, ZEPKM_ERR_DATABASE_DUPLICATE_KEY_SIGNATURE) \
    X(25, ZEPKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE) \
    X(26, ZEPKM_ERR_DATABASE_DUPLICATE_KEY_ISSUER_AND_SERIAL_NUMBER) \
    X(27, ZEPKM_ERR_DATABASE_DUPLICATE_KEY_SUBJECT_PUBLIC_KEY_INFO) \
    X(28, ZEPKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CRL) \
    X(29, ZEPKM_ERR_DATABASE_DUPLICATE_LABEL) \
    X(30, ZEPKM_ERR_DATABASE_PASSWORD_ENCRYPTION) \
    X(31, ZEPKM_ERR_DATABASE_LDAP) \
    X(32, ZEPKM_ERR_CRYPTO) \
    X(33, ZEPKM_ERR_CRYPTO_ENGINE) \
    X(34, ZEPKM_ERR_CRYPTO_ALGORITHM) \
    X(35, ZEPKM_ERR_CRYPTO_SIGN) \
    X(36, ZEPKM_ERR_CRYPTO_VERIFY) \
    X(37, ZEPKM_ERR_CRYPTO_DIGEST) \
    X(38, ZEPKM_ERR_CRYPTO_PARAMETER) \
    X(39, ZEPKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM) \
    X(40, ZEPKM_ERR_CRYPTO_INPUT_GREATER_THAN_MODULUS) \
    X(41, ZEPKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE) \
    X(42, ZEPKM_ERR_VALIDATION) \
    X(43, ZEPKM_ERR_VALIDATION_KEY) \
    X(44, ZEPKM_ERR_VALIDATION_DUPLICATE_EXTENSIONS) \
    X(45, ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION) \
    X(46, ZEPKM_ERR_VALIDATION_KEY_EXTENSIONS_REQUIRED) \
    X(47, ZEPKM_ERR_VALIDATION_KEY_VALIDITY) \
    X(48, ZEPKM_ERR_VALIDATION_KEY_VALIDITY_PERIOD) \
    X(49, ZEPKM_ERR_VALIDATION_KEY_VALIDITY_PRIVATE_KEY_USAGE) \
    X(50, ZEPKM_ERR_VALIDATION_KEY_ISSUER_NOT_FOUND) \
    X(51, ZEPKM_ERR_VALIDATION_KEY_MISSING_REQUIRED_EXTENSIONS) \
    X(52, ZEPKM_ERR_VALIDATION_KEY_BASIC_CONSTRAINTS) \
    X(53, ZEPKM_ERR_VALIDATION_KEY_SIGNATURE) \
    X(54, ZEPKM_ERR_VALIDATION_KEY_ROOT_KEY_NOT_TRUSTED) \
    X(55, ZEPKM_ERR_VALIDATION_KEY_IS_REVOKED) \
    X(56, ZEPKM_ERR_VALIDATION_KEY_AUTHORITY_KEY_IDENTIFIER) \
    X(57, ZEPKM_ERR_VALIDATION_KEY_PRIVATE_KEY_USAGE_PERIOD) \
    X(58, ZEPKM_ERR_VALIDATION_SUBJECT_ALTERNATIVE_NAME) \
    X(59, ZEPKM_ERR_VALIDATION_ISSUER_ALTERNATIVE_NAME) \
    X(60, ZEPKM_ERR_VALIDATION_KEY_USAGE) \
    X(61, ZEPKM_ERR_VALIDATION_KEY_UNKNOWN_CRITICAL_EXTENSION) \
    X(62, ZEPKM_ERR_VALIDATION_KEY_PAIR) \
    X(63, ZEPKM_ERR_VALIDATION_CRL) \
    X(64, ZEPKM_ERR_MUTEX) \
    X(65, ZEPKM_ERR_PARAMETER) \
    X(66, ZEPKM_ERR_NULL_PARAMETER) \
    X(67, ZEPKM_ERR_NUMBER_SIZE) \
    X(68, ZEPKM_ERR_OLD_PASSWORD) \
    X(69, ZEPKM_ERR_NEW_PASSWORD) \
    X(70, ZEPKM_ERR_PASSWORD_EXPIRATION_TIME) \
    X(71, ZEPKM_ERR_THREAD) \
    X(72, ZEPKM_ERR_THREAD_CREATE) \
    X(73, ZEPKM_ERR_THREAD_WAIT_FOR_EXIT) \
    X(74, ZEPKM_ERR_IO) \
    X(75, ZEPKM_ERR_LOAD) \
    X(76, ZEPKM_ERR_PKCS11) \
    X(77, ZEPKM_ERR_NOT_INITIALIZED) \
    X(78, ZEPKM_ERR_DB_TABLE_CORRUPTED) \
    X(79, ZEPKM_ERR_MEMORY_ALLOCATE) \
    X(80, ZEPKM_ERR_UNSUPPORTED_OPTION) \
    X(81, ZEPKM_ERR_GET_TIME) \
    X(82, ZEPKM_ERR_CREATE_MUTEX) \
    X(83, ZEPKM_ERR_CMDCAT_OPEN) \
    X(84, ZEPKM_ERR_ERRCAT_OPEN) \
    X(85, ZEPKM_ERR_FILENAME_NULL) \
    X(86, ZEPKM_ERR_FILE_OPEN) \
    X(87, ZEPKM_ERR_FILE_OPEN_TO_READ) \
    X(88, ZEPKM_ERR_FILE_OPEN_TO_WRITE) \
    X(89, ZEPKM_ERR_FILE_OPEN_NOT_EXIST) \
    X(90, ZEPKM_ERR_FILE_OPEN_NOT_ALLOWED) \
    X(91, ZEPKM_ERR_FILE_WRITE) \
    X(92, ZEPKM_ERR_FILE_REMOVE) \
    X(93, ZEPKM_ERR_BASE64_INVALID_DATA) \
    X(94, ZEPKM_ERR_BASE64_INVALID_MSGTYPE) \
    X(95, ZEPKM_ERR_BASE64_ENCODING) \
    X(96, ZEPKM_ERR_BASE64_DECODING) \
    X(97, ZEPKM_ERR_DN_TAG_NULL) \
    X(98, ZEPKM_ERR_DN_CN_NULL) \
    X(99, ZEPKM_ERR_DN_C_NULL) \
    X(100, ZEPKM_ERR_INVALID_DB_HANDLE) \
    X(101, ZEPKM_ERR_KEYDB_NOT_EXIST) \
    X(102, ZEPKM_ERR_KEYPAIRDB_NOT_EXIST) \
    X(103, ZEPKM_ERR_PWDFILE_NOT_EXIST) \
    X(104, ZEPKM_ERR_PASSWORD_CHANGE_MATCH) \
    X(105, ZEPKM_ERR_KEYDB_NULL) \
    X(106, ZEPKM_ERR_REQKEYDB_NULL) \
    X(107, ZEPKM_ERR_KEYDB_TRUSTCA_NULL) \
    X(108, ZEPKM_ERR_REQKEY_FOR_CERT_NULL) \
    X(109, ZEPKM_ERR_KEYDB_PRIVATE_KEY_NULL) \
    X(110, ZEPKM_ERR_KEYDB_DEFAULT_KEY_NULL) \
    X(111, ZEPKM_ERR_KEYREC_PRIVATE_KEY_NULL) \
    X(112, ZEPKM_ERR_KEYREC_CERTIFICATE_NULL) \
    X(113, ZEPKM_ERR_CRLS_NULL) \
    X(114, ZEPKM_ERR_INVALID_KEYDB_NAME) \
    X(115, ZEPKM_ERR_UNDEFINED_KEY_TYPE) \
    X(116, ZEPKM_ERR_INVALID_DN_INPUT) \
    X(117, ZEPKM_ERR_KEY_GET_BY_LABEL) \
    X(118, ZEPKM_ERR_LABEL_LIST_CORRUPT) \
    X(119, ZEPKM_ERR_INVALID_PKCS12_DATA) \
    X(120, ZEPKM_ERR_PKCS12_PWD_CORRUPTION) \
    X(121, ZEPKM_ERR_EXPORT_TYPE) \
    X(122, ZEPKM_ERR_PBE_ALG_UNSUPPORT) \
    X(123, ZEPKM_ERR_KYR2KDB) \
    X(124, ZEPKM_ERR_KDB2KYR) \
    X(125, ZEPKM_ERR_ISSUING_CERTIFICATE) \
    X(126, ZEPKM_ERR_FIND_ISSUER_CHAIN) \
    X(127, ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT) \
    X(128, ZEPKM_ERR_WEBDB_NOTHING_TO_WRITE) \
    X(129, ZEPKM_ERR_EXPIRE_DAYS_TOO_LARGE) \
    X(130, ZEPKM_ERR_PWD_TOO_SHORT) \
    X(131, ZEPKM_ERR_PWD_NO_NUMBER) \
    X(132, ZEPKM_ERR_PWD_NO_CONTROL_KEY) \
    X(133, ZEPKM_ERR_SIGNATURE_ALGORITHM) \
    X(134, ZEPKM_ERR_INVALID_DATABASE_TYPE) \
    X(135, ZEPKM_ERR_SECONDARY_KEYDB_TO_OTHER) \
    X(136, ZEPKM_ERR_NO_SECONDARY_KEYDB) \
    X(137, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST) \
    X(138, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_REQUIRED) \
    X(139, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_NOT_REQUIRED) \
    X(140, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED) \
    X(141, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT) \
    X(142, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED) \
    X(143, ZEPKM_ERR_LDAP_USER_NOT_FOUND) \
    X(144, ZEPKM_ERR_LDAP_INVALID_PASSWORD) \
    X(145, ZEPKM_ERR_LDAP_QUERY_ENTRY_FAILED) \
    X(146, ZEPKM_ERR_INVALID_CERT_CHAIN) \
    X(147, ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED) \
    X(148, ZEPKM_ERR_CERT_REVOKED) \
    X(149, ZEPKM_ERR_CRYPTOGRAPHIC_OBJECT_FUNCTION_FAILED) \
    X(150, ZEPKM_ERR_NO_AVAILABLE_CRL_DATASOURCE) \
    X(151, ZEPKM_ERR_NO_TOKEN_PRESENT) \
    X(152, ZEPKM_ERR_FIPS_NOT_SUPPORTED) \
    X(153, ZEPKM_ERR_FIPS_CONFLICT_SETTING) \
    X(154, ZEPKM_ERR_PASSWORD_STRENGTH_FAILED) \
    X(155, ZEPKM_ERR_DATABASE_BUSY) \
    X(156, ZEPKM_ERR_PATHLENGTH_WITH_NONCA) \
    X(157, ZEPKM_ERR_UNRECOGNIZED_DISTRIBUTION_POINT) \
    X(158, ZEPKM_ERR_NAME_CHAINING_FAILED) \
    X(159, ZEPKM_ERR_CERT_NOT_IN_CHAIN) \
    X(160, ZEPKM_ERR_VER_EXCLUDES_CRIT_EXTNS) \
    X(161, ZEPKM_ERR_MISSING_ISSUING_DIST_POINT_NAME) \
    X(162, ZEPKM_ERR_DIST_PTS_DONT_MATCH) \
    X(163, ZEPKM_ERR_NULL_CA_SUBJECT) \
    X(164, ZEPKM_ERR_NAMES_DONT_CHAIN) \
    X(165, ZEPKM_ERR_MISSING_SUBJECTALTNAME) \
    X(166, ZEPKM_ERR_UNIQUEID_MISMATCH) \
    X(167, ZEPKM_ERR_NAME_NOT_PERMITTED) \
    X(168, ZEPKM_ERR_NAME_EXCLUDED) \
    X(169, ZEPKM_ERR_NAME_CONSTRAINTS_NOT_CRITICAL) \
    X(170, ZEPKM_ERR_NAME_CONSTRAINTS_MIN_NOT_ZERO) \
    X(171, ZEPKM_ERR_NAME_CONSTRAINTS_MAX_PRESENT) \
    X(172, ZEPKM_ERR_UNSUPPORTED_NAME_CONSTRAINT) \
    X(173, ZEPKM_ERR_EMPTY_POLICY_CONSTRAINTS) \
    X(174, ZEPKM_ERR_BAD_CERT_POLICIES) \
    X(175, ZEPKM_ERR_CERT_POLICIES_NOT_ACCEPTABLE) \
    X(176, ZEPKM_ERR_BAD_ACCEPTABLE_POLICIES) \
    X(177, ZEPKM_ERR_POLICY_MAPPINGS_CRITICAL) \
    X(178, ZEPKM_ERR_INVALID_CERT_DATE)

#define ZEPKM_OK 0
#define ZEPKM_ERROR_COUNT 178

#ifdef __cplusplus
/* Plain ints in C++, so that a thrown code is caught as int: one object
   for the program from C++17 on, a constant of each unit before. */
#if __cplusplus >= 201703L
#define ZEPKM_X_CONST(n, name) inline constexpr int name = n;
#else
#define ZEPKM_X_CONST(n, name) static const int name = n;
#endif
ZEPKM_ERROR_LIST(ZEPKM_X_CONST)
#undef ZEPKM_X_CONST
#else
#define ZEPKM_X_ENUM(n, name) name = n,
enum { ZEPKM_ERROR_LIST(ZEPKM_X_ENUM) ZEPKM_ERR_LIST_END_ };
#undef ZEPKM_X_ENUM
#endif

/* The name of a code ("ZEPKM_OK", "ZEPKM_ERR_..."), or "?" outside 0..178.
   Never null; never to be freed. */
ZEPKM_API const char* ZEPKM_strerror(int code);

/* ------------------------------------------------------------------ */
/* Library lifecycle, memory and trace                                */
/* ------------------------------------------------------------------ */

/* Initialises the library once per process (later calls return 0 at once):
   switches tracing on when the environment variable ZEPKM_TRACE_FILE names a
   trace file, prepares the mutex table and the software crypto provider.
   Safe to call from several threads at once. */
ZEPKM_API int ZEPKM_Init(void);
/* Closes every open key database and frees the numbered mutexes. The library
   stays initialised and usable. */
ZEPKM_API void ZEPKM_CleanAll(void);

/* Library memory: everything the library hands out is released with
   ZEPKM_Free (or its ZEPKM_Free... function). ZEPKM_Free zeroes the whole
   block before releasing it, so a password from ZEPKM_GetPassword leaves
   nothing behind. ZEPKM_Strdup(NULL) is NULL. */
ZEPKM_API void* ZEPKM_Malloc(size_t size);
ZEPKM_API void* ZEPKM_Calloc(size_t count, size_t size);
ZEPKM_API void* ZEPKM_Realloc(void* pointer, size_t size);
ZEPKM_API char* ZEPKM_Strdup(const char* text);
ZEPKM_API void ZEPKM_Free(void* pointer);

/* Switches tracing on; 0 on success, 1 when tracing could not be switched on.
   - levels 0 or 3 with flags 0: every component and level, to file, or (file
     NULL) to the file named by the environment variable ZEPKM_TRACE_FILE;
   - otherwise to file (NULL: standard error) with the levels entry (bit 0)
     and exit (bit 1), or all for 3, and the components of flags 0x800 and
     0x1000 (all for flags 0).
   ZEPKM_StartTrace("specialDifferentLogTag", "uvocdbg.log", 8, 0x1000)
   instead opens the debug call log "uvocdbg.log" in the working directory. */
ZEPKM_API int ZEPKM_StartTrace(const char* tag, const char* file, int levels, int flags);
/* Switches tracing off (the debug call log stays open); 0. */
ZEPKM_API int ZEPKM_StopTrace(void);

/* Prompts on the controlling terminal with echo off and returns the answer
   (at most 256 characters) for ZEPKM_Free, or NULL when there is no terminal
   or the answer is empty. */
ZEPKM_API char* ZEPKM_GetPassword(const char* prompt);

/* Version information: "@(#)Key: value" lines (CompanyName, LegalTrademarks,
   FileDescription, FileVersion, InternalName, LegalCopyright,
   OriginalFilename, ProductName, ProductVersion), and the copyright notice. */
ZEPKM_API extern const char zepkm2_SCCSInfo[];
ZEPKM_API extern const char zepkm2_Copyright[];

/* ------------------------------------------------------------------ */
/* Crypto provider, random data and password strength                 */
/* ------------------------------------------------------------------ */

/* The crypto provider a caller chooses. */
#define ZEPKM_PROVIDER_SOFTWARE 0 /* the system's default provider */
#define ZEPKM_PROVIDER_BSAFE 1
#define ZEPKM_PROVIDER_NUX 2

typedef struct ZEPKM_CryptoInfo {
    unsigned char fips;     /* 1 asks for FIPS mode */
    unsigned char provider; /* ZEPKM_PROVIDER_... */
} ZEPKM_CryptoInfo;

/* An algorithm code. */
typedef int ZEPKM_CryptoAlgorithm;

/* Replaces the process-wide crypto provider. 65 for a NULL record or an
   unknown provider, 153 for FIPS with BSAFE, 152 when FIPS mode could not be
   set; on any failure the provider in use stays. */
ZEPKM_API int ZEPKM_SetCryptoInfo(const ZEPKM_CryptoInfo* info);
/* Switches FIPS mode on (non-zero) or off (0); a call that asks for the mode
   already in force returns 0 at once. */
ZEPKM_API int ZEPKM_SetFIPSOn(int on);
/* Always 0. */
ZEPKM_API int ZEPKM_IsKRBGenerationAllowed(ZEPKM_CryptoAlgorithm algorithm);
/* 0xFFFFFFFF for the algorithm codes 1, 2 and 4 to 7, else 0. */
ZEPKM_API uint32_t ZEPKM_GetMaxCryptoKeySize(ZEPKM_CryptoAlgorithm algorithm);

/* Writes length random printable characters (0x20 to 0x7E) and a NUL into
   text, which holds length + 1 bytes. 66 for a NULL text and 65 for a
   negative length (text untouched); without ZEPKM_Init, 65. */
ZEPKM_API int ZEPKM_GenerateRandomData(int length, char* text);
/* 0 when the password is strong enough (or NULL), else
   ZEPKM_ERR_PWD_TOO_SHORT (fewer than 8 characters),
   ZEPKM_ERR_PWD_NO_NUMBER (no digit),
   ZEPKM_ERR_PWD_NO_CONTROL_KEY (no character other than letters and digits),
   ZEPKM_ERR_PASSWORD_STRENGTH_FAILED (no letter, fewer than 5 different
   characters, or one character more than 3 times in a row). */
ZEPKM_API int ZEPKM_CheckPasswordStrength(const char* password);

/* ------------------------------------------------------------------ */
/* Item records                                                       */
/* ------------------------------------------------------------------ */

/*
 * Records handed to callers. Layouts are fixed (natural alignment, LP64):
 * - a byte string is two adjacent fields, a data pointer and its uint32_t
 *   length, not a nested record; a 32-bit field after the length packs
 *   directly behind it;
 * - texts are NUL-terminated, null when absent;
 * - a record owns its byte strings, texts and the records and lists it
 *   points to. The releasers zero a byte string over its length before
 *   freeing it, and free it only when its pointer and length are both set.
 * Records, byte strings and list nodes come from the library allocator
 * (the C heap, ZEPKM_Malloc/ZEPKM_Free), texts from ZEPKM_Strdup; so may a
 * caller's own records: a ZEPKM_DNItem from ZEPKM_Calloc with texts from
 * ZEPKM_Strdup is released by ZEPKM_FreeDNItem as one of the library's.
 * Initialisers take the address of a record pointer and zero the record;
 * releasers take the record (or first list node); null does nothing.
 */

typedef struct ZEPKM_DNItem ZEPKM_DNItem;
typedef struct ZEPKM_CertItem ZEPKM_CertItem;
typedef struct ZEPKM_CertExtensions ZEPKM_CertExtensions;
typedef struct ZEPKM_CertExtItem ZEPKM_CertExtItem;
typedef struct ZEPKM_CertReqItem ZEPKM_CertReqItem;
typedef struct ZEPKM_CertReqInfoItem ZEPKM_CertReqInfoItem;
typedef struct ZEPKM_EPKIItem ZEPKM_EPKIItem;
typedef struct ZEPKM_PrivKeyInfoItem ZEPKM_PrivKeyInfoItem;
typedef struct ZEPKM_KeyItem ZEPKM_KeyItem;
typedef struct ZEPKM_ReqKeyItem ZEPKM_ReqKeyItem;
typedef struct ZEPKM_CertItemList ZEPKM_CertItemList;
typedef struct ZEPKM_CertExtItemList ZEPKM_CertExtItemList;
typedef struct ZEPKM_KeyItemList ZEPKM_KeyItemList;
typedef struct ZEPKM_ReqKeyItemList ZEPKM_ReqKeyItemList;
typedef struct ZEPKM_LabelList ZEPKM_LabelList;

/* One distinguished name. Each attribute text holds that attribute's
   value(s); dnString is the whole name as RFC 2253 text (a caller that sets
   it has the name built from it rather than from the attribute texts). */
struct ZEPKM_DNItem {
    char* commonName;
    char* organizationUnit;
    char* organization;
    char* locality;
    char* stateOrProvince;
    char* postalCode;
    char* country;
    char* emailAddress;
    char* domainComponent;
    char* reservedText;          /* not used by the library; freed when set */
    char* dnString;
    unsigned char* derName;      /* DER of the whole Name */
    uint32_t derNameLen;
};

/* Key sizes in the records, in bits: the RSA modulus, the DSA or
   Diffie-Hellman prime, the EC group order; for ML-DSA and ML-KEM keys the
   length of the parameter set's public key (ML-DSA-44/65/87: 10496, 15616,
   20736; ML-KEM-512/768/1024: 6400, 9472, 12544). */

/* One decoded X.509 certificate. */
struct ZEPKM_CertItem {
    unsigned char* derCert;      /* DER of the whole certificate */
    uint32_t derCertLen;
    uint32_t version;            /* 1, 2 or 3 */
    uint32_t keySize;            /* bits of the subject public key (see above) */
    char* serialNumber;          /* content octets as hex; null when empty */
    ZEPKM_DNItem* issuer;
    ZEPKM_DNItem* subject;
    int64_t notBefore;           /* seconds since 1970-01-01 00:00:00 UTC */
    int64_t notAfter;            /* seconds since 1970-01-01 00:00:00 UTC */
    unsigned char* signature;    /* signature bits as bytes; null when none */
    uint32_t signatureLen;
    unsigned char* sigAlgId;     /* DER of the outer signatureAlgorithm */
    uint32_t sigAlgIdLen;
    char* sigAlgOid;
    char* sigAlgName;
    uint32_t issuerUniqueIdPresent;
    uint32_t subjectUniqueIdPresent;
    uint32_t extensionsPresent;
    unsigned char* publicKeyInfo; /* DER of the subjectPublicKeyInfo */
    uint32_t publicKeyInfoLen;
    ZEPKM_CertExtensions* extensions; /* null when extensionsPresent is 0 */
};

/* The extensions of one certificate. present and critical hold one flag
   byte per well-known kind: 0 authorityKeyIdentifier, 1 basicConstraints,
   2 certificatePolicies, 3 cRLNumber, 4 issuerAltName, 5 keyUsage,
   6 privateKeyUsagePeriod, 7 subjectAltName; 8 to 19 are always 0. */
struct ZEPKM_CertExtensions {
    unsigned char* derExtensions; /* DER of the Extensions SEQUENCE */
    uint32_t derExtensionsLen;
    uint32_t count;               /* number of extensions */
    unsigned char present[20];
    unsigned char critical[20];   /* 0 for an absent kind */
    ZEPKM_CertExtItemList* extList; /* in certificate order; null when none */
};

/* One extension. */
struct ZEPKM_CertExtItem {
    unsigned char* derExtension; /* DER of the whole Extension */
    uint32_t derExtensionLen;
    unsigned char* value;        /* content octets of extnValue */
    uint32_t valueLen;
    char* oid;
    char* oidName;
    unsigned char critical;
};

/* One decoded PKCS #10 certification request. */
struct ZEPKM_CertReqItem {
    unsigned char* derCertReq;
    uint32_t derCertReqLen;
    unsigned char* signature;
    uint32_t signatureLen;
    unsigned char* sigAlgId;
    uint32_t sigAlgIdLen;
    char* sigAlgOid;
    char* sigAlgName;
    ZEPKM_CertReqInfoItem* certReqInfo;
};

/* The certificationRequestInfo of a request. */
struct ZEPKM_CertReqInfoItem {
    unsigned char* derCertReqInfo;
    uint32_t derCertReqInfoLen;
    uint32_t keySize;
    ZEPKM_DNItem* subject;
    unsigned char* publicKeyInfo;
    uint32_t publicKeyInfoLen;
    unsigned char* attributes;   /* DER of the [0] attributes element */
    uint32_t attributesLen;
};

/* One PKCS #8 EncryptedPrivateKeyInfo. */
struct ZEPKM_EPKIItem {
    unsigned char* derEpki;      /* what is stored and decrypted */
    uint32_t derEpkiLen;
    unsigned char* algId;
    uint32_t algIdLen;
    unsigned char* algParams;
    uint32_t algParamsLen;
    char* algOid;
    char* algName;
};

/* One plain PKCS #8 PrivateKeyInfo. */
struct ZEPKM_PrivKeyInfoItem {
    unsigned char* derPrivKeyInfo;
    uint32_t derPrivKeyInfoLen;
    int32_t infoType;            /* 1: PKCS #8 PrivateKeyInfo */
    uint32_t version;
    uint64_t keySize;            /* bits of the private key */
    unsigned char* algId;
    uint32_t algIdLen;
    char* algOid;
    char* algName;
    unsigned char* privateKey;   /* the privateKey OCTET STRING, tag included */
    uint32_t privateKeyLen;
    unsigned char* extra;        /* not filled by the library; freed when set */
    uint32_t extraLen;
    uint64_t reserved;           /* always 0 */
};

/* One stored item: a key with its certificate, a certificate, a private key
   alone or a revocation list. */
struct ZEPKM_KeyItem {
    uint64_t reserved;           /* always 0 */
    char* label;
    uint32_t keySize;            /* bits; 0 for a revocation list */
    uint32_t hasPrivateKey;      /* epki holds the encrypted private key */
    uint32_t hasCertificate;     /* certList holds the certificate */
    uint32_t isCrl;              /* crl holds a revocation list */
    uint32_t isTrusted;
    uint32_t isDefault;
    ZEPKM_EPKIItem* epki;
    unsigned char* crl;          /* DER of the revocation list */
    uint32_t crlLen;
    ZEPKM_CertItemList* certList; /* one node, or null */
};

/* One stored certificate request with its private key. */
struct ZEPKM_ReqKeyItem {
    int64_t recordVersion;       /* version of the request-database record; 0 otherwise */
    char* label;
    uint32_t keySize;
    uint32_t reqFlags;           /* always 0 */
    ZEPKM_CertReqItem* certReq;
    ZEPKM_EPKIItem* epki;
    unsigned char* extra;        /* not filled by the library; freed when set */
    uint32_t extraLen;
};

/* List nodes: the element, then the next node (null at the end). An empty
   list is a null pointer. */
struct ZEPKM_CertItemList {
    ZEPKM_CertItem* item;
    ZEPKM_CertItemList* next;
};
struct ZEPKM_CertExtItemList {
    ZEPKM_CertExtItem* item;
    ZEPKM_CertExtItemList* next;
};
struct ZEPKM_KeyItemList {
    ZEPKM_KeyItem* item;
    ZEPKM_KeyItemList* next;
};
struct ZEPKM_ReqKeyItemList {
    ZEPKM_ReqKeyItem* item;
    ZEPKM_ReqKeyItemList* next;
};
struct ZEPKM_LabelList {
    char* label;
    ZEPKM_LabelList* next;
};

/* One element of an attribute array (24 bytes), released as an array with
   ZEPKM_FreeItemAttributes. */
typedef struct ZEPKM_ItemAttribute {
    uint64_t type;               /* element type code, ZEPKM_ATTR_... */
    void* value;                 /* from the library allocator */
    uint64_t length;             /* byte length of value */
} ZEPKM_ItemAttribute;

/* Element type codes of attribute arrays, with the layout of their values.
   The numbers are fixed. One element per field, in the order the fields are
   encoded. "DER" is the field's whole encoding; "INTEGER contents" the
   content octets of an INTEGER as encoded (two's complement, a leading 00
   kept); "bytes" the bytes of a BIT STRING (unused bits of a last partial
   byte are zero).
   A certificate: */
#define ZEPKM_ATTR_CERT_VERSION 1          /* INTEGER contents; 00 for a v1 certificate */
#define ZEPKM_ATTR_CERT_SERIAL 2           /* INTEGER contents of serialNumber */
#define ZEPKM_ATTR_CERT_SIGNATURE 3        /* DER AlgorithmIdentifier of the TBSCertificate */
#define ZEPKM_ATTR_CERT_ISSUER 4           /* DER Name */
#define ZEPKM_ATTR_CERT_NOT_BEFORE 5       /* DER Time (UTCTime or GeneralizedTime) */
#define ZEPKM_ATTR_CERT_NOT_AFTER 6        /* DER Time */
#define ZEPKM_ATTR_CERT_SUBJECT 7          /* DER Name */
/* ... then the public-key elements below (20 on), then: */
#define ZEPKM_ATTR_CERT_ISSUER_UNIQUE_ID 8  /* bytes, when present */
#define ZEPKM_ATTR_CERT_SUBJECT_UNIQUE_ID 9 /* bytes, when present */
#define ZEPKM_ATTR_CERT_EXTENSION 10       /* DER Extension; one element per extension */
#define ZEPKM_ATTR_SIGNATURE_ALGORITHM 11  /* DER of the outer signatureAlgorithm (also lists) */
#define ZEPKM_ATTR_SIGNATURE_VALUE 12      /* bytes of the signature (also lists) */
/* A public key (SubjectPublicKeyInfo), alone or in a certificate: */
#define ZEPKM_ATTR_SPKI 20                 /* DER SubjectPublicKeyInfo */
#define ZEPKM_ATTR_KEY_ALGORITHM 21        /* DER of its AlgorithmIdentifier */
/* then by algorithm: RSA (rsaEncryption, RSASSA-PSS) */
#define ZEPKM_ATTR_RSA_MODULUS 22          /* INTEGER contents */
#define ZEPKM_ATTR_RSA_EXPONENT 23         /* INTEGER contents */
/* EC (ecPublicKey) */
#define ZEPKM_ATTR_EC_CURVE 24             /* DER of the parameters (namedCurve OID), when present */
#define ZEPKM_ATTR_EC_POINT 25             /* the encoded point */
/* DSA: P, Q, G when the parameters are present, then Y */
#define ZEPKM_ATTR_DSA_P 26                /* INTEGER contents, as the next three */
#define ZEPKM_ATTR_DSA_Q 27
#define ZEPKM_ATTR_DSA_G 28
#define ZEPKM_ATTR_DSA_Y 29
/* Diffie-Hellman (dhpublicnumber, dhKeyAgreement): P, G, Y */
#define ZEPKM_ATTR_DH_P 30                 /* INTEGER contents, as the next two */
#define ZEPKM_ATTR_DH_G 31
#define ZEPKM_ATTR_DH_Y 32
#define ZEPKM_ATTR_MLDSA_PUBLIC_KEY 33     /* ML-DSA-44/65/87: the raw public key */
#define ZEPKM_ATTR_MLKEM_PUBLIC_KEY 34     /* ML-KEM-512/768/1024: the raw public key */
#define ZEPKM_ATTR_PUBLIC_KEY 35           /* any other algorithm: the subjectPublicKey bytes */
/* A revocation list: */
#define ZEPKM_ATTR_CRL_VERSION 40          /* INTEGER contents; 00 for a v1 list */
#define ZEPKM_ATTR_CRL_SIGNATURE 41        /* DER AlgorithmIdentifier of the TBSCertList */
#define ZEPKM_ATTR_CRL_ISSUER 42           /* DER Name */
#define ZEPKM_ATTR_CRL_THIS_UPDATE 43      /* DER Time */
#define ZEPKM_ATTR_CRL_NEXT_UPDATE 44      /* DER Time, when present */
/* per entry, in order: */
#define ZEPKM_ATTR_CRL_ENTRY_SERIAL 45     /* INTEGER contents of userCertificate */
#define ZEPKM_ATTR_CRL_ENTRY_DATE 46       /* DER Time of revocationDate */
#define ZEPKM_ATTR_CRL_ENTRY_EXTENSION 47  /* DER Extension of the entry; one each */
/* then: */
#define ZEPKM_ATTR_CRL_EXTENSION 48        /* DER Extension of the list; one each */
/* ... and ZEPKM_ATTR_SIGNATURE_ALGORITHM, ZEPKM_ATTR_SIGNATURE_VALUE.
   The library's own: */
#define ZEPKM_ATTR_RSA_PUBLIC_KEY 1000     /* a PKCS #1 RSAPublicKey given: the input */
#define ZEPKM_ATTR_PRIVATE_KEY 1002        /* contents of the privateKey OCTET STRING */
#define ZEPKM_ATTR_PRIVATE_KEY_INFO 1003   /* DER PKCS #8 PrivateKeyInfo */

/* Extensions asked for in a new certificate, request or revocation list:
   seven option texts (null or empty: absent) and optionally the DER of a
   SEQUENCE OF Extension, used when der and derLen are both set; its
   extensions come first. Lists are split at commas and blanks. The options
   add, in this order: basicConstraints (critical), keyUsage, extKeyUsage,
   certificatePolicies, and one subjectAltName of the e-mail, IP and DNS
   entries (docs/extension-options.md). An option that does not read gives
   ZEPKM_ERR_PARAMETER, a DER list that does not decode ZEPKM_ERR_ASN. The
   record and what it points to stay the caller's; the library only reads
   them. */
typedef struct ZEPKM_ExtensionRequest {
    const char* ca;              /* basic constraints: "true" or "false" */
    const char* san_emailaddr;   /* subject alternative name: e-mail addresses */
    const char* san_ipaddr;      /* subject alternative name: IP addresses */
    const char* san_dnsaddr;     /* subject alternative name: DNS names */
    const char* ku;              /* key-usage names */
    const char* eku;             /* extended-key-usage names or identifiers */
    const char* policy;          /* certificate-policy identifiers */
    void* reserved;              /* not read */
    const unsigned char* der;
    uint32_t derLen;
} ZEPKM_ExtensionRequest;
typedef ZEPKM_ExtensionRequest ZEPKM_CertExtReqItem;

ZEPKM_API void ZEPKM_InitDNItem(ZEPKM_DNItem** item);
ZEPKM_API void ZEPKM_InitCertItem(ZEPKM_CertItem** item);
ZEPKM_API void ZEPKM_InitPrivKeyInfoItem(ZEPKM_PrivKeyInfoItem** item);
ZEPKM_API void ZEPKM_InitKeyItem(ZEPKM_KeyItem** item);
ZEPKM_API void ZEPKM_InitEPKIItem(ZEPKM_EPKIItem** item);
ZEPKM_API void ZEPKM_InitReqKeyItem(ZEPKM_ReqKeyItem** item);

ZEPKM_API void ZEPKM_FreeDNItem(ZEPKM_DNItem* item);
ZEPKM_API void ZEPKM_FreeCertItem(ZEPKM_CertItem* item);
ZEPKM_API void ZEPKM_FreeCertReqInfoItem(ZEPKM_CertReqInfoItem* item);
ZEPKM_API void ZEPKM_FreeCertReqItem(ZEPKM_CertReqItem* item);
ZEPKM_API void ZEPKM_FreeEPKIItem(ZEPKM_EPKIItem* item);
ZEPKM_API void ZEPKM_FreePrivKeyInfoItem(ZEPKM_PrivKeyInfoItem* item);
ZEPKM_API void ZEPKM_FreeKeyItem(ZEPKM_KeyItem* item);
ZEPKM_API void ZEPKM_FreeReqKeyItem(ZEPKM_ReqKeyItem* item);

ZEPKM_API void ZEPKM_FreeCertItemList(ZEPKM_CertItemList* list);
ZEPKM_API void ZEPKM_FreeKeyItemList(ZEPKM_KeyItemList* list);
ZEPKM_API void ZEPKM_FreeReqKeyItemList(ZEPKM_ReqKeyItemList* list);
ZEPKM_API void ZEPKM_FreeLabelList(ZEPKM_LabelList* list);

/* ------------------------------------------------------------------ */
/* Key-database lifecycle, passwords and stash                        */
/* ------------------------------------------------------------------ */

/* A key-database file is a key database (".kdb", format 6) with its request
 * (".rdb") and revocation-list (".crl") companions and, once stashed, its
 * password stash (".sth"), or a PKCS #12 file (".p12", ".pfx"). A password
 * of more than 128 bytes that fails is tried once more with its first 128
 * bytes wherever a key-database password is taken (open, expiry, change).
 * Handles are used only when 0 is returned; on a failure *keyDbHandle is 0. */

/* Creates a key database with the first set of default trusted CA
 * certificates (those valid today) and opens it read-write. expireTime above
 * 0 is the password's expiry. The database appears with its expiry and its
 * CAs or not at all. A file (or companion) of that name is never
 * overwritten: 9. A failure leaves no file and no handle behind. The FIPS
 * form records the database as created in FIPS mode. */
ZEPKM_API int ZEPKM_CreateNewKeyDb(const char* keyDbFileName, const char* password, time_t expireTime,
                                   ZEPKM_DB_HANDLE* keyDbHandle);
ZEPKM_API int ZEPKM_CreateNewKeyDbFIPS(const char* keyDbFileName, const char* password, time_t expireTime,
                                       ZEPKM_DB_HANDLE* keyDbHandle);
/* The same with the store type, the default-CA flag and the FIPS flag:
 * a PKCS #12 file for a ".p12" or ".pfx" name or type 5 or 9 (an empty
 * password: 66); otherwise a key database for type 0, -1, 1, 7 or 8 (any
 * other: 121). Types 7, 8 and 9 ask for the strong format (a PKCS #12 file
 * is otherwise written in the older one). */
ZEPKM_API int ZEPKM_CreateNewKeyDbEx(const char* keyDbFileName, const char* password, time_t expireTime,
                                     int dbType, int insertDefaultCAs, int fipsMode, ZEPKM_DB_HANDLE* keyDbHandle);
/* Creates an empty key store held in memory (with the default CAs when
 * insertDefaultCAs is non-zero); it lives as long as its handle. An empty
 * password: 66. */
ZEPKM_API int ZEPKM_CreateNewKeyDbDataType(const char* password, int insertDefaultCAs, int dbType,
                                           ZEPKM_DB_HANDLE* keyDbHandle);
ZEPKM_API int ZEPKM_CreateNewKeyDbData(const char* password, int insertDefaultCAs, ZEPKM_DB_HANDLE* keyDbHandle);

/* Opens a key-store file: mode "rw" (or NULL) read-write, "ro" read-only,
 * anything else 65. 101 no such file, 16 a wrong password, 70 the
 * password has expired, 155 the database stayed busy. */
ZEPKM_API int ZEPKM_OpenKeyDbMode2(const char* keyDbFileName, const char* password, const char* mode,
                                   ZEPKM_DB_HANDLE* keyDbHandle);
ZEPKM_API int ZEPKM_OpenKeyDb2(const char* keyDbFileName, const char* password, ZEPKM_DB_HANDLE* keyDbHandle);
/* Opens the key database of a request-database name (its ".kdb" name). */
ZEPKM_API int ZEPKM_OpenReqKeyDb2(const char* reqDbFileName, const char* password, ZEPKM_DB_HANDLE* keyDbHandle);
/* Opens a key store from its bytes (copied; the handle keeps the copy). */
ZEPKM_API int ZEPKM_OpenKeyDbData2(const unsigned char* keyDbData, uint64_t keyDbDataLength, const char* password,
                                   const char* mode, ZEPKM_DB_HANDLE* keyDbHandle);
/* Closes a handle: 0; 100 for 0, a handle already closed or one never
   handed out. */
ZEPKM_API int ZEPKM_CloseKeyDb(ZEPKM_DB_HANDLE keyDbHandle);
/* The kind of store behind a handle: 1 or 8 key database (8: format 6),
 * 9 or 5 PKCS #12 file (5: the older format), 5 any other store; -1 for no
 * open store. */
ZEPKM_API int ZEPKM_GetKeystoreType(ZEPKM_DB_HANDLE keyDbHandle);

/* Removes a key-database file with its ".rdb", ".crl" and ".sth"
 * companions, under the database's lock: a change of another process in
 * flight is waited for and cannot bring it back. Missing files are not
 * errors. 66 an empty name, 65 a name that cannot be made a full path, 155
 * the database stayed busy (nothing removed), 10 a file that exists (or may:
 * a folder that cannot be searched) and could not be removed (the others are
 * still removed). */
ZEPKM_API int ZEPKM_RemoveKeyDb(const char* keyDbFileName);
/* 1 when the file's status can be read (a folder too), else 0. */
ZEPKM_API unsigned char ZEPKM_IsFilePresent(const char* fileName);

/* Legacy keyrings (docs/keyring-format.md): one file of labelled records,
 * its private keys under pbeWithMD2AndDES-CBC (single DES) and its password
 * checked by one MD5 per guess. Use it only to move keys to or from systems
 * that need it; nothing else in the library writes it.
 *
 * ZEPKM_Kdb2Kyr writes the key database (with its ".rdb" requests and ".crl"
 * revocation lists; opened read-only, never changed) as a keyring under the
 * keyring password (its first 128 bytes when longer): the requests, the
 * default key, the other keys and certificates, then the revocation lists.
 * A database password that fails and is longer than 128 bytes is tried
 * again with its first 128. The password expiry carries over: none stays
 * none, a future one stays, a past one becomes now plus 60 days. A keyring
 * that exists is replaced only once the new one is whole (mode 0600). Codes:
 * 66 a NULL password or keyring name; 101 no such database; 16 a wrong
 * database password; 6 the database stayed busy; a record that cannot be
 * read or a key that cannot be converted ends it with its code and nothing
 * written. With FIPS on, keys cannot be written under the legacy scheme (the
 * policy's code); a database of certificates alone converts.
 *
 * ZEPKM_Kyr2Kdb creates a new key database (refused with 9 when the name is
 * taken; 65 for a ".p12" or ".pfx" name) from a keyring: every record, each
 * key re-encrypted under the database's current scheme and password, the
 * keyring's first key record made the default, the trusted flags, requests
 * (signed anew by their keys) and revocation lists, and the expiry as above.
 * The database is closed again; a failure removes the files it made. A
 * keyring password of more than 8 bytes is tried whole (up to 128 bytes),
 * then as its first 8, then (over 32 bytes) as its first 32. Codes: 66 a
 * NULL argument; 19 the keyring does not open (wrong password or no file);
 * 127 or 74 a damaged keyring; with FIPS on, keyrings with keys do not
 * convert (the policy's code), certificates alone do. */
ZEPKM_API int ZEPKM_Kdb2Kyr(const char* keyDbFileName, const char* keyDbPassword, const char* keyringFileName,
                            const char* keyringPassword);
ZEPKM_API int ZEPKM_Kyr2Kdb(const char* keyringFileName, const char* keyringPassword, const char* keyDbFileName,
                            const char* keyDbPassword);

/* The companion file names of a key-database file name (its extension
 * replaced, or added when it has none), written with a 0 byte into buffer,
 * which must hold strlen(keyDbFileName) + 5 bytes and is never written past.
 * 66 a NULL name or buffer; 65 a name that does not fit (buffer untouched). */
ZEPKM_API int ZEPKM_GetKeyDbPwdStashFileName(const char* keyDbFileName, char* buffer);
ZEPKM_API int ZEPKM_GetCrlDbFileName(const char* keyDbFileName, char* buffer);
ZEPKM_API int ZEPKM_GetReqDbFileName(const char* keyDbFileName, char* buffer);

/* Names a key store for ZEPKM_OpenKeyDbX2, ZEPKM_IsPasswordRequired and
 * ZEPKM_ChangeKeyDbPwdX2; the library neither keeps nor changes it. type 2
 * is a PKCS #11 cryptographic token (cryptoModuleName, cryptoTokenLabel), 3
 * a legacy keyring file, any other value a key-store file (keyDbFileName).
 * Only ZEPKM_IsPasswordRequired reads type 3 as a legacy keyring (see
 * ZEPKM_Kdb2Kyr); elsewhere type 3 names a key-store file like any other.
 * The last three fields come in an
 * open form and a change form (a token's password change does not read
 * expireTime).
 *
 * Cryptographic tokens (type 2). cryptoModuleName is the PKCS #11 module
 * (a path, or a name the loader finds), loaded for each call and held while
 * a token of it is open; cryptoTokenLabel is matched exactly against the
 * tokens' labels without their blank padding (the labels
 * ZEPKM_GetCryptoTokenLabelList lists), the first slot in the module's order
 * winning. A token's password is its user PIN, tried once: a refused PIN
 * gives 16 (ZEPKM_ERR_DATABASE_INVALID_PASSWORD) and costs one login attempt
 * on the token, nothing else. A token this process is logged in to already
 * (through an open handle) opens only with the same PIN (16 otherwise,
 * without asking the token). A null or empty PIN gives 16 on a token that
 * needs a login, unless it has a protected authentication path, which then
 * asks for it. Codes: 137 no token with the label; 140 a module that cannot
 * be loaded or started (no such file, not a module, no usable function
 * list); 142 any other failed call of the module (a locked PIN, a removed
 * token); 139 ZEPKM_ChangeKeyDbPwdX2 on a token that needs no login.
 *
 * An open token's handle is a key store like any other (keystore type 5).
 * Its items are token objects (docs/token-objects.md): certificates,
 * private keys with their public keys, and CKO_DATA objects of this library
 * for requests, revocation lists and the trusted and default flags. Keys
 * made through the handle (new requests and self-signed certificates) are
 * made on the token, private, sensitive and never extractable; keys given
 * to it are written the same way. Such keys never leave the token:
 * signatures and RSA decryption run on it, a key item's encrypted private
 * key is not available (149, ZEPKM_ERR_CRYPTOGRAPHIC_OBJECT_FUNCTION_FAILED),
 * and ML-DSA and ML-KEM keys cannot be made there (39,
 * ZEPKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM). A failed object call of an
 * operation on the handle gives 149, a failed token call 142; the handle
 * stays usable and can be closed. */
typedef struct ZEPKM_KeyDbDescriptor {
    int32_t type;
    const char* keyDbFileName;
    const char* cryptoModuleName;
    const char* cryptoTokenLabel;
    unsigned char reservedBytes[240];
    union {
        struct {                         /* ZEPKM_OpenKeyDbX2 */
            const char* password;
            const char* openMode;        /* as for ZEPKM_OpenKeyDbMode2 */
            unsigned char ignoreOpenMode; /* non-zero: read-write, openMode unread */
            unsigned char ignoreOpenModeReserved[7];
        };
        struct {                         /* ZEPKM_ChangeKeyDbPwdX2 */
            const char* oldPassword;
            const char* newPassword;
            time_t expireTime;
        };
    };
} ZEPKM_KeyDbDescriptor;

/* Opens the store the descriptor names: 0 with the new handle; *keyDbHandle
 * is 0 after a failure of a token (type 2), when nothing stays registered.
 * 66 a NULL descriptor, module name, label or handle pointer. */
ZEPKM_API int ZEPKM_OpenKeyDbX2(const ZEPKM_KeyDbDescriptor* descriptor, ZEPKM_DB_HANDLE* keyDbHandle);
/* *answer 1 when the key-store file opens only with a password, or the
 * token needs a login, else 0; 66 a NULL argument, 101 no such file, 137 no
 * such token. A legacy keyring (type 3) answers 0 when it reads whole with
 * the empty password and 1 otherwise, a damaged keyring included. */
ZEPKM_API int ZEPKM_IsPasswordRequired(const ZEPKM_KeyDbDescriptor* descriptor, unsigned char* answer);
/* The labels of the tokens in the module's slots, in slot order, one per
 * token and duplicates kept (a blank label reads ""; one that cannot be
 * read "! Token Error !"). 151 (ZEPKM_ERR_NO_TOKEN_PRESENT) when the module
 * has no slot or no slot holds a token, with *labelList null; 66 a NULL
 * argument; 140 a module that cannot be loaded. The list is the caller's,
 * released with ZEPKM_FreeLabelList. */
ZEPKM_API int ZEPKM_GetCryptoTokenLabelList(const char* cryptoModuleName, ZEPKM_LabelList** labelList);

/* Writes the password stash of a key database (its ".sth" companion, mode
 * 0600, replaced atomically: a failed write leaves the previous stash
 * whole). The stash lets the database be opened without asking for its
 * password, and anyone who can read the file can recover the password: keep
 * it where only the database's owner reads (docs/stash-format.md).
 * alternativeForm non-zero writes the alternative form unless the existing
 * stash is in the standard one. 66 a NULL argument, 101 no key database of
 * that name, 91 not written (also for a password over 65,535 bytes, which is
 * never stashed in part). */
ZEPKM_API int ZEPKM_StashKeyDbPwdEx(const char* keyDbFileName, const char* password, int alternativeForm);
ZEPKM_API int ZEPKM_StashKeyDbPwd(const char* keyDbFileName, const char* password);
/* Changes the password of a key-store file (an expired one too) and, for a
 * key database, sets its new expiry (0: none) in the same commit. An
 * existing stash is rewritten under the new password in the form it had; a
 * stash that could not hold the new password gives 91 before anything
 * changes, and a stash write that fails all the same gives 91 although the
 * password has changed. 66 a NULL password, 69 an empty new password. */
ZEPKM_API int ZEPKM_ChangeKeyDbPwd2(const char* keyDbFileName, const char* oldPassword, const char* newPassword,
                                    time_t expireTime);
/* The password change of the store the descriptor names; for a token
 * (type 2) its user PIN, from oldPassword to newPassword (66 for a NULL
 * one, 139 for a token that needs no login). Open handles of the token stay
 * open and later opens need the new PIN. */
ZEPKM_API int ZEPKM_ChangeKeyDbPwdX2(const ZEPKM_KeyDbDescriptor* descriptor);
/* The password expiry of a key database (0: none, and for other stores),
 * read also when it has passed. 66 a NULL expireTime. */
ZEPKM_API int ZEPKM_GetKeyDbPwdExpireTime(const char* keyDbFileName, const char* password, time_t* expireTime);

/* Attaches the open key database secondaryKeyDbHandle to the open key
 * database primaryKeyDbHandle: operations on the primary's handle then also
 * find the secondary's items (in a copy of its store taken now), while new
 * items still go to the primary. 100 for a handle that is 0, unknown or the
 * same on both sides; 135 when the secondary is attached to another primary
 * or would close a circle of attachments. Attaching another secondary
 * replaces the link (the earlier secondary's items stay visible). */
ZEPKM_API int ZEPKM_SetSecondaryKeyDb(ZEPKM_DB_HANDLE primaryKeyDbHandle, ZEPKM_DB_HANDLE secondaryKeyDbHandle);
/* Detaches the last attached secondary: 0, 100 for an unknown handle, 136
 * when none is attached. */
ZEPKM_API int ZEPKM_UnsetSecondaryKeyDb(ZEPKM_DB_HANDLE primaryKeyDbHandle);

/* ------------------------------------------------------------------ */
/* Items, certificates, requests, import and export                   */
/* ------------------------------------------------------------------ */

/* Private keys to and from their encrypted form (PKCS #8).
   ZEPKM_GetEPKIItemFromPrivateKey encrypts the DER PrivateKeyInfo (data,
   length) under password with PBES2 (PBKDF2 over HMAC-SHA-256, AES-256-CBC);
   ZEPKM_GetEPKIItemFromPrivateKeyDeprecated with the older PKCS #12
   pbeWithSHAAnd3-KeyTripleDES-CBC (in FIPS mode with PBES2 too). Both: 66 for a NULL argument or a length
   of 0 (*epkiItem then untouched); otherwise *epkiItem is NULL unless 0 is
   returned. Release the record with ZEPKM_FreeEPKIItem. */
ZEPKM_API int ZEPKM_GetEPKIItemFromPrivateKey(const unsigned char* data, uint32_t length, const char* password,
                                              ZEPKM_EPKIItem** epkiItem);
ZEPKM_API int ZEPKM_GetEPKIItemFromPrivateKeyDeprecated(const unsigned char* data, uint32_t length,
                                                        const char* password, ZEPKM_EPKIItem** epkiItem);
/* Decrypts the record's derEpki under password (any scheme either function
   above writes, and PBES2 with the usual PRFs and AES-CBC ciphers): 66 for a
   NULL argument; a wrong password gives a non-zero code and NULL. Release
   the record with ZEPKM_FreePrivKeyInfoItem, which wipes it. */
ZEPKM_API int ZEPKM_GetPrivKeyInfoItemFromEPKIItem(const ZEPKM_EPKIItem* epkiItem, const char* password,
                                                   ZEPKM_PrivKeyInfoItem** privKeyInfoItem);

/* Certificates given as DER (derCert, derCertLen: exactly one certificate;
   bytes after it, a truncated one or another structure give 2, as does an
   EC key whose parameters are not a named curve). */
/* A new certificate item (ZEPKM_FreeCertItem); *certItem is written only on
   success. 66 for NULL bytes or out. */
ZEPKM_API int ZEPKM_ExtractCertItem(const unsigned char* derCert, uint32_t derCertLen, ZEPKM_CertItem** certItem);
/* *isSelfSigned 1 when the certificate's issuer is its subject and its own
   key verifies its signature, else 0. 66 for NULL bytes or out or a length
   of 0 (*isSelfSigned untouched); 77 before ZEPKM_Init (*isSelfSigned 0). */
ZEPKM_API int ZEPKM_IsSelfSignedCert(const unsigned char* derCert, uint32_t derCertLen, unsigned char* isSelfSigned);
/* The exact bytes of the certificate's tbsCertificate, as given, in a new
   block for ZEPKM_Free. 66 for a NULL argument; on any failure *unsignedCert
   is NULL and *unsignedCertLen 0. */
ZEPKM_API int ZEPKM_GetUnsignedCertFromCert(const unsigned char* derCert, uint32_t derCertLen,
                                            unsigned char** unsignedCert, uint32_t* unsignedCertLen);

/* The items of an open key store. Every function below checks in one
 * order: a handle of 0 gives 100, then a NULL pointer 66, then a handle
 * that is not open 100. A label is UTF-8 text (other bytes give 2); 117
 * means nothing of the kinds asked for is stored under it. Records and lists
 * handed out are the caller's (ZEPKM_FreeKeyItem, ZEPKM_FreeKeyItemList,
 * ZEPKM_FreeLabelList); on any failure the outputs are NULL (0 for sizes and
 * flags). With a secondary key database attached, the primary's items come
 * before the secondary's within each kind, and a change goes to the
 * database that holds the item. Each change is one write of the store.
 * Calls on one handle may run at once from several threads for key
 * databases and PKCS #12 files. */

/* Every label: the certificates (without key) first, then the keys with
 * their certificates, the keys alone and the revocation lists, each kind in
 * the store's order; not sorted, not made unique. No items: 0 and NULL. */
ZEPKM_API int ZEPKM_GetKeyDbLabelList(ZEPKM_DB_HANDLE keyDbHandle, ZEPKM_LabelList** labelList);
/* The labels of the pending certificate requests. */
ZEPKM_API int ZEPKM_GetReqKeyDbLabelList(ZEPKM_DB_HANDLE keyDbHandle, ZEPKM_LabelList** labelList);

/* The key with its certificate, the certificate, the key alone or the
 * revocation list under the label (in that order of kinds; a request gives
 * 117). A key alone whose store keeps no encrypted form of it comes
 * encrypted under the empty password. */
ZEPKM_API int ZEPKM_GetKeyItemByLabel(ZEPKM_DB_HANDLE keyDbHandle, const char* label, ZEPKM_KeyItem** keyItem);
/* The key with its certificate (else the certificate) under the label,
 * followed by the stored certificates of its validation chain in chain
 * order, the trust anchor first (one the database does not hold is left
 * out). 126 when the certificate is not self-issued and no chain is found;
 * a failed validation's code. */
ZEPKM_API int ZEPKM_GetKeyItemListByLabel(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                          ZEPKM_KeyItemList** keyItemList);
/* The default key: the first key with its certificate flagged default, or
 * 0 and NULL when there is none. */
ZEPKM_API int ZEPKM_GetDefaultKeyItem(ZEPKM_DB_HANDLE keyDbHandle, ZEPKM_KeyItem** keyItem);
/* The keys with their certificates whose certificate carries the DER
 * SubjectPublicKeyInfo given, else (when there are none) the certificates
 * alone that carry it; 0 and NULL when nothing does. */
ZEPKM_API int ZEPKM_GetKeyItemsByPublicKey(ZEPKM_DB_HANDLE keyDbHandle, uint32_t publicKeyInfoLen,
                                           const unsigned char* publicKeyInfo, ZEPKM_KeyItemList** keyItemList);
/* *present 1 only for a key with its certificate; 0 for a certificate, a
 * request, a key alone or a revocation list under the label. */
ZEPKM_API int ZEPKM_IsPrivateKeyPresent(ZEPKM_DB_HANDLE keyDbHandle, const char* label, unsigned char* present);
/* *trusted the trusted flag of the item under the label, of any kind. */
ZEPKM_API int ZEPKM_IsTrusted(ZEPKM_DB_HANDLE keyDbHandle, const char* label, unsigned char* trusted);
/* The size in bits of the public key of the certificate, key with
 * certificate or request under the label (see the key sizes above). */
ZEPKM_API int ZEPKM_GetKeySize(ZEPKM_DB_HANDLE keyDbHandle, const char* label, uint32_t* keySize);

/* Makes the item under the label the default key and every other key with
 * its certificate not, in one write (one per database with a secondary
 * attached): a failure leaves the old default, never none or two. A certificate without key under the label is flagged default
 * and leaves no key default. A NULL label clears every default. 117 for a
 * label of no certificate (with or without key); 5 when the store refused. */
ZEPKM_API int ZEPKM_SetDefaultKeyByLabel(ZEPKM_DB_HANDLE keyDbHandle, const char* label);
/* Renames the key with its certificate, the certificate or the request
 * under label; its content, key, trust and default stay. 66 for a NULL or
 * empty new label; 23 when the new label is taken (the item's own too); 117
 * for a revocation list or a key alone. */
ZEPKM_API int ZEPKM_SetKeyLabel(ZEPKM_DB_HANDLE keyDbHandle, const char* label, const char* newLabel);
/* status exactly 1 trusts the certificate (with or without key) under the
 * label, any other value distrusts it; nothing is written when it has the
 * flag already. Validation through the handle then sees the change. */
ZEPKM_API int ZEPKM_SetTrustStatus(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int32_t status);
/* Writes the certificate of the key or certificate under the label to
 * certFileName, as DER for format 0 and Base64 armor ("CERTIFICATE") for any
 * other. 117 (no file made), 88 (cannot open the file), 91, 95. */
ZEPKM_API int ZEPKM_ExportCert(ZEPKM_DB_HANDLE keyDbHandle, const char* label, const char* certFileName,
                               int32_t format);
/* Deletes the key with its certificate under the label, else the
 * certificate. Requests, keys alone and revocation lists are never deleted
 * by it (117). */
ZEPKM_API int ZEPKM_DeleteKey(ZEPKM_DB_HANDLE keyDbHandle, const char* label);
/* Deletes the pending request with its key under the label. */
ZEPKM_API int ZEPKM_DeleteRequestKeyPair(ZEPKM_DB_HANDLE keyDbHandle, const char* label);

/* Keys, requests and CA certificates into the database; certificates
 * received for requests and renewals. Certificates, requests and keys are
 * DER (BER or trailing bytes give 2); encrypted keys are PKCS #8
 * EncryptedPrivateKeyInfo under the database's password, stored as given.
 * Every change of certificates or trust is seen by the next validation. */

/* Stores the certificate under the label: alone (derEpkiLen 0; derEpki and
 * isDefault are not read) as a certificate trusted as isTrusted asks, or
 * with its encrypted private key. The certificate must validate against the
 * database first (nothing is stored otherwise; the validation's code). A
 * self-signed certificate with its key is the caller's own: it is stored
 * untrusted, and gives 147 unless the key belongs to it. The stored key is
 * read back and checked: 62 when it does not belong to the certificate (the
 * item is taken out again), or the code of a key the database cannot read.
 * isDefault makes the new key the only default once it passed the check.
 * 66 NULL or empty label, NULL or empty certificate, NULL key with a length;
 * 5 refused by the database; 13 an unexplained failure after validation. */
ZEPKM_API int ZEPKM_InsertKey(ZEPKM_DB_HANDLE keyDbHandle, const char* label, uint32_t derCertLen,
                              const unsigned char* derCert, uint32_t derEpkiLen, const unsigned char* derEpki,
                              unsigned char isTrusted, unsigned char isDefault);
/* ZEPKM_InsertKey with the record's label, the certificate of the first
 * node of certList, epki when hasPrivateKey is set, and the low-order bytes
 * of isTrusted and isDefault. 66 NULL record, or hasPrivateKey set without
 * epki; 112 no certificate (hasCertificate 0 or an empty certList). */
ZEPKM_API int ZEPKM_InsertKeyItem(ZEPKM_DB_HANDLE keyDbHandle, ZEPKM_KeyItem* keyItem);
/* Stores the PKCS #10 request with its encrypted private key under the
 * label; the key is read back and checked against the request's public key
 * (62 and the item taken out again when it does not belong to it). */
ZEPKM_API int ZEPKM_InsertReqKey(ZEPKM_DB_HANDLE keyDbHandle, const char* label, uint32_t derCertReqLen,
                                 const unsigned char* derCertReq, uint32_t derEpkiLen, const unsigned char* derEpki);
/* ZEPKM_InsertReqKey with the record's label, request and key. 66 NULL
 * record, NULL epki or NULL certReq. */
ZEPKM_API int ZEPKM_InsertReqKeyItem(ZEPKM_DB_HANDLE keyDbHandle, ZEPKM_ReqKeyItem* reqKeyItem);
/* The first stored request whose public key is the certificate's becomes a
 * key with this certificate under the request's label (untrusted: a key's
 * own certificate is no trust anchor). A stored certificate without key
 * equal to it gives way. The certificate need not validate yet (its issuers
 * may come later). isDefault makes it the only default key. 108 when no
 * request matches. */
ZEPKM_API int ZEPKM_ReceiveCert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* derCert, uint32_t derCertLen,
                                unsigned char isDefault);
/* Gives the certificate to every stored key whose certificate has its
 * public key; label, flags and key stay. 117 when no key has it (nothing
 * changes); 5 or a code when one replacement was refused (the others are
 * still made). */
ZEPKM_API int ZEPKM_RenewCert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* derCert, uint32_t derCertLen);
/* *isRenewal 1 when a stored key with the certificate's public key holds
 * another certificate whose notBefore and notAfter the new one's both equal
 * or follow; 0 otherwise (also when the first such key holds this very
 * certificate). Nothing changes. */
ZEPKM_API int ZEPKM_CheckCertAsRenewal(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* derCert,
                                       uint32_t derCertLen, unsigned char* isRenewal);
/* Stores a CA certificate under a new label. A self-signed one is stored
 * trusted (the caller makes it a trust anchor); any other is trusted only
 * when it validates against the database's anchors, and stored untrusted
 * otherwise. 23 label in use; 2 an EC key without a named curve. */
ZEPKM_API int ZEPKM_StoreCACert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* derCert, uint32_t derCertLen,
                                const char* label);
/* Stores the built-in trusted CA set 1 or 2 (certificates already present,
 * or outside their validity today, are skipped). 65 for another set. */
ZEPKM_API int ZEPKM_StoreCATrust(ZEPKM_DB_HANDLE keyDbHandle, int32_t trustSet);
/* The certificates of PKCS #7 signed data as one issuer chain, ordered by
 * names alone, the top-most issuer first; nothing is verified. 146 content
 * other than signed data, or a certificate that fits neither end of the
 * chain; 2 no certificate or not PKCS #7. *certList is NULL unless 0 is
 * returned (ZEPKM_FreeCertItemList). */
ZEPKM_API int ZEPKM_ExtractCertListFromPKCS7Data(const unsigned char* data, uint32_t dataLen,
                                                 ZEPKM_CertItemList** certList);

/* ------------------------------------------------------------------ */
/* Certificates and requests                                          */
/* ------------------------------------------------------------------ */

/* Certificates issued with a key of the database, self-signed certificates
 * and certificate requests with a new key pair, and requests made again for
 * a stored key.
 *
 * signatureCode: the signature algorithm (and, where a key pair is made,
 * its kind): 1 to 6 and 31 to 33 RSA with MD5, SHA-1, SHA-256, ...; 7 to 9,
 * 19, 26, 36 to 38 RSASSA-PSS; 50 to 52 RSASSA-PSS with a key restricted to
 * it; 10 to 12 DSA; 20 to 24, 41 to 43 ECDSA (P-256, P-384, P-521); 25
 * Diffie-Hellman and 56 ML-KEM (no signature); 53 to 55 ML-DSA; 0 the
 * signing key's own default. The forms without a code sign with SHA-256 with
 * RSA (code 4), in FIPS mode and outside it; a CA key of another kind needs
 * the ...Sig forms with its code. MD5 (code 1) is still there for callers
 * who ask for it, outside FIPS mode.
 * version: 0 (v1), 1 (v2) or 2 (v3); anything else 45. Only v3 certificates
 * carry extensions: for v1 and v2 no key identifiers are added, and
 * extensions given (by the caller or a request) give 45.
 * days: validity from one day back to days from now (0: 365; past the year
 * 9999 the notAfter is 99991231235959Z).
 * serial text: "0x" and hexadecimal digits, otherwise the characters' bytes;
 * NULL or "" a random serial.
 * Bytes out (a pointer and a length pointer, both NULL for no copy) get a
 * DER copy to release with ZEPKM_Free; on a failure they are NULL and 0.
 * Files: certificates as DER (base64 0) or "CERTIFICATE" armor, requests as
 * "NEW CERTIFICATE REQUEST" armor; each written whole or not at all.
 * v3 certificates get a subjectKeyIdentifier (SHA-1 of the key bits) and an
 * authorityKeyIdentifier (the issuer's subjectKeyIdentifier). */

/* A certificate for the subject and key of a PKCS #10 request, or of a
 * certificate given in its place (then its version replaces the caller's),
 * signed with the key-certificate item under caLabel (NULL: the database's
 * default key, else its first). Nothing is stored. The request's signature
 * must verify unless its key cannot sign (Diffie-Hellman, ML-KEM): 53. The
 * CA certificate must validate against the database. useRequestExtensions
 * non-zero takes the extensions of the request's extensionRequest attribute
 * (or of the certificate) and merges the caller's into them (their
 * authorityKeyIdentifier is dropped). 66 no request, or neither a file nor
 * bytes out; 111 no CA key; 2 undecodable input. A failed file write (88,
 * 91) still fills the bytes out. */
ZEPKM_API int ZEPKM_IssueCertSigExt(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* request, uint32_t requestLen,
                                    const char* caLabel, int version, const char* serial, int validityDays,
                                    int signatureCode, const unsigned char* extensionsDer,
                                    uint32_t extensionsDerLen, unsigned char useRequestExtensions,
                                    const char* fileName, unsigned char base64, unsigned char** certificate,
                                    uint32_t* certificateLen);
ZEPKM_API int ZEPKM_IssueCertSig(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* request, uint32_t requestLen,
                                 const char* caLabel, int version, const char* serial, int validityDays,
                                 int signatureCode, const char* fileName, unsigned char base64,
                                 unsigned char** certificate, uint32_t* certificateLen);
ZEPKM_API int ZEPKM_IssueCert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* request, uint32_t requestLen,
                              const char* caLabel, int version, const char* serial, int validityDays,
                              const char* fileName, unsigned char base64, unsigned char** certificate,
                              uint32_t* certificateLen);
/* Extensions from the record (NULL: none; an option that does not read:
 * 65, nothing issued); no file. */
ZEPKM_API int ZEPKM_IssueCertWithExtensions(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* request,
                                            uint32_t requestLen, const char* caLabel, int version,
                                            const char* serial, int validityDays, int signatureCode,
                                            const ZEPKM_CertExtReqItem* extensions,
                                            unsigned char useRequestExtensions, unsigned char** certificate,
                                            uint32_t* certificateLen);
/* For a subject name and a DER SubjectPublicKeyInfo. serial: the INTEGER's
 * content octets (NULL or 0 octets: random); octets that are not a minimal
 * positive INTEGER give 65. */
ZEPKM_API int ZEPKM_IssueCertWithSubjectInfoSig(ZEPKM_DB_HANDLE keyDbHandle, const ZEPKM_DNItem* subject,
                                                const unsigned char* publicKeyInfo, uint32_t publicKeyInfoLen,
                                                const char* caLabel, int version, const unsigned char* serial,
                                                uint32_t serialLen, int validityDays, int signatureCode,
                                                const char* fileName, unsigned char base64,
                                                unsigned char** certificate, uint32_t* certificateLen);
ZEPKM_API int ZEPKM_IssueCertWithSubjectInfo(ZEPKM_DB_HANDLE keyDbHandle, const ZEPKM_DNItem* subject,
                                             const unsigned char* publicKeyInfo, uint32_t publicKeyInfoLen,
                                             const char* caLabel, int version, const unsigned char* serial,
                                             uint32_t serialLen, int validityDays, const char* fileName,
                                             unsigned char base64, unsigned char** certificate,
                                             uint32_t* certificateLen);

/* A new key pair of the code's kind (keySize 0: its default) and a
 * self-signed certificate of it (issuer and subject the name), stored as a
 * trusted key-certificate item under the new label; makeDefault non-zero
 * makes it the only default key. 66 empty label, NULL name or days 0; 23 the
 * label in use, 45, 2 and 39 (code 56) before any key is made; 41 a refused
 * key size; 1 an unassigned code. A failed call changes nothing: no item, no
 * file of its own, the defaults as they were. On a token the key is made
 * there and never leaves it. */
ZEPKM_API int ZEPKM_CreateSelfSignedCertSigExt(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int makeDefault,
                                               int version, int keySize, const ZEPKM_DNItem* subjectName,
                                               int validityDays, int signatureCode,
                                               const unsigned char* extensionsDer, uint32_t extensionsDerLen,
                                               const char* fileName, unsigned char base64);
ZEPKM_API int ZEPKM_CreateSelfSignedCert(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int makeDefault,
                                         int version, int keySize, const ZEPKM_DNItem* subjectName,
                                         int validityDays, const char* fileName, unsigned char base64);
/* Extensions from the record; never made default, no file. */
ZEPKM_API int ZEPKM_CreateSelfSignedCertWithExtensions(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int version,
                                                       int keySize, const ZEPKM_DNItem* subjectName,
                                                       int validityDays, int signatureCode,
                                                       const ZEPKM_CertExtReqItem* extensions,
                                                       unsigned char** certificate, uint32_t* certificateLen);

/* A new key pair and a PKCS #10 request for it, checked, stored with the key
 * under the new label. attributes: the DER of a SET OF Attribute (NULL: none).
 * Diffie-Hellman and ML-KEM requests carry the one-bit placeholder signature
 * 03 02 07 00. 66, 23 (before any key is made), 41, 1, 53, 88, 79, 5. A
 * failed call stores nothing and leaves no file of its own. */
ZEPKM_API int ZEPKM_CreateNewCertReqSigExt(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int keySize,
                                           const ZEPKM_DNItem* subject, int signatureCode,
                                           const unsigned char* attributes, uint32_t attributesLen,
                                           const char* fileName, unsigned char** request, uint32_t* requestLen);
ZEPKM_API int ZEPKM_CreateNewCertReq(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int keySize,
                                     const ZEPKM_DNItem* subject, const char* fileName, unsigned char** request,
                                     uint32_t* requestLen);
/* An extensionRequest attribute from the record; no file. */
ZEPKM_API int ZEPKM_CreateNewCertReqWithExtensions(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int keySize,
                                                   const ZEPKM_DNItem* subject, int signatureCode,
                                                   const ZEPKM_CertExtReqItem* extensions,
                                                   unsigned char** request, uint32_t* requestLen);

/* The request again for the key under the label: a pending request signed
 * again by its key (content and, where the key can sign by it, its
 * signature algorithm kept; code and attributes are not used); for a
 * certificate with its key a new request for its subject and key, signed
 * under the code with the attributes, and checked (53). The database is only
 * read. 66 no label, or neither a file nor bytes out; 106 neither item
 * under the label; 79; 88. */
ZEPKM_API int ZEPKM_ReCreateCertReqSigExt(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int signatureCode,
                                          const unsigned char* attributes, uint32_t attributesLen,
                                          const char* fileName, unsigned char** request, uint32_t* requestLen);
ZEPKM_API int ZEPKM_ReCreateCertReqSig(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int signatureCode,
                                       const char* fileName, unsigned char** request, uint32_t* requestLen);
ZEPKM_API int ZEPKM_ReCreateCertReq(ZEPKM_DB_HANDLE keyDbHandle, const char* label, const char* fileName,
                                    unsigned char** request, uint32_t* requestLen);
/* An extensionRequest attribute from the record (NULL: none); no file. */
ZEPKM_API int ZEPKM_ReCreateCertReqWithExtensions(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                                  int signatureCode, const ZEPKM_CertExtReqItem* extensions,
                                                  unsigned char** request, uint32_t* requestLen);

/* The pending request under the label as a new request key item
 * (ZEPKM_FreeReqKeyItem): from a key database its stored record with the
 * encrypted key; from other stores the request signed again (without the
 * encrypted key where the store cannot give it, as a token). 66 NULL label
 * or item; 117 no request under the label; *reqKeyItem NULL on a failure. */
ZEPKM_API int ZEPKM_GetReqKeyItemByLabel(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                         ZEPKM_ReqKeyItem** reqKeyItem);

/* ------------------------------------------------------------------ */
/* Certificate validation                                             */
/* ------------------------------------------------------------------ */

/* Validation answers against the trust held in the key database: the
 * certificates of its trusted items (self-signed or not) are the trust
 * anchors; no other certificate ever ends a path, and a self-signed
 * certificate is valid only when it is such a trusted item itself. The
 * database's revocation lists are consulted; without one a certificate
 * counts as not revoked. *valid is 1 only when 0 is returned. Failures:
 * 146 no issuer found, 147 the path ends at an untrusted root, 53 a
 * signature that does not verify (also MD2 or MD5, or a signed part that is
 * not DER), 47 outside its validity, 52 an issuer that is no CA or a path
 * length exceeded, 61 an unknown critical extension, 148 revoked, 42 any
 * other reason (key usage, policies, name constraints). ZEPKM_attribute_get_numeric_value
 * with id 311 tells the status of the last validation. */

/* The certificate stored under label: 100 for handle 0, a NULL label or a
 * NULL valid; 117 no such item; 112 the item holds no certificate (a
 * request); 62 its private key does not belong to it. */
ZEPKM_API int ZEPKM_ValidateCert(ZEPKM_DB_HANDLE keyDbHandle, const char* label, unsigned char* valid);
/* A chain as bytes: entries of a 3-byte big-endian length and one DER
 * certificate, with nothing between them and filling the buffer exactly; the
 * first is the certificate validated, the others help build its path (they
 * are never trust anchors). 66 NULL valid, NULL chain or length 0; 65
 * entries that do not fill the buffer (nothing is read past the length); 54
 * a self-signed first certificate the database does not hold. */
ZEPKM_API int ZEPKM_ValidateCertChain(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* certChain,
                                      uint64_t certChainLength, unsigned char* valid);

/* A certificate-chain validator over the database's trusted certificates:
 * methodFlags bit 1 a PKIX validator, bit 0 an X.509 one (without either
 * the validator never answers valid). It replaces the database's current
 * validator (the handle value stays the same) and is used by the two
 * functions above on that database too. It reads the database now: a later
 * change of certificates or trust drops it (the handle then gives 66 until
 * one is made again). 66 NULL out, 100 bad handle, 77 no algorithm factory. */
ZEPKM_API int ZEPKM_CreateCertChainValidator(ZEPKM_DB_HANDLE keyDbHandle, int methodFlags,
                                             ZEPKM_CERTVAL_HANDLE* certValHandle);
/* Drops the validator and sets *certValHandle to NULL; after the database
 * was closed it does nothing. */
ZEPKM_API void ZEPKM_FreeCertChainValidator(ZEPKM_CERTVAL_HANDLE* certValHandle);
/* Validates the last certificate of the list with the others as helpers.
 * 66 for NULL arguments or a validator handle that finds no validator. */
ZEPKM_API int ZEPKM_ValidateCertChainList(ZEPKM_CERTVAL_HANDLE certValHandle, ZEPKM_CertItemList* certList,
                                          unsigned char* valid);

/* LDAP directories as a source of revocation lists for validators.
 *
 * ZEPKM_CreateLDAPConnInfoEx connects to ldap://host:port (port 0: 389) and
 * binds simply as bindName with password (NULL or "" bind name: anonymous;
 * NULL password: ""). version 20 binds with LDAPv2, any other number with
 * LDAPv3. additionalText (NULL: none) holds blank-separated settings:
 * "timeout=S" (1 to 3600 seconds; default 10), "tls=starttls" (StartTLS
 * required) and "cacert=FILE" (PEM CA certificates the server is checked
 * against, with tls=starttls only; default: TLS_CACERT of libldap's
 * ldap.conf). Results:
 *   0, *status 0      connected; *handle is the new handle
 *   0, *status 1      the server could not be reached or did not answer in
 *                     time; *handle still works (each use connects first)
 *   65                a malformed host, port, bind name or setting
 *   143 / 144         the server knows no such user / invalid credentials
 *                     (a bind name without password is refused as 144
 *                     without anything sent)
 *   145               any other failure (a refused LDAPv2 bind, TLS)
 *   66                NULL host, handle or status
 * On a failure *handle is NULL. A password sent without TLS writes a warning
 * to the trace. Free every handle with ZEPKM_FreeLDAPConnInfo (a handle
 * freed before, or NULL, does nothing).
 *
 * ZEPKM_InsertLDAPConnInfo rebuilds the validator with the directory as its
 * first revocation source (a second insert replaces the first directory).
 * The validator keeps copies of its own: the connection may be freed right
 * after. 66 for a validator handle that finds no validator, or an unknown or
 * NULL connection handle. Validating through the directory then fails with
 * 145 when the directory cannot answer (unreachable, timed out, a referral,
 * a value that is no certificate or revocation list). */
ZEPKM_API int ZEPKM_CreateLDAPConnInfoEx(const char* host, int port, const char* bindName, const char* password,
                                         const char* additionalText, int version,
                                         ZEPKM_LDAPConnInfoHandle* ldapConnInfoHandle, int* connectionStatus);
/* ZEPKM_CreateLDAPConnInfoEx without additional text. */
ZEPKM_API int ZEPKM_CreateLDAPConnInfo(const char* host, int port, const char* bindName, const char* password,
                                       int version, ZEPKM_LDAPConnInfoHandle* ldapConnInfoHandle,
                                       int* connectionStatus);
ZEPKM_API void ZEPKM_FreeLDAPConnInfo(ZEPKM_LDAPConnInfoHandle* ldapConnInfoHandle);
ZEPKM_API int ZEPKM_InsertLDAPConnInfo(ZEPKM_CERTVAL_HANDLE certValHandle,
                                       ZEPKM_LDAPConnInfoHandle ldapConnInfoHandle);

/* Attributes of an open key store.
 * Read (ZEPKM_attribute_get_buffer; the answer points into the library and
 * stays valid until the next call that changes its source; not a C string
 * except 273):
 *   248 the subject (RFC 2253) of the trust anchor the last successful
 *       validation reached; 235 the failure text of the last validation;
 *       both 100 while the database has no validator yet;
 *   272 the bytes of a key store held in memory (empty for a file);
 *   273 the library's version text.
 * ZEPKM_attribute_get_numeric_value: 311 the last validation's status.
 * Set: ZEPKM_attribute_set_buffer 270 the initial policy set, the label of
 * a stored certificate whose certificate policies it takes (length 0: value
 * is a C string; 66 for a NULL value); it lasts until the validator is
 * rebuilt. ZEPKM_attribute_set_enum 4000 a flag of the validator.
 * Another id: 65 (1 for the buffer setter). */
ZEPKM_API int ZEPKM_attribute_get_buffer(ZEPKM_DB_HANDLE keyDbHandle, int attributeId, unsigned char** value,
                                         uint32_t* length);
ZEPKM_API int ZEPKM_attribute_get_numeric_value(ZEPKM_DB_HANDLE keyDbHandle, int attributeId, int32_t* value);
ZEPKM_API int ZEPKM_attribute_set_buffer(ZEPKM_DB_HANDLE keyDbHandle, int attributeId, const char* value,
                                         uint32_t length);
ZEPKM_API int ZEPKM_attribute_set_enum(ZEPKM_DB_HANDLE keyDbHandle, int attributeId, int value);
/* Fixed answers: *value 2 and 0; and 0. */
ZEPKM_API int ZEPKM_attribute_get_enum(ZEPKM_DB_HANDLE keyDbHandle, int attributeId, int32_t* value);
ZEPKM_API int ZEPKM_attribute_set_numeric_value(ZEPKM_DB_HANDLE keyDbHandle, int attributeId, int32_t value);

/* ------------------------------------------------------------------ */
/* Base64, code pages and attributes                                  */
/* ------------------------------------------------------------------ */

/* Code-page conversion of text in place (network to host, host to network):
   the text up to the first NUL keeps its length; the bytes after its NUL
   stay. A NULL buffer or a length of 0 or less does nothing. */
ZEPKM_API void ZEPKM_E2A(unsigned char* buffer, int length);
ZEPKM_API void ZEPKM_A2E(unsigned char* buffer, int length);

/* Base64 (standard alphabet, "=" padding; CR, LF, blanks and tabs are
   skipped when decoding). Results are new blocks for ZEPKM_Free; no data
   gives 0 with *out NULL and *outLen 0. 66 for NULL out or outLen, 95 when
   encoding and 96 when decoding fails. */
ZEPKM_API int ZEPKM_Base64EncodeBufToBuf(const unsigned char* data, uint32_t length, unsigned char** out,
                                         uint32_t* outLen);
ZEPKM_API int ZEPKM_Base64DecodeBufToBuf(const unsigned char* text, uint32_t length, unsigned char** out,
                                         uint32_t* outLen);

/* Armor types of ZEPKM_Base64WriteEncodedBuf: the marker lines
   "-----BEGIN <label>-----" and "-----END <label>-----". Type 6 (and 8 or
   more, and negative types) writes the lines of text alone; 0 is refused. */
#define ZEPKM_ARMOR_PRIVACY_ENHANCED_MESSAGE 1 /* PRIVACY-ENHANCED MESSAGE */
#define ZEPKM_ARMOR_CERTIFICATE 2              /* CERTIFICATE */
#define ZEPKM_ARMOR_NEW_CERTIFICATE_REQUEST 3  /* NEW CERTIFICATE REQUEST */
#define ZEPKM_ARMOR_X509_CERTIFICATE 4         /* X509 CERTIFICATE */
#define ZEPKM_ARMOR_PKCS7_SIGNED_DATA 5        /* PKCS #7 SIGNED DATA */
#define ZEPKM_ARMOR_NONE 6
#define ZEPKM_ARMOR_SECRET_KEY 7               /* SECRET KEY; the file gets mode 0600 */

/* Writes Base64 text in lines of 64 characters between the marker lines of
   the armor type, replacing the file (NULL: standard output). 0, 66 (no
   text), 94 (type 0), 88 (the file cannot be opened), 91 (writing failed). */
ZEPKM_API int ZEPKM_Base64WriteEncodedBuf(const unsigned char* text, uint32_t length, const char* fileName,
                                          int type);
/* The decoded contents of the first armored message of a file, or else the
   originator's certificate of an RFC 1421 MIC-ONLY privacy-enhanced message.
   0, 66, 89 (no such file), 87 (cannot be read), 93 (no complete message),
   96 (not Base64). */
ZEPKM_API int ZEPKM_Base64DecodeFileToBuf(const char* fileName, unsigned char** out, uint32_t* outLen);

/* ------------------------------------------------------------------ */
/* Certificate lists, PKCS #7 data and attribute arrays               */
/* ------------------------------------------------------------------ */

/* Links a new node holding item at the end of *list (NULL: an empty list);
   the list then owns the item (ZEPKM_FreeCertItemList). 66 a NULL argument,
   79 no memory; on failure the list is unchanged and item stays the
   caller's. */
ZEPKM_API int ZEPKM_AppendCertItem(ZEPKM_CertItemList** list, ZEPKM_CertItem* item);
/* The DER of a PKCS #7 (RFC 2315) signedData ContentInfo carrying the
   certificates of the list (each node's derCert) and nothing else: no
   signer, no digest algorithm, the inner content type signedData without
   content (the form openssl and certtool read as a certificate bag). *out
   is a new block for ZEPKM_Free, NULL unless 0 is returned. 66 a NULL
   argument (an empty list too) or a node without an item, 2 a derCert that
   is no DER certificate, 79 no memory. */
ZEPKM_API int ZEPKM_BuildPKCS7Data(const ZEPKM_CertItemList* list, unsigned char** out, uint32_t* outLength);

/* Attribute arrays (ZEPKM_ItemAttribute, codes ZEPKM_ATTR_...) let a caller
 * read certificates, public keys, revocation lists and stored keys without
 * an ASN.1 decoder. The array and its values are new library memory for
 * ZEPKM_FreeItemAttributes. On any result but 0 nothing is handed out:
 * *attributes is NULL and *count 0. None of these trace. */

/* Wipes each value of the first count records over its length, frees it,
   then frees the array; NULL does nothing. Always 0. */
ZEPKM_API int ZEPKM_FreeItemAttributes(ZEPKM_ItemAttribute* attributes, uint32_t count);
/* The attributes of DER from anywhere, tried as a certificate, as a
   SubjectPublicKeyInfo (when its key reads), as a PKCS #1 RSAPublicKey (one
   element ZEPKM_ATTR_RSA_PUBLIC_KEY, the input) and as a revocation list;
   the first that decodes (strict DER) gives the elements. 0 also when none
   does (*count 0); 66 a NULL argument or a length of 0; 79 no memory. */
ZEPKM_API int ZEPKM_ExtractAttributesFromEncoding(const unsigned char* der, uint32_t derLength,
                                                  ZEPKM_ItemAttribute** attributes, uint32_t* count);
/* The certificate elements of the key stored with its certificate under
   label, then ZEPKM_ATTR_PRIVATE_KEY_INFO and ZEPKM_ATTR_PRIVATE_KEY: the
   private key in the clear, so free the array promptly. 66 a NULL argument
   (checked before the handle), 100 the handle is not open, 117 no key with
   a certificate under the label, 1 a certificate whose elements do not all
   read. */
ZEPKM_API int ZEPKM_ExtractKeyItemAttributes(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                             ZEPKM_ItemAttribute** attributes, uint32_t* count);
/* The elements of the certificate stored under label (with or without its
   key; no key elements). 66, 100 and 1 as above; 117 nothing under the
   label, or a secret key's item (ZEPKM_InsertSecretKey); 2 an item without
   a certificate (a request, a revocation list). */
ZEPKM_API int ZEPKM_ExtractCertItemAttributes(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                              ZEPKM_ItemAttribute** attributes, uint32_t* count);

/* ------------------------------------------------------------------ */
/* Extension blobs: secret keys and domain parameters                 */
/* ------------------------------------------------------------------ */

/* A key database keeps three kinds of data beside its keys, each under a
 * label of its own as the value of a private, non-critical extension of a
 * small self-signed certificate made for it (subject CN=<label>, OU=ZEPIT,
 * O=QEV, C=US; a fresh RSA-2048 key; SHA-256 with RSA in FIPS mode, SHA-1
 * with RSA otherwise; valid from a day ago for 3650 days): a secret key,
 * DSA domain parameters and Diffie-Hellman parameters. New DSA and
 * Diffie-Hellman keys are made on the parameters stored under
 * "defaultDsaParams" and "defaultDhParams".
 *
 * ZEPKM_InsertSecretKey stores length bytes of key, or with key NULL a
 * random key of length bytes (at least 16), encrypted for the certificate's
 * own RSA key (RSAES-PKCS1-v1_5, at most 245 bytes) and kept with that key;
 * ZEPKM_InsertDSAParameters and ZEPKM_InsertDHParameters store the DER
 * given (Dss-Parms SEQUENCE { p, q, g }, DHParameter SEQUENCE { p, g } or
 * the X9.42 form), which is not checked. Results: 0; 100 a handle that is 0
 * or not open; 66 a NULL or empty label, a length of 0, NULL bytes other
 * than for a secret key of at least 16 bytes; 23 a label already in use by
 * a certificate, key or request; 32 a secret key too long to encrypt, and
 * any secret key in FIPS mode (whose policy refuses new RSA PKCS #1 v1.5
 * encryption; keys stored before still read). Nothing is stored on a
 * failure. */
ZEPKM_API int ZEPKM_InsertSecretKey(ZEPKM_DB_HANDLE keyDbHandle, const char* label, const unsigned char* key,
                                    uint32_t length);
ZEPKM_API int ZEPKM_InsertDSAParameters(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                        const unsigned char* parameters, uint32_t length);
ZEPKM_API int ZEPKM_InsertDHParameters(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                       const unsigned char* parameters, uint32_t length);
/* The blob stored under label, in a new block for ZEPKM_Free: the secret key
 * itself (decrypted with its certificate's key), or the parameters' DER as
 * stored. 0; 100 handle 0 (before anything else) or not open; 66 a NULL
 * label, data or length; 117 no blob of that kind under the label; 79 no
 * memory. *data and *length are set only on success. */
ZEPKM_API int ZEPKM_ExtractSecretKey(ZEPKM_DB_HANDLE keyDbHandle, const char* label, unsigned char** data,
                                     uint32_t* length);
ZEPKM_API int ZEPKM_ExtractDSAParameters(ZEPKM_DB_HANDLE keyDbHandle, const char* label, unsigned char** data,
                                         uint32_t* length);
ZEPKM_API int ZEPKM_ExtractDHParameters(ZEPKM_DB_HANDLE keyDbHandle, const char* label, unsigned char** data,
                                        uint32_t* length);

/* ------------------------------------------------------------------ */
/* Revocation lists and signed public keys and challenges             */
/* ------------------------------------------------------------------ */

/* Revokes one certificate with the CA key stored with its certificate under
 * caLabel: a new X.509 v2 revocation list (RFC 5280) of the CA's subject,
 * signed with that key under sigAlgCode (the signature codes of the
 * certificate functions; 0 chooses by the key's type). The list holds the
 * entries of the earlier list crlDer (when crlDer and crlDerLen are set;
 * only its entries are read, in order, whoever issued it) and one new entry
 * last, also for a serial already listed. The new entry's serial is that of
 * the serial text (serialTextLen characters, no NUL needed: "0x" and
 * hexadecimal digits, else the characters' codes), or else the serial of the
 * certificate stored with its key under certLabel (read up to its NUL).
 * thisUpdate and the revocation date are now; nextUpdate is now plus
 * nextUpdateDays days (negative days are kept; past 9999-12-31T23:59:59Z it
 * is that instant, and a time before year 0 gives 178). The two records add
 * the extensions of the list and of the new entry; empty ones are left out.
 * RFC 5280 wants a list to carry authorityKeyIdentifier and cRLNumber: pass
 * them in crlExtensions' der blob. reservedFlag is not read.
 *
 * Outputs: a file, when crlFileName and crlFileNameLen are set, replaced only
 * once complete: DER under the first crlFileNameLen characters of the name,
 * or with pemFormat set PEM ("-----BEGIN X509 CRL-----") under the whole
 * name; and a copy of the DER for ZEPKM_Free in *crlOut, *crlOutLen (made
 * also when the file fails, so free it then too).
 *
 * Results, in the order checked: 100 handle 0; 66 no output, crlOut without
 * crlOutLen, neither serialText nor certLabel, a NULL caLabel, or a NULL
 * pointer with a non-zero length (*crlOut is NULL from here on unless the
 * copy is made); 100 a handle not open; 65 or 2 a record that does not
 * read; 111 no key with a certificate under caLabel; 1 a code that does not
 * fit the key; 2 an earlier list that is no DER revocation list; 66 neither
 * a serial text nor a certificate label of non-zero length; 1 no key with a
 * certificate under certLabel; 88 the file cannot be made, 91 it cannot be
 * written; 79 no memory for the copy. The key database is not changed. */
ZEPKM_API int ZEPKM_RevokeCert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* crlDer, uint32_t crlDerLen,
                               const char* caLabel, uint32_t caLabelLen, const char* certLabel,
                               uint32_t certLabelLen, const char* serialText, uint32_t serialTextLen,
                               int nextUpdateDays, int sigAlgCode, const ZEPKM_CertExtReqItem* entryExtensions,
                               const ZEPKM_CertExtReqItem* crlExtensions, unsigned char reservedFlag,
                               const char* crlFileName, uint32_t crlFileNameLen, unsigned char pemFormat,
                               unsigned char** crlOut, uint32_t* crlOutLen);

/* Takes the DER of a SignedPublicKeyAndChallenge (SPKAC) apart, each piece
 * only when asked for, in a new block for ZEPKM_Free: the DER of its
 * SubjectPublicKeyInfo (spki and spkiLen both given; the form
 * ZEPKM_IssueCertWithSubjectInfo takes), the challenge as text up to its
 * first zero byte (challenge given), and the signature's whole bytes
 * (signature and signatureLen both given; fewer than 8 bits give NULL and
 * 0). Nothing is verified: neither the signature nor the challenge. Check
 * the signature with the key before trusting the key. 66 NULL der or
 * derLen 0 (outputs untouched); 2 DER that is no SPKAC, a challenge byte
 * above 0x7F included; 79 no memory. On a failure every output asked for is
 * NULL and its length 0. */
ZEPKM_API int ZEPKM_DecodeSignedPublicKeyAndChallenge(const unsigned char* der, uint32_t derLen,
                                                      unsigned char** spki, uint32_t* spkiLen, char** challenge,
                                                      unsigned char** signature, uint32_t* signatureLen);

#ifdef __cplusplus
}
#endif

#endif /* ZEPKM_H */
