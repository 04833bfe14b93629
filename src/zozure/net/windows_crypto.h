// The Windows certificate and crypto API, for files that also use OpenSSL. Include it after the
// OpenSSL headers: wincrypt.h defines X509_NAME and other names of OpenSSL's as macros, which are
// taken back here.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#undef X509_NAME
#undef X509_EXTENSIONS
#undef X509_CERT_PAIR
#undef PKCS7_SIGNER_INFO
#undef OCSP_REQUEST
#undef OCSP_RESPONSE
