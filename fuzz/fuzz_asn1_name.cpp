// Fuzz target: DER and BER input decoded as ZEPASNx500Name.
#include "asn1_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzASN1<ZEPASNx500Name>(data, size); }
