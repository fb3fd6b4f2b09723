// libFuzzer's entry, forwarding to one of the shared entry functions (FUZZ_ENTRY).

#include "fuzzcheck.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
#ifdef FUZZ_INIT
    FUZZ_INIT();
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FUZZ_ENTRY(data, size);
}
