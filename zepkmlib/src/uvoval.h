// uvoval.h - the validation manager of a key database (UVOVALManager).
//
// A handle's registry entry owns at most one; operations that change the
// store's certificates or trust delete it so that the next validation builds
// a new one. Only what the registry needs is declared so far: the class,
// destroyed through its virtual destructor. The validation code completes it.
#ifndef UVOVAL_H
#define UVOVAL_H

class UVOVALManager {
public:
    UVOVALManager() = default;
    virtual ~UVOVALManager() = default;
};

#endif
