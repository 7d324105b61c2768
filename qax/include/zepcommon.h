// Umbrella header of the platform layer's common services, with the export
// mark ZEPQAX_API (zepqaxapi.h).
#ifndef ZEPCOMMON_H
#define ZEPCOMMON_H

#include "zepbuffer.h"
#include "zepexception.h"
#include "zepmem.h"
#include "zepmutex.h"
#include "zepqaxapi.h"
#include "zepqaxglobal.h"
#include "zepsharedptr.h"
#include "zepstring.h"
#include "zepsys.h"
#include "zeptrace.h"
#include "zeputility.h"

#endif
