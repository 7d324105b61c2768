// Mapping of the platform's error numbers to exported codes, and the dump
// of caught platform exceptions.
#define KM_TRACE_UNIT "zepkmqax"
#include <iterator>

#include "kmframe.h"

namespace {

struct Range {
    uint32_t first;
    uint32_t last;
    int code;
};

// Sorted, non-overlapping. Numbers in no range take the default below.
constexpr Range kMapping[] = {
    // general
    {571001, 571001, 79}, {571002, 571002, 65}, {571004, 571004, 80}, {571005, 571005, 82},
    {571006, 571008, 64}, {571009, 571009, 72}, {571010, 571010, 73}, {571011, 571012, 75},
    {571014, 571014, 77}, {571030, 571030, 88}, {571031, 571031, 91},
    // cryptography
    {572001, 572002, 32}, {572003, 572005, 34}, {572006, 572006, 39}, {572007, 572007, 43},
    {572008, 572011, 32}, {572012, 572013, 37}, {572014, 572014, 35}, {572015, 572015, 36},
    {572016, 572019, 32}, {572020, 572020, 62},
    // key database
    {574001, 574001, 6}, {574002, 574002, 11}, {574003, 574003, 7}, {574004, 574004, 8},
    {574005, 574005, 10}, {574006, 574006, 6}, {574007, 574007, 5}, {574008, 574008, 12},
    {574009, 574009, 13}, {574010, 574010, 155}, {574012, 574015, 78}, {574016, 574016, 16},
    {574017, 574017, 17}, {574019, 574019, 18}, {574020, 574020, 22}, {574021, 574021, 23},
    {574022, 574022, 24}, {574023, 574023, 25}, {574024, 574024, 26}, {574025, 574025, 27},
    {574026, 574026, 28}, {574027, 574029, 78}, {574030, 574030, 9}, {574031, 574031, 101},
    // validation
    {575001, 575001, 1}, {575002, 575002, 2}, {575003, 575003, 32}, {575004, 575004, 5},
    {575009, 575009, 147}, {575010, 575010, 146}, {575011, 575012, 53}, {575013, 575015, 45},
    {575016, 575017, 47}, {575018, 575018, 48}, {575019, 575019, 61}, {575020, 575020, 44},
    {575024, 575024, 59}, {575025, 575025, 52}, {575026, 575026, 156}, {575027, 575027, 52},
    {575028, 575028, 51}, {575029, 575029, 52}, {575030, 575030, 58}, {575031, 575031, 146},
    {575032, 575032, 148}, {575033, 575033, 157}, {575034, 575034, 158}, {575035, 575035, 159},
    {575038, 575038, 160}, {575042, 575042, 161}, {575043, 575043, 162}, {575044, 575044, 150},
    {575045, 575045, 163}, {575046, 575046, 164}, {575047, 575047, 165}, {575048, 575048, 166},
    {575049, 575049, 167}, {575050, 575050, 168}, {575051, 575051, 52}, {575052, 575052, 169},
    {575053, 575053, 170}, {575054, 575054, 171}, {575055, 575055, 172}, {575056, 575056, 173},
    {575057, 575057, 174}, {575058, 575058, 175}, {575059, 575059, 176}, {575060, 575060, 177},
    // directory
    {576004, 576004, 145}, {576008, 576008, 143}, {576009, 576009, 144},
    // token and object
    {577007, 577007, 16}, {577009, 577009, 23}, {577010, 577010, 24}, {577011, 577011, 27},
    {577012, 577012, 25}, {577013, 577013, 26},
    // a refused PIN and a failed call of a loaded module, wherever they surface
    {577014, 577014, 16}, {577903, 577903, 142}, {577905, 577905, 149}, {577909, 577910, 142},
    // ASN.1
    {82313217, 82313220, 2}, {82313221, 82313221, 4}, {82313222, 82313242, 2},
    {82313250, 82313250, 16}, {82313251, 82313251, 178},
};

constexpr bool sorted() {
    for (size_t i = 0; i < std::size(kMapping); ++i) {
        if (kMapping[i].first > kMapping[i].last) return false;
        if (i > 0 && kMapping[i - 1].last >= kMapping[i].first) return false;
    }
    return true;
}
static_assert(sorted(), "the error mapping must be sorted and free of overlaps");

}  // namespace

int KMQAX_MapErrorNumber(int number) noexcept {
    const uint32_t n = static_cast<uint32_t>(number);
    size_t lo = 0, hi = std::size(kMapping);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kMapping[mid].last < n) lo = mid + 1;
        else hi = mid;
    }
    if (lo < std::size(kMapping) && kMapping[lo].first <= n) return kMapping[lo].code;
    return (n >= 575000 && n <= 575999) ? ZEPKM_ERR_VALIDATION : ZEPKM_ERR_UNKNOWN;
}

int KMQAX_GetErrorCode(ZEPException& exception) {
    KM_TRACE_SCOPE("KMQAX_GetErrorCode()");
    const int number = exception.getError();
    exception.trace(ZEPTrace::s_defaultTracePtr, KM_TRACE_UNIT, __LINE__, KM_TRACE_COMPONENT);
    return KMQAX_MapErrorNumber(number);
}

void KMQAX_DumpException(ZEPException& exception) {
    KM_TRACE_SCOPE("KMQAX_DumpException()");
    exception.trace(ZEPTrace::s_defaultTracePtr, KM_TRACE_UNIT, __LINE__, KM_TRACE_COMPONENT);
}

int KMQAX_HandleException(ZEPException& exception) noexcept {
    try {
        KMQAX_DumpException(exception);
        return KMQAX_GetErrorCode(exception);
    } catch (...) {
        return KMQAX_MapErrorNumber(exception.getError());
    }
}
