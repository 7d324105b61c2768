// Error numbers of the key-database engine (574xxx), raised as ZEPDBException.
#ifndef ZEPDBERROR_H
#define ZEPDBERROR_H

enum : int {
    ZEPDB_ERR_OPEN = 574001,              // a file of the database could not be opened
    ZEPDB_ERR_NOT_OPEN = 574002,          // the connection was closed
    ZEPDB_ERR_CREATE = 574004,            // the database could not be created
    ZEPDB_ERR_DELETE = 574005,            // a file of the database could not be removed
    ZEPDB_ERR_NO_STORE = 574006,          // no database came back from an open
    ZEPDB_ERR_RECORD_NOT_FOUND = 574007,  // no record with that id in the table
    ZEPDB_ERR_READ = 574008,              // reading a file failed
    ZEPDB_ERR_WRITE = 574009,             // writing a file failed, or the connection is read-only
    ZEPDB_ERR_BUSY = 574010,              // the database lock was not obtained in time
    ZEPDB_ERR_ITEM_NOT_FOUND = 574012,    // no stored item matches what was asked for
    ZEPDB_ERR_PASSWORD = 574016,          // wrong password
    ZEPDB_ERR_NOT_KEYDB = 574017,         // not a key-database file (or a version we do not read)
    ZEPDB_ERR_DAMAGED = 574019,           // damaged, or a table rolled back to an older copy

    // Uniqueness violations on insert and update.
    ZEPDB_ERR_DUP_RECORD_ID = 574020,     // ids are assigned by the engine; not raised by it
    ZEPDB_ERR_DUP_LABEL = 574021,
    ZEPDB_ERR_DUP_SIGNATURE = 574022,
    ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE = 574023,
    ZEPDB_ERR_DUP_ISSUER_AND_SERIAL = 574024,
    ZEPDB_ERR_DUP_SUBJECT_PUBLIC_KEY_INFO = 574025,
    ZEPDB_ERR_DUP_UNSIGNED_CRL = 574026,

    ZEPDB_ERR_EXISTS = 574030,            // create: a file of the database is already there
    ZEPDB_ERR_NOT_EXIST = 574031,         // open: the key table does not exist
};

#endif
