// Fuzz target: DER and BER input decoded as ZEPASNCertificateList.
#include "asn1_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzASN1<ZEPASNCertificateList>(data, size); }
