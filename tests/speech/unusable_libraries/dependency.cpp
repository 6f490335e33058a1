/*
 * Exports speech_dependency_ready, which always returns zero, for the dependent speech library to
 * call.
 */
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t speech_dependency_ready()
{
    return 0;
}
