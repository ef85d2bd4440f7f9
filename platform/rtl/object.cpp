/*
 * Finds an object's class name at run time by demangling its dynamic type and cutting off the
 * namespaces.
 */
#include "platform/rtl/object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kym {

AnsiString TObject::ClassName() const
{
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, so free must release the result.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    AnsiString name = (status == 0 && demangled) ? AnsiString(demangled.get()) : AnsiString(mangled);
    auto colon = name.rfind("::");
    return colon == AnsiString::npos ? name : name.substr(colon + 2);
}

} // namespace kym
