#include "core/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantrel {

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace vantrel
