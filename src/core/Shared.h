#pragma once

// Services exist once per process, created on first use and never destroyed
// (so no destruction-order surprises at exit). Each service declares
//
//     static Foo& shared();   // implemented as: return sharedInstance<Foo>();
//
// and keeps a public constructor that takes its dependencies (storage, clock,
// backends) so tests can build private instances with fakes and temporary
// storage. Production code reaches services only through shared().
template <typename T>
T& sharedInstance()
{
    static T* const instance = new T();
    return *instance;
}
