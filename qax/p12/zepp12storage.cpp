/*
 * Keeps the contents of a PKCS #12 store in memory and writes them back as a whole to a file or to
 * a caller's string. The constructors either decode existing data, which also sets the format
 * code, or write a new store at once. Changes pass through modify: with auto-commit they are
 * written immediately, otherwise they set m_dirty and wait for commitCurrentVersion. All writing
 * goes through writeOut, which encodes with the current format code and options.
 */
#include "zepp12storage.h"

#include "zepfilewriter.h"
#include "zepp12file.h"
#include "zepp12internal.h"

using zepp12::fail;

ZEPP12Storage::ZEPP12Storage(const std::string& path, const ZEPPasswordEncryptor& password, bool existing,
                             bool readOnly, int formatCode, const ZEPP12Options& options)
    : m_password(password), m_options(options), m_path(path), m_formatCode(formatCode), m_readOnly(readOnly) {
    if (path.empty()) fail(ZEP_ERR_BAD_ARGUMENT, "no file name");
    if (existing) {
        ZEPBuffer bytes = ZEPP12File::read(path);
        ZEPP12ReadInfo info;
        m_contents = ZEPP12Codec::decode(bytes.data(), bytes.size(), m_password, m_options, &info);
        // The format found in the data replaces the argument, so later writes keep to it.
        m_formatCode = info.formatCode;
        return;
    }
    if (readOnly) fail(ZEP_ERR_BAD_ARGUMENT, "a new PKCS #12 file cannot be read-only");
    if (!zepp12IsKnownFormat(formatCode)) fail(ZEP_ERR_BAD_ARGUMENT, "unknown PKCS #12 format code");
    if (ZEPP12File::exists(path)) fail(ZEPP12_ERR_ALREADY_EXISTS, "file exists: " + path);
    ZEPRemoveStaleTemporaries(path);
    writeOut(m_contents, m_password, true);
}

// Copies what the other store holds in memory, uncommitted changes included, to a new file at
// path.
ZEPP12Storage::ZEPP12Storage(const std::string& path, const ZEPP12Storage& content)
    : m_contents(content.m_contents),
      m_password(content.m_password),
      m_options(content.m_options),
      m_path(path),
      m_formatCode(content.m_formatCode) {
    if (path.empty()) fail(ZEP_ERR_BAD_ARGUMENT, "no file name");
    if (!zepp12IsKnownFormat(m_formatCode)) fail(ZEP_ERR_BAD_ARGUMENT, "unknown PKCS #12 format code");
    if (ZEPP12File::exists(path)) fail(ZEPP12_ERR_ALREADY_EXISTS, "file exists: " + path);
    ZEPRemoveStaleTemporaries(path);
    writeOut(m_contents, m_password, true);
}

ZEPP12Storage::ZEPP12Storage(ZEPString& data, const ZEPPasswordEncryptor& password, bool existing,
                             bool readOnly, int formatCode, const ZEPP12Options& options)
    : m_password(password), m_options(options), m_data(&data), m_formatCode(formatCode), m_readOnly(readOnly) {
    if (existing) {
        ZEPP12ReadInfo info;
        m_contents = ZEPP12Codec::decode(data.data(), data.size(), m_password, m_options, &info);
        m_formatCode = info.formatCode;
        return;
    }
    if (!zepp12IsKnownFormat(formatCode)) fail(ZEP_ERR_BAD_ARGUMENT, "unknown PKCS #12 format code");
    writeOut(m_contents, m_password, false);
}

void ZEPP12Storage::writeOut(const ZEPP12Contents& contents, const ZEPPasswordEncryptor& password,
                             bool exclusive) {
    ZEPBuffer bytes = ZEPP12Codec::encode(contents, password, m_formatCode, m_options);
    // m_data decides the target. It points to the caller's string, which must outlive this object.
    if (m_data) m_data->assign(bytes.view());
    else ZEPP12File::write(m_path, bytes.data(), bytes.size(), exclusive);
}

void ZEPP12Storage::modify(const std::function<void(ZEPP12Contents&)>& change) {
    if (m_readOnly) fail(ZEPP12_ERR_READ_ONLY, "PKCS #12 store opened read-only");
    if (!m_autoCommit) {
        change(m_contents);
        m_dirty = true;
        return;
    }
    // The change is made on a copy and written first, so if change or writeOut throws, m_contents
    // still matches what is stored.
    ZEPP12Contents next = m_contents;
    change(next);
    writeOut(next, m_password, false);
    m_contents = std::move(next);
    m_dirty = false;
}

void ZEPP12Storage::changePassword(const ZEPPasswordEncryptor& password) {
    if (m_readOnly) fail(ZEPP12_ERR_READ_ONLY, "PKCS #12 store opened read-only");
    if (m_autoCommit) {
        // Written under the new password before m_password is replaced; a failed write leaves the
        // old password in force.
        writeOut(m_contents, password, false);
        m_dirty = false;
    } else {
        // Nothing is encrypted again yet; the next commit uses the new password.
        m_dirty = true;
    }
    m_password = password;
}

void ZEPP12Storage::commitCurrentVersion() {
    if (!m_dirty) return;
    writeOut(m_contents, m_password, false);
    m_dirty = false;
}
