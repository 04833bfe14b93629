// Linux has no logged-on user's sign-in of the Windows kind; the transport signs in to a proxy with the
// user's Kerberos ticket through GSS-API itself.
#include "zozure/net/proxy_signin.h"

namespace zozure {

bool UseLoggedOnUserProxySignIn(CURL*, unsigned long) { return false; }

}  // namespace zozure
