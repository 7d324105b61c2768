// Data sources of certificate validation: where a validator finds trust
// anchors, issuer certificates and revocation lists.
//
//   ZEPDataSource        the abstract source (an LDAP directory, a store, memory)
//   ZEPMemoryDataSource  certificates and revocation lists held in memory
//   ZEPP12DataSource     every certificate and revocation list of a data store
//   ZEPDBDataSource      the same for a key database ("ZEPDBDataStore")
//   ZEPTrustPoints       the certificates of a data store's trusted items
//   ZEPDBTrustPoints     the same for a key database
//
// QUERIES. getCACertificates and getUserCertificates take a subject name,
// getCRLs and getARLs an issuer name, getViaURI a text. Each answers with a
// new container owned by the caller holding decoded copies (empty, never
// null, when nothing matches). Names match as ZEPASNx500Name::compare says.
// A source that cannot answer raises; a validation asking it fails with that
// exception's number.
//
// TRUST. A source is no anchor by itself: the certificates of the sources a
// validation method gets in its trusted set are its anchors, those of the
// intermediate set only issuers, and the revocation set is asked for
// revocation lists. ZEPTrustPoints and ZEPDBTrustPoints hold only what the
// store marks trusted, so they may stand in the trusted set.
//
// COPIES. The store sources read the store once, when they are made: later
// changes of the store do not reach them. duplicate gives an independent
// source (the memory sources share their immutable contents with it).
//
// THREADS. A source may be queried by several threads at once; it is not
// changed after construction.
#ifndef ZEPVALDATASOURCE_H
#define ZEPVALDATASOURCE_H

#include <memory>
#include <vector>

#include "zepasn.h"
#include "zepcommon.h"
#include "zepdatastore.h"

class ZEPVALCertificate;
class ZEPVALCrl;
struct ZEPVALSourceData;

using ZEPVALCertificateRef = std::shared_ptr<const ZEPVALCertificate>;
using ZEPVALCrlRef = std::shared_ptr<const ZEPVALCrl>;

class ZEPQAX_API ZEPDataSource {
public:
    virtual ~ZEPDataSource();

    // ---- virtual operations, in slot order ----------------------------------
    virtual std::unique_ptr<ZEPDataSource> duplicate() const = 0;
    virtual std::unique_ptr<ZEPASNCertificateContainer> getCACertificates(const ZEPASNx500Name& subject) = 0;
    virtual std::unique_ptr<ZEPASNCertificateContainer> getUserCertificates(const ZEPASNx500Name& subject) = 0;
    // Authority revocation lists of an issuer.
    virtual std::unique_ptr<ZEPASNCRLContainer> getARLs(const ZEPASNx500Name& issuer) = 0;
    // Certificate revocation lists of an issuer.
    virtual std::unique_ptr<ZEPASNCRLContainer> getCRLs(const ZEPASNx500Name& issuer) = 0;
    // What the text names (certificates and revocation lists, any order).
    virtual std::unique_ptr<ZEPASNObjectContainer> getViaURI(const ZEPString& uri) = 0;
    virtual ZEPString getText() const;
    virtual int isKindOf(const char* className) const;
    virtual ZEPString getInstanceName() const;

    // ---- what the validators ask ---------------------------------------------
    // Every certificate whose subject is the name (CA and user certificates
    // alike), appended to out. The base form asks the two queries above and
    // wraps what they answer.
    virtual void findCertificates(const ZEPASNx500Name& subject, std::vector<ZEPVALCertificateRef>& out);
    // The revocation lists of an issuer (with its authority revocation
    // lists when forCA), appended to out.
    virtual void findCrls(const ZEPASNx500Name& issuer, bool forCA, std::vector<ZEPVALCrlRef>& out);

protected:
    ZEPDataSource() noexcept = default;
    ZEPDataSource(const ZEPDataSource&) = default;
    ZEPDataSource& operator=(const ZEPDataSource&) = default;
};

