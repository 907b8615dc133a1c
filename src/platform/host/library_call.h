// A call looked up in a library the program loads itself (dlopen) when it is
// first needed, as SDL, Xlib and zlib are: the program links none of them.
#pragma once

#include <dlfcn.h>

namespace talvex {

// Sets `call` to `name` in `library` (null when the library is not loaded
// or lacks it); true when it was found.
template <typename Call>
bool find_library_call(void* library, const char* name, Call& call) {
    call = library != nullptr ? reinterpret_cast<Call>(dlsym(library, name)) : nullptr;
    return call != nullptr;
}

}  // namespace talvex
