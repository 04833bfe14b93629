/*
 * Runs a table of request bodies through decodeSendRequest and compares the three decoded texts,
 * or the refusal, with what each row expects.
 */
#include "ui/screen/send_request.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(SendRequestTest, DecodesTheFirstObject) {
  struct Case {
    const char* name;
    std::string body;
    // nullopt means the body must be refused, while sendRequest{} means it is accepted with all
    // three texts empty.
    std::optional<sendRequest> want;
  };
  // In {"email":"a","email":null} the null reaches scalar() without a string, so nothing
  // overwrites the stored "a". In the cut-short {"email":"a" the text is stored as well, but
  // end_object() is never called, complete() stays false and the result is none.
  const Case cases[] = {
      {"all three", R"({"email":"a@b.example","message":"hello","locale":"en"})", sendRequest{"a@b.example", "hello", "en"}},
      {"blanks around", " \n{\"email\":\"a\"}\n", sendRequest{"a", "", ""}},
      {"empty object", "{}", sendRequest{}},
      {"nulls read as empty", R"({"email":null,"message":null,"locale":null})", sendRequest{}},
      {"the last of a repeated key", R"({"email":"a","email":"b"})", sendRequest{"b", "", ""}},
      {"a null after a text keeps the text", R"({"email":"a","email":null})", sendRequest{"a", "", ""}},
      {"other keys of any kind", R"({"n":1,"b":true,"a":[{"email":2}],"o":{"message":[]},"message":"m"})",
       sendRequest{"", "m", ""}},
      {"nested keys do not count", R"({"o":{"email":"x"}})", sendRequest{}},
      {"what follows is not read", R"({"locale":"de"} {"locale":"en"} garbage)", sendRequest{"", "", "de"}},
      {"escapes", R"({"message":"\u00e9t\u00e9\n"})", sendRequest{"", "\xC3\xA9t\xC3\xA9\n", ""}},
      {"empty", "", std::nullopt},
      {"blank", "   ", std::nullopt},
      {"not JSON", "email=a", std::nullopt},
      {"an array", R"([{"email":"a"}])", std::nullopt},
      {"a text", R"("a")", std::nullopt},
      {"a number", "12", std::nullopt},
      {"null", "null", std::nullopt},
      {"cut short", R"({"email":"a")", std::nullopt},
      {"cut inside a text", R"({"email":"a)", std::nullopt},
      {"a number for a text", R"({"email":1})", std::nullopt},
      {"a boolean for a text", R"({"locale":true})", std::nullopt},
      {"an object for a text", R"({"message":{}})", std::nullopt},
      {"an array for a text", R"({"message":["a"]})", std::nullopt},
      {"bad UTF-8", "{\"message\":\"\xFF\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeSendRequest(c.body);
    // A mismatch has to end the test here, since the lines below dereference both optionals; the
    // remaining rows are then not run.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both sides are empty at this point, so a refused body has no fields to compare.
    if (!got) continue;
    EXPECT_EQ(got->email, c.want->email);
    EXPECT_EQ(got->message, c.want->message);
    EXPECT_EQ(got->locale, c.want->locale);
  }
}

}  // namespace
}  // namespace ui
