#!/usr/bin/env bash
# Makes seed inputs for the fuzz targets with the openssl command line:
# <out>/<target>/ for cert, crl, req, pkcs8, pkcs7, name, dn_text, pem,
# chain buffers, extension requests (extbuilder), ASN.1 value texts
# (textrep), p12, SPKACs (spkac), the attribute reader's encodings
# (attributes), issuing (issue) and keyring.
set -euo pipefail
out=${1:?usage: make-seeds.sh <folder>}
rm -rf "$out"
mkdir -p "$out"/{work,cert,crl,req,pkcs8,pkcs7,name,dn_text,pem,chain_buffer,extbuilder,textrep,p12,spkac,attributes,issue,keyring}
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
# Issuing: a flag byte, seven option texts, then a request, a certificate
# or (flag 2) a public key.
x=../issue
{ printf '\001\0\0\0\0digitalSignature\0serverAuth\0\0'; cat ../req/attrs.der; } > $x/request.bin
{ printf '\000true\0a@example.com\0192.0.2.1\0www.example.com\0\0\0any\0'; cat ../req/plain.der; } > $x/options.bin
{ printf '\001\0\0\0\0\0\0\0'; cat ../cert/leaf.der; } > $x/certificate.bin
q openssl pkey -in leaf.key -pubout -outform DER -out leaf-spki.der
{ printf '\002CN=seed\0\0\0\0\0\0\0'; cat leaf-spki.der; } > $x/spki.bin
# Texts of ASN.1 values: the first byte picks the reader (0 validity, 1 time,
# 2 name, 3 general name, 4 general names, 5 subtrees, 6 distribution-point
# name, 7 PSS, 8 extensions, 11 hex, 12 yes/no, 13 number).
t=../textrep
seed() { printf "\\$(printf %03o "$1")" > "$t/$2"; printf '%s' "$3" >> "$t/$2"; }
seed 0 validity.txt 'Validity= { NotBefore= 2024 1 1 0 0 0 NotAfter= +30 DAY }'
seed 0 validity-default.txt 'Validity= { }'
seed 1 time.txt '2050 12 31 23 59 59'
seed 1 time-relative.txt '+12 HR'
seed 2 name.txt $'Name= { Type= C Value= CN=Caf\\C3\\A9,O=Example,MAIL=a@example.com\n}'
seed 2 name-ia5.txt $'Name= { Type= IA5 Value= "CN=Test,C=US"\n}'
seed 2 name-bmp.txt 'Name= { Type= BMP Value= 0043004E003D0042 }'
seed 3 othername.txt $'GeneralName= { Choice= OtherName OID= 1.2.3.4 Type= IA5 Value= other\n}'
seed 3 ip.txt $'GeneralName= { Choice= IPAddress Type= C Value= 2001:db8::1\n}'
seed 3 rid.txt 'GeneralName= { Choice= RegisteredID Type= C Value= 1.2.840.113549 }'
seed 4 names.txt $'GeneralNames= { GeneralName= { Choice= RFC822Name Type= C Value= "a@example.com"\n} Critical= yes GeneralName= { Choice= DNSName Type= UTF8 Value= 6162 } }'
seed 5 subtrees.txt $'Subtrees= { GeneralSubtree= { GeneralName= { Choice= DNSName Type= IA5 Value= .example.com\n} Minimum= 01 Maximum= 05 } }'
seed 6 dpname.txt $'DistributionPoint= { FullName= { GeneralName= { Choice= UniformResID Type= C Value= http://crl.example/ca.crl\n} } }'
seed 7 pss.txt 'Pss= { Hash= sha256 MaskGen= mgf1 SaltLength= 256 TrailerField= 1 }'
seed 8 extensions.txt $'Extension= { OID= 2.5.29.19 Critical= yes Value= 30030101ff }\nIssuerAltName= { GeneralName= { Choice= DNSName Type= C Value= ca.example\n} }\nAuthorityKeyID= { KeyID= 0102 AuthorityID= { GeneralName= { Choice= DirectoryName Type= C Value= CN=CA\n} } AuthorityCertNum= 07 Critical= no }'
seed 8 extensions-dump.txt 'Extension= { OID= 2.5.29.17 Value= 3011 87 10 20010db8000000000000000000000001 } Extension= { OID= 2.5.29.31 Value= 3014 3012 a010 a00e 860c 687474703a2f2f63726c2f }'
seed 11 hex.txt '0102 abc Key='
seed 12 yesno.txt 'yes }'
seed 13 number.txt '18446744073709551615 }'
# Signed public keys and challenges, as openssl spkac makes them.
openssl spkac -key ca.key -challenge 'seed challenge' 2>/dev/null | sed 's/^SPKAC=//' | openssl base64 -d -A > ../spkac/rsa-md5.der
openssl spkac -key leaf.key -digest sha256 -challenge '' 2>/dev/null | sed 's/^SPKAC=//' | openssl base64 -d -A > ../spkac/ec-sha256.der
# Encodings of every kind the attribute reader tries: certificates, public
# keys, a PKCS #1 key and revocation lists.
a=../attributes
cp ../cert/*.der ../crl/*.der $a/
q openssl pkey -in leaf.key -pubout -outform DER -out $a/ec-spki.der
q openssl pkey -in ca.key -pubout -outform DER -out $a/rsa-spki.der
q openssl rsa -in ca.key -RSAPublicKey_out -outform DER -out $a/rsa-pkcs1.der
q openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsa.param
q openssl genpkey -paramfile dsa.param -out dsa.key
q openssl pkey -in dsa.key -pubout -outform DER -out $a/dsa-spki.der
q openssl genpkey -algorithm ED25519 -out ed.key
q openssl pkey -in ed.key -pubout -outform DER -out $a/ed25519-spki.der
# PKCS #12 files under the password "fuzz" with the default 2,048 iterations
# (the cap of fuzz builds): the current default, the older 3DES and SHA-1
# MAC form, no MAC, certificates only, the key only.
p12() { q openssl pkcs12 -export -passout pass:fuzz -iter 2048 "$@"; }
p12 -in leaf.pem -inkey leaf.key -certfile ca.pem -name leaf -out ../p12/chain.p12
p12 -in leaf.pem -inkey leaf.key -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -out ../p12/older.p12
p12 -in leaf.pem -inkey leaf.key -nomac -out ../p12/nomac.p12
p12 -in chain.pem -nokeys -out ../p12/certs.p12
p12 -inkey leaf.key -nocerts -out ../p12/key.p12
# Keyrings under the password "fuzz". The first byte 1: the records alone
# (the target frames them); 0: a whole file.
be16() { printf "\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 & 255)))"; }
record() {  # label file-for-field-5 file-for-field-6 flags
  local c=0 l=0
  [ -n "$2" ] && c=$(stat -c %s "$2")
  [ -n "$3" ] && l=$(stat -c %s "$3")
  be16 $((${#1} + 1)); be16 0; be16 0; be16 0; be16 0; be16 "$c"; be16 "$l"
  printf "\\$(printf %03o "$4")\\000%s\\000" "$1"
  [ -n "$2" ] && cat "$2"
  [ -n "$3" ] && cat "$3"
  return 0
}
cat ../cert/leaf.der ../cert/ca.der > two-certs.der
{ printf '\001'; record ca ../cert/ca.der "" 1; record chain two-certs.der "" 0; record list "" ../crl/one.der 0; } \
  > ../keyring/records.bin
{ printf '\001'; record x "" "" 1; } > ../keyring/label.bin
{ printf '\067\110\001\001\000\000\000\000'; } > header8
{ printf fuzz; cat header8; } | openssl dgst -md5 -binary | head -c 8 > check
{ cat header8 check; record ca ../cert/ca.der "" 1; head -c 16 /dev/zero; } > body
{ printf '\000'; cat body; { printf fuzz; cat body; } | openssl dgst -md5 -binary; } > ../keyring/whole.bin
cd .. && rm -rf work
