// ZEPQAX_API marks what libzep8qax_64.so exports: the classes, class
// templates and functions declared in these headers. The library is built
// with hidden visibility, so everything else in it (its private headers,
// the bundled ML-DSA and ML-KEM code) stays inside.
#ifndef ZEPQAXAPI_H
#define ZEPQAXAPI_H

#ifndef ZEPQAX_API
#define ZEPQAX_API __attribute__((visibility("default")))
#endif

#endif