class ZEPQAX_API ZEPMemoryDataSource : public ZEPDataSource {
public:
    // Takes both containers over (either may be null). Objects whose DER
    // cannot be read back are left out.
    ZEPMemoryDataSource(std::unique_ptr<ZEPASNCertificateContainer> certificates,
                        std::unique_ptr<ZEPASNCRLContainer> crls);
    // From DER: each buffer one certificate or one revocation list as
    // received. Bytes that do not decode raise ZEPASNException.
    ZEPMemoryDataSource(const std::vector<ZEPBuffer>& certificates, const std::vector<ZEPBuffer>& crls);
    ~ZEPMemoryDataSource() override;

    std::unique_ptr<ZEPDataSource> duplicate() const override;
    std::unique_ptr<ZEPASNCertificateContainer> getCACertificates(const ZEPASNx500Name& subject) override;
    std::unique_ptr<ZEPASNCertificateContainer> getUserCertificates(const ZEPASNx500Name& subject) override;
    // None: a memory source keeps its lists as revocation lists.
    std::unique_ptr<ZEPASNCRLContainer> getARLs(const ZEPASNx500Name& issuer) override;
    std::unique_ptr<ZEPASNCRLContainer> getCRLs(const ZEPASNx500Name& issuer) override;
    // None: a memory source has no addresses.
    std::unique_ptr<ZEPASNObjectContainer> getViaURI(const ZEPString& uri) override;
    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

    void findCertificates(const ZEPASNx500Name& subject, std::vector<ZEPVALCertificateRef>& out) override;
    void findCrls(const ZEPASNx500Name& issuer, bool forCA, std::vector<ZEPVALCrlRef>& out) override;

    size_t getCertificateCount() const noexcept;
    size_t getCrlCount() const noexcept;

protected:
    explicit ZEPMemoryDataSource(std::shared_ptr<const ZEPVALSourceData> data) noexcept;
    ZEPMemoryDataSource(const ZEPMemoryDataSource& other) = default;
    const std::shared_ptr<const ZEPVALSourceData>& data() const noexcept { return m_data; }

private:
    std::shared_ptr<const ZEPVALSourceData> m_data;
};

// Every certificate of the store (certificate and key-certificate items) and
// every revocation list, whatever their trust.
class ZEPQAX_API ZEPP12DataSource : public ZEPMemoryDataSource {
public:
    explicit ZEPP12DataSource(ZEPDataStore& store);
    std::unique_ptr<ZEPDataSource> duplicate() const override;
    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

protected:
    ZEPP12DataSource(const ZEPP12DataSource& other) = default;
};

// ZEPP12DataSource over a key database; another store raises ZEPException
// 571002.
class ZEPQAX_API ZEPDBDataSource : public ZEPP12DataSource {
public:
    explicit ZEPDBDataSource(ZEPDataStore& keyDatabase);
    std::unique_ptr<ZEPDataSource> duplicate() const override;
    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

protected:
    ZEPDBDataSource(const ZEPDBDataSource& other) = default;
};

// The certificates of the store's trusted items, self-signed or not; no
// revocation lists.
class ZEPQAX_API ZEPTrustPoints : public ZEPMemoryDataSource {
public:
    explicit ZEPTrustPoints(ZEPDataStore& store);
    std::unique_ptr<ZEPDataSource> duplicate() const override;
    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

protected:
    ZEPTrustPoints(const ZEPTrustPoints& other) = default;
};

// ZEPTrustPoints over a key database; another store raises 571002.
class ZEPQAX_API ZEPDBTrustPoints : public ZEPTrustPoints {
public:
    explicit ZEPDBTrustPoints(ZEPDataStore& keyDatabase);
    std::unique_ptr<ZEPDataSource> duplicate() const override;
    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

protected:
    ZEPDBTrustPoints(const ZEPDBTrustPoints& other) = default;
};

#endif
