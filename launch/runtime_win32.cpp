// Lean stand-ins for the few parts of the C++ and C runtimes that the statically linked Windows
// executable would otherwise take whole. libstdc++'s own copies raise C++ exceptions, and with them
// come the unwinder, the exception runtime and the demangler of the verbose terminate handler; the
// launcher is built without exceptions, so each failure ends the process here instead. Linked into
// the Windows launcher only (cmake/windows-executable.cmake); the tests keep the standard runtime.
// Code that needs more of libstdc++ (iostreams, say) brings the library's own copies back, and the
// link then fails on their duplicate definitions rather than growing the executable unnoticed.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "report/fatal_error.h"
#include "report/messages.h"

// libstdc++ declares std::string's and std::wstring's members as instantiated inside the library,
// in a copy built with exceptions; instantiating them here, without, keeps that copy out of the
// executable.
template class std::basic_string<char>;
template class std::basic_string<wchar_t>;

namespace std {

// A container asked for more than it can ever hold is out of memory just the same.
void __throw_bad_alloc() { fatalError(message::kOutOfMemory); }
void __throw_bad_array_new_length() { fatalError(message::kOutOfMemory); }
void __throw_length_error(const char*) { fatalError(message::kOutOfMemory); }

// Only a fault in the launcher's own code gets here (a position past a string's end, a null
// string); the library would end in std::terminate and abort, and so does this.
void __throw_logic_error(const char*) { std::abort(); }
void __throw_out_of_range(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }

}  // namespace std

// The standard behaviour, asking the new handler until the memory comes, with fatalError where the
// library's copy would throw std::bad_alloc.
void* operator new(std::size_t size) {
    for (;;) {
        if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) fatalError(message::kOutOfMemory);
        handler();
    }
}

namespace __gnu_cxx {

// Nothing throws, so nothing can end here; replacing the handler keeps the demangler it prints
// exception names with out of the executable.
void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
