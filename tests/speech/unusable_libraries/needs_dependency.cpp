// A speech library that needs another shared library, which the loader will
// not find beside it.

#include <cstdint>

extern "C" int32_t speech_dependency_ready();

extern "C" __attribute__((visibility("default"))) int32_t nvdaController_speakText(const char16_t*)
{
    return speech_dependency_ready();
}
