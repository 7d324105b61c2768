#include "zepstring.h"

#include "zepmem.h"

void ZEPString::wipe() noexcept {
    if (!empty()) zep_memset(data(), 0, size(), nullptr);
    clear();
}
