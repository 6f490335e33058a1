// A library under the speech library's file name that loads but does not
// export nvdaController_speakText: only a neighbouring function of the real
// controller client.

#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t nvdaController_testIfRunning()
{
    return 0;
}
