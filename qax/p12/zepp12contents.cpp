/*
 * Marks key and secret values as sensitive when a bag is built, and counts the bags of one kind by
 * scanning all.
 */
#include "zepp12contents.h"

#include <algorithm>

ZEPP12Bag::ZEPP12Bag(ZEPP12BagKind bagKind, ZEPBuffer bagValue) : kind(bagKind), value(std::move(bagValue)) {
    if (kind == ZEPP12BagKind::KEY || kind == ZEPP12BagKind::SECRET) value.setSensitiveData();
}

size_t ZEPP12Contents::count(ZEPP12BagKind kind) const {
    return static_cast<size_t>(
        std::count_if(bags.begin(), bags.end(), [kind](const ZEPP12Bag& b) { return b.kind == kind; }));
}
