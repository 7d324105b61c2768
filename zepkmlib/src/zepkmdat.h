// Initialisers and releasers of the item records that only the library
// calls (the exported ones are in zepkm.h).
#ifndef ZEPKMDAT_H
#define ZEPKMDAT_H

#include "zepkm.h"

extern "C" {
void ZEPKM_InitCertReqInfoItem(ZEPKM_CertReqInfoItem** item);
void ZEPKM_InitCertReqItem(ZEPKM_CertReqItem** item);
void ZEPKM_InitCertExtensions(ZEPKM_CertExtensions** item);
void ZEPKM_InitCertExtItem(ZEPKM_CertExtItem** item);

void ZEPKM_FreeCertExtensions(ZEPKM_CertExtensions* item);
void ZEPKM_FreeCertExtItem(ZEPKM_CertExtItem* item);
void ZEPKM_FreeCertExtItemList(ZEPKM_CertExtItemList* list);
}

#endif
