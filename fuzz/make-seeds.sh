#!/usr/bin/env bash
# Makes seed inputs for the fuzz targets with the openssl command line:
# <out>/<target>/ for cert, crl, req, pkcs8, pkcs7, name and chain buffers.
set -euo pipefail
out=${1:?usage: make-seeds.sh <folder>}
rm -rf "$out"
mkdir -p "$out"/{work,cert,crl,req,pkcs8,pkcs7,name,dn_text,pem,chain_buffer,extbuilder}
cd "$out/work"
q() { "$@" >/dev/null 2>&1; }

q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/C=US/O=Example Trust/CN=Seed CA' -days 3650 \
  -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' -out ca.pem
q openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key \
  -subj '/C=US/ST=State/L=City/O=Example Works/OU=Sales+OU=R&D/CN=www.example.com/emailAddress=a@example.com' -out leaf.csr
printf 'subjectAltName=DNS:www.example.com,IP:192.0.2.1,URI:https://example.com/,email:a@example.com\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid,issuer\ncertificatePolicies=2.23.140.1.2.1\ncrlDistributionPoints=URI:http://crl.example.com/ca.crl\nauthorityInfoAccess=OCSP;URI:http://ocsp.example.com\nnameConstraints=permitted;DNS:.example.com\n' > v3.ext
q openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 4660 -days 30 -extfile v3.ext -out leaf.pem
q openssl x509 -req -in leaf.csr -signkey leaf.key -days 30 -out v1.pem
for c in ca leaf v1; do q openssl x509 -in $c.pem -outform DER -out ../cert/$c.der; done

q openssl req -new -key leaf.key -subj '/CN=plain' -outform DER -out ../req/plain.der
q openssl req -new -key ca.key -subj '/CN=attributes' -addext 'subjectAltName=DNS:r.example.com' -outform DER -out ../req/attrs.der

q openssl pkcs8 -topk8 -nocrypt -in leaf.key -outform DER -out ../pkcs8/ec.der
q openssl pkcs8 -topk8 -nocrypt -in ca.key -outform DER -out ../pkcs8/rsa.der

cat leaf.pem ca.pem > chain.pem
q openssl crl2pkcs7 -nocrl -certfile chain.pem -outform DER -out ../pkcs7/chain.der
printf 'seed message\n' > msg.txt
q openssl cms -sign -stream -binary -in msg.txt -signer ca.pem -inkey ca.key -outform DER -out ../pkcs7/streamed.ber
q openssl cms -sign -keyid -nodetach -binary -in msg.txt -signer ca.pem -inkey ca.key -outform DER -out ../pkcs7/keyid.der

touch index.txt
echo 1000 > crlnumber
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\ncrlnumber=crlnumber\ndefault_md=sha256\ndefault_crl_days=7\n' > ca.cnf
q openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out empty.crl
q openssl ca -config ca.cnf -revoke leaf.pem -crl_reason keyCompromise -keyfile ca.key -cert ca.pem
q openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out one.crl
for c in empty one; do q openssl crl -in $c.crl -outform DER -out ../crl/$c.der; done

# Names: the subject of each request.
for r in ../req/*.der; do
  line=$(openssl asn1parse -inform DER -in "$r" | awk '/d=2/ && /cons: SEQUENCE/ {print; exit}')
  off=$(echo "$line" | sed 's/:.*//; s/ //g')
  hl=$(echo "$line" | sed 's/.*hl=\([0-9]*\).*/\1/')
  len=$(echo "$line" | sed 's/.*l= *\([0-9]*\) cons.*/\1/')
  q openssl asn1parse -inform DER -in "$r" -offset "$off" -length $((hl + len)) -noout -out "../name/$(basename "$r")"
done
# Name texts, and armored files of several kinds.
printf '%s' 'CN=www.example.com,OU=Sales+OU=R&D,O=Example\, Inc.,L=City,ST=State,C=US' > ../dn_text/plain.txt
printf '%s' 'CN="quoted, value",O=#0c0461626364,DC=example,DC=com,EMAIL=a@example.com' > ../dn_text/special.txt
printf '%s' '1.2.3.4=value,SERIALNUMBER=42,UID=u1,T=Mr,POSTALCODE=12345,STREET=Main St' > ../dn_text/oids.txt
cp ca.pem ../pem/cert.pem
cp leaf.csr ../pem/req.pem
openssl x509 -in ca.pem -text > ../pem/text-and-cert.pem
sed 's/$/\r/' leaf.pem > ../pem/crlf.pem
q openssl crl2pkcs7 -nocrl -certfile chain.pem -out ../pem/p7.pem
{ echo '-----BEGIN PRIVACY-ENHANCED MESSAGE-----'; echo 'Proc-Type: 4,MIC-ONLY'; echo 'Content-Domain: RFC822'; echo; sed '1d;$d' ca.pem; echo '-----END PRIVACY-ENHANCED MESSAGE-----'; } > ../pem/mic-only.pem
# Chain buffers: a 3-byte big-endian length before each DER certificate.
entry() { local n; n=$(stat -c %s "$1"); printf "\\$(printf %03o $((n >> 16 & 255)))\\$(printf %03o $((n >> 8 & 255)))\\$(printf %03o $((n & 255)))"; cat "$1"; }
{ entry ../cert/leaf.der; entry ../cert/ca.der; } > ../chain_buffer/leaf-ca.bin
entry ../cert/ca.der > ../chain_buffer/ca.bin
{ entry ../cert/v1.der; entry ../cert/leaf.der; entry ../cert/ca.der; } > ../chain_buffer/three.bin
# Extension requests: seven NUL-ended option texts (ca, san_emailaddr,
# san_ipaddr, san_dnsaddr, ku, eku, policy), then a DER list of extensions.
x=../extbuilder
printf 'true\0a@example.com\0192.0.2.1, 2001:db8::1\0www.example.com\0digitalSignature, keyCertSign\0serverAuth, 1.2.3.4\0any\0' > $x/all.bin
printf 'FALSE\0\0\0\0cRLSign,,decipherOnly\0any timeStamping SSLStepUpApproval\0 2.23.140.1.2.1\0' > $x/lists.bin
printf '\0\0\0\0\0-1.2\0anyPolicy\0' > $x/refused.bin
line=$(openssl asn1parse -inform DER -in ../cert/leaf.der | awk '/cont \[ 3 \]/ {getline; print; exit}')
off=$(echo "$line" | sed 's/:.*//; s/ //g'); hl=$(echo "$line" | sed 's/.*hl=\([0-9]*\).*/\1/'); len=$(echo "$line" | sed 's/.*l= *\([0-9]*\) cons.*/\1/')
q openssl asn1parse -inform DER -in ../cert/leaf.der -offset "$off" -length $((hl + len)) -noout -out leaf-extensions.der
{ printf 'true\0\0\0\0\0\0\0'; cat leaf-extensions.der; } > $x/blob.bin
cd .. && rm -rf work
