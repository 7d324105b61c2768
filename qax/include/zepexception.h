// Exceptions of the platform layer. Each carries the source file and line
// where it was raised, a numeric error and a text. Number families:
//   571xxx general, 572xxx cryptography, 574xxx key database,
//   575xxx validation, 576xxx directory, 577xxx token and object,
//   82313217 (0x04E80001) and up ASN.1.
#ifndef ZEPEXCEPTION_H
#define ZEPEXCEPTION_H

#include <cstdint>
#include <exception>
#include <string>

#include "zepqaxapi.h"

class ZEPTrace;

// General error numbers (571xxx).
enum : int {
    ZEP_ERR_OBJECT_MISSING = 571001,   // a needed object is missing / no memory
    ZEP_ERR_BAD_ARGUMENT = 571002,     // bad argument or state
    ZEP_ERR_UNSUPPORTED = 571004,      // unsupported option
    ZEP_ERR_MUTEX = 571005,            // a mutex operation failed
    ZEP_ERR_MUTEX_LOCK = 571006,
    ZEP_ERR_MUTEX_UNLOCK = 571007,
    ZEP_ERR_MUTEX_STATE = 571008,
    ZEP_ERR_THREAD_CREATE = 571009,
    ZEP_ERR_THREAD_WAIT = 571010,
    ZEP_ERR_LOAD = 571011,             // a shared object could not be loaded
    ZEP_ERR_LOAD_SYMBOL = 571012,
    ZEP_ERR_NOT_INITIALIZED = 571014,
    ZEP_ERR_INVALID_POINTER = 571016,  // misuse of a reference-counted pointer
};

class ZEPQAX_API ZEPException : public std::exception {
public:
    ZEPException(const char* file, int line, int error, const char* text = nullptr);
    ZEPException(const char* file, int line, int error, const std::string& text);
    ZEPException(const ZEPException&) = default;
    ZEPException& operator=(const ZEPException&) = default;
    ~ZEPException() override;

    int getError() const noexcept { return m_error; }
    const char* getFile() const noexcept { return m_file.c_str(); }
    int getLine() const noexcept { return m_line; }
    const char* getText() const noexcept { return m_text.c_str(); }
    const char* what() const noexcept override { return m_text.c_str(); }

    // The kind's class name ("ZEPException", "ZEPASNException", ...).
    virtual const char* getKind() const noexcept { return "ZEPException"; }

    // Writes the exception (kind, number, text, where it was raised) to the
    // trace object as one information record of the given source position.
    virtual void trace(ZEPTrace* trace, const char* file, int line, uint32_t component) const;

private:
    std::string m_file;
    int m_line;
    int m_error;
    std::string m_text;
};

#define ZEP_DECLARE_EXCEPTION_KIND(Name)                                      \
    class ZEPQAX_API Name : public ZEPException {                             \
    public:                                                                   \
        using ZEPException::ZEPException;                                     \
        const char* getKind() const noexcept override { return #Name; }       \
    }

ZEP_DECLARE_EXCEPTION_KIND(ZEPASNException);
ZEP_DECLARE_EXCEPTION_KIND(ZEPDBException);
ZEP_DECLARE_EXCEPTION_KIND(ZEPKRYException);
ZEP_DECLARE_EXCEPTION_KIND(ZEPVALException);
ZEP_DECLARE_EXCEPTION_KIND(ZEPDIRException);
ZEP_DECLARE_EXCEPTION_KIND(ZEPPKCS11Exception);

// Raise helpers that record the caller's position.
#define ZEP_THROW(Kind, error, text) throw Kind(__FILE__, __LINE__, (error), (text))

#endif
