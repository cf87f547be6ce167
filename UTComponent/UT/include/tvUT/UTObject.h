// CUTObject: the root of every object tvUT hands to the host.
//
// The host never deletes such an object itself; it calls Dispose, which
// deletes it inside the library, as its own class and with the library's own
// allocator. Copying copies nothing: the root carries no state.
//
// The interface has no virtual destructor, so that every compiler lays out
// its virtual table alike: a virtual destructor takes one slot under MSVC and
// two under GCC and Clang's Itanium rules, which would move every operation
// after it. Slot 0 is Dispose, slot 1 DeleteThis (where MSVC's hosts had the
// destructor), and the operations of the derived interfaces follow from
// slot 2, on every compiler and on both systems.
#ifndef TVUT_UTOBJECT_H
#define TVUT_UTOBJECT_H

#include <tvUT/UTTypes.h>

class TVUT_API CUTObject {
public:
    CUTObject(const CUTObject&);
    CUTObject& operator=(const CUTObject&);

    // Releases the object. It must not be used afterwards.
    virtual void Dispose();

protected:
    CUTObject();
    // Not virtual, and protected: objects are released with Dispose only.
    ~CUTObject();

    // Deletes the object through its own class's destructor; the library's
    // implementations provide it.
    virtual void DeleteThis() = 0;
};

#endif  // TVUT_UTOBJECT_H
