#include "zozure/net/request.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

// An answer's head read line by line as the HTTP client hands it over: the head that counts is
// the final answer's, with canonical names, values trimmed, folded lines joined and several
// values of one name kept in order.
TEST(AnswerHead, ReadsTheFinalAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int status;
    HeaderMap header;
    bool done;
  } cases[] = {
      {"plain", {"HTTP/1.1 200 OK\r\n", "content-type:  text/html \r\n", "\r\n"}, 200,
       {{"Content-Type", {"text/html"}}}, true},
      {"interim answers are forgotten",
       {"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n",
        "\r\n", "HTTP/1.1 204 No Content\r\n", "\r\n"},
       204, {}, true},
      {"a proxy's answer to CONNECT is forgotten",
       {"HTTP/1.1 200 Connection established\r\n", "Via: proxy\r\n", "\r\n", "HTTP/1.1 429 Too Many\r\n",
        "Retry-After: 7\r\n", "\r\n"},
       429, {{"Retry-After", {"7"}}}, true},
      {"folded and repeated",
       {"HTTP/1.1 302 Found\r\n", "X-Long: one\r\n", "\t two\r\n", "Set-Cookie: a=1\r\n", "set-cookie: b=2\r\n",
        "no colon here\r\n", "\r\n"},
       302, {{"Set-Cookie", {"a=1", "b=2"}}, {"X-Long", {"one two"}}}, true},
      {"cut off before the blank line", {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n"}, 200,
       {{"Content-Length", {"5"}}}, false},
      {"an interim answer alone", {"HTTP/1.1 100 Continue\r\n", "\r\n"}, 100, {}, false},
      {"a status that does not read", {"HTTP/1.1 abc\r\n", "\r\n"}, 0, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerHead head;
    bool lastEnded = false;  // whether the last line read ended a final answer's head
    for (const auto& line : c.lines) lastEnded = head.Read(line);
    EXPECT_EQ(head.Status, c.status);
    EXPECT_EQ(head.Header, c.header);
    EXPECT_EQ(head.Done(), c.done);
    EXPECT_EQ(lastEnded, c.done);
    head.Clear();
    EXPECT_EQ(head.Status, 0);
    EXPECT_TRUE(head.Header.empty());
    EXPECT_FALSE(head.Done());
  }
}

}  // namespace
}  // namespace zozure
