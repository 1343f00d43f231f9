// One libFuzzer program per target of fuzz_targets.h, chosen by MORVELIN_FUZZ_TARGET.

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return morvelin::fuzz::MORVELIN_FUZZ_TARGET(data, size);
}
