#include "zozure/checks/portal.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

Fetched answer(int status, std::string location = "") {
  Fetched f;
  f.Status = status;
  f.Location = std::move(location);
  return f;
}

// A portal answers the plain-HTTP control URL with a redirect to its sign-in page or with a page
// of its own; the control's 204, an upgrade to its own HTTPS address, an error or no answer at all
// are no portal.
TEST(Portal, FromThePlainControlAnswer) {
  const std::string control = "connectivitycheck.gstatic.com";
  struct Case {
    const char* name;
    Fetched f;
    std::optional<std::string> want;
  } cases[] = {
      {"no answer", answer(0), std::nullopt},
      {"the control's 204", answer(204), std::nullopt},
      {"302 to the sign-in page", answer(302, "http://portal.lycee.lan/login?from=x"), "portal.lycee.lan"},
      {"303 to an https sign-in page", answer(303, "https://wifi.example.net:8443/"), "wifi.example.net"},
      {"relative redirect", answer(302, "/login"), control},
      {"upgrade to its own https address", answer(301, "https://connectivitycheck.gstatic.com/generate_204"),
       std::nullopt},
      {"upgrade, host in capitals", answer(301, "https://ConnectivityCheck.gstatic.com/generate_204"), std::nullopt},
      {"redirect without a location", answer(302), std::nullopt},
      {"a page in place", answer(200), ""},
      {"511 network authentication required", answer(511), ""},
      {"403 from a filter", answer(403), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PortalOf(c.f, control), c.want);
  }
}

TEST(Portal, PlainControlURL) {
  EXPECT_EQ(PlainControlURL("https://connectivitycheck.gstatic.com/generate_204"),
            "http://connectivitycheck.gstatic.com/generate_204");
  EXPECT_EQ(PlainControlURL("https://[2001:db8::1]:8443/x?y=1"), "http://[2001:db8::1]/x?y=1");
  EXPECT_EQ(PlainControlURL("::not a url"), "");
}

}  // namespace
}  // namespace zozure
