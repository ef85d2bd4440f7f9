// The root of the program's polymorphic objects: what lists hold and class registries make.
#pragma once

#include "platform/rtl/types.h"

namespace kym {

class TObject {
public:
    virtual ~TObject() = default;
    // The class's own name without namespace ("TSched"), from the run-time type.
    AnsiString ClassName() const;
};

} // namespace kym
