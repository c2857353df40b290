// A system library loaded when it is first needed rather than with the
// program: its functions are looked up by name into pointers of the types
// its own header declares.
//
// Use with a list macro of the functions, X(name) each:
//   struct Lib { TESS_LATER_FUNCTIONS(LIST) bool complete = false; };
//   const Lib& lib = win::LoadLater<Lib>("libfoo.so.1", [](void* h, Lib& l) {
//       return LIST(TESS_LATER_BIND) true; });
#pragma once

#include <dlfcn.h>

// A member pointer per function, named as the function.
#define TESS_LATER_MEMBER(name) decltype(&::name) name = nullptr;
#define TESS_LATER_FUNCTIONS(list) list(TESS_LATER_MEMBER)
// Binds one function of the library handle h into l; false when it lacks it.
#define TESS_LATER_BIND(name) win::BindLater(h, #name, l.name) &&

namespace win {

template <class F>
bool BindLater(void* library, const char* name, F& to)
{
    to = reinterpret_cast<F>(::dlsym(library, name));
    return to != nullptr;
}

// Lib with every function bound and complete set, or, when the library or
// one of its functions is not there, with complete false (its pointers are
// then not to be called). soname is the library's file name with its ABI
// version; bindAll(handle, lib) binds the functions and says whether all
// were there.
template <class Lib, class BindAll>
Lib LoadLater(const char* soname, BindAll bindAll)
{
    Lib lib;
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return lib;
    lib.complete = bindAll(handle, lib);
    return lib;
}

}  // namespace win
