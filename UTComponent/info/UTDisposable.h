// CUTDisposable<Interface>: the base of the component's own classes that
// derive from CUTObject or from one of the exported interfaces.
//
// The exported interfaces have no virtual destructor (UTObject.h says why).
// Here the destructor becomes virtual, in a slot after every slot a host
// calls, and DeleteThis deletes through it: Dispose then runs the most
// derived destructor, also for classes derived further inside the component.
// No state and no locks of its own.
#ifndef TVUT_INFO_UTDISPOSABLE_H
#define TVUT_INFO_UTDISPOSABLE_H

#include <tvUT/UTObject.h>

template <class Interface>
class CUTDisposable : public Interface {
public:
    CUTDisposable() = default;
    CUTDisposable(const CUTDisposable&) = default;
    CUTDisposable& operator=(const CUTDisposable&) = default;
    virtual ~CUTDisposable() = default;

protected:
    void DeleteThis() final { delete this; }
};

#endif  // TVUT_INFO_UTDISPOSABLE_H
