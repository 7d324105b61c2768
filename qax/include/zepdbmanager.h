// ZEPDBManager: the manager of one key-database file (its records, password
// expiry and format). A handle's registry entry owns the manager of a key
// database it registered.
//
// Only what the registry needs is declared so far: the class, destroyed
// through its virtual destructor. The key-database store completes it.
#ifndef ZEPDBMANAGER_H
#define ZEPDBMANAGER_H

class ZEPDBManager {
public:
    ZEPDBManager() = default;
    virtual ~ZEPDBManager() = default;
};

#endif
