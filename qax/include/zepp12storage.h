// ZEPP12Storage: the PKCS #12 contents of one store with the password that
// protects them, bound to where they are kept (a file, or a ZEPString in
// memory), with the automatic-commit switch.
//
// Changes go through modify. With auto-commit on (the initial state), each
// change is encoded and written before it replaces the held contents, so a
// failed write leaves contents and target as they were. With it off,
// changes stay in memory and nothing is written until commitCurrentVersion,
// which writes the contents once when there are uncommitted changes.
//
// A new store (existing false) writes its empty contents at once, so that
// the file exists, or the string holds the encoding, from construction on.
//
// The storage takes no lock; the store shell serialises its callers.
#ifndef ZEPP12STORAGE_H
#define ZEPP12STORAGE_H

#include <functional>
#include <string>

#include "zepp12codec.h"
#include "zepp12contents.h"
#include "zeppasswordencryptor.h"
#include "zepqaxapi.h"
#include "zepstring.h"

class ZEPQAX_API ZEPP12Storage {
public:
    // Over the file at path. existing true reads it (574031 when missing,
    // then as ZEPP12Codec::decode) and takes its format code; false creates
    // it (574030 when it exists, leaving it untouched) in formatCode.
    ZEPP12Storage(const std::string& path, const ZEPPasswordEncryptor& password, bool existing, bool readOnly,
                  int formatCode, const ZEPP12Options& options = {});
    // A new file at path holding what content holds (its contents as they
    // stand, committed or not, its password and format), made in one
    // exclusive write: 574030 when path exists, and nothing is written.
    // Stale temporary files of the file writer at path are cleared first.
    ZEPP12Storage(const std::string& path, const ZEPP12Storage& content);
    // Over data, which must outlive the storage. existing true decodes the
    // bytes it holds; false starts empty and writes the encoding into data.
    ZEPP12Storage(ZEPString& data, const ZEPPasswordEncryptor& password, bool existing, bool readOnly,
                  int formatCode, const ZEPP12Options& options = {});
    // A copy shares the target: both write to the same file or string.
    ZEPP12Storage(const ZEPP12Storage&) = default;
    ZEPP12Storage& operator=(const ZEPP12Storage&) = default;

    const ZEPP12Contents& getContents() const noexcept { return m_contents; }
    const ZEPPasswordEncryptor& getPasswordEncryptor() const noexcept { return m_password; }
    int getFormatCode() const noexcept { return m_formatCode; }
    // The format of the writes from now on (checked when writing: 571002
    // for a code that is not 7, 8, 9 or 98).
    void setFormatCode(int formatCode) noexcept { m_formatCode = formatCode; }
    bool isReadOnly() const noexcept { return m_readOnly; }
    bool isFile() const noexcept { return m_data == nullptr; }
    const std::string& getPath() const noexcept { return m_path; }

    bool getAutoCommit() const noexcept { return m_autoCommit; }
    // Switching it on writes nothing by itself; callers commit afterwards.
    void setAutoCommit(bool on) noexcept { m_autoCommit = on; }
    bool hasUncommittedChanges() const noexcept { return m_dirty; }

    // Applies change to the contents (574009 on a read-only store; nothing
    // changes then). With auto-commit on, change works on a copy that
    // replaces the contents once written: if change or the write throws,
    // contents and target are as before. With it off, change works on the
    // contents in place (no copy per change in a run of inserts).
    void modify(const std::function<void(ZEPP12Contents&)>& change);
    // Puts the contents under a new password, committed like a change.
    void changePassword(const ZEPPasswordEncryptor& password);
    // Writes the contents when there are uncommitted changes.
    void commitCurrentVersion();

private:
    void writeOut(const ZEPP12Contents& contents, const ZEPPasswordEncryptor& password, bool exclusive);

    ZEPP12Contents m_contents;
    ZEPPasswordEncryptor m_password;
    ZEPP12Options m_options;
    std::string m_path;
    ZEPString* m_data = nullptr;
    int m_formatCode = ZEPP12_FORMAT_STRONG;
    bool m_readOnly = false;
    bool m_autoCommit = true;
    bool m_dirty = false;
};

#endif
