/*
 * Checks two quick looks at an answer's raw text: whether its code asks for fewer requests, and
 * whether its nesting stays within a limit.
 */
#include "service/json_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace quavelin {
namespace {

TEST(json_answer, an_answer_asks_to_slow_down_by_its_top_level_code_alone) {
  struct example {
    std::string body;
    bool slow_down;
  };
  // Only the integers 405 and 406 directly in the outermost object count; a string, a fraction or
  // a code further in does not.
  const example examples[] = {
      {R"({"code":405,"message":"操作频繁，请稍候再试"})", true},
      {R"({"code":406})", true},
      {R"({"songs":[{"id":1,"code":200}],"equalizers":{},"code":405})", true},
      {R"({"code":405,"message":"cut sh)", true},  // the code is all it takes
      {R"({"code":200})", false},
      {R"({"data":{"code":405},"code":200})", false},
      {R"({"data":[{"code":405}]})", false},
      {R"({"code":"405"})", false},
      {R"({"code":405.0})", false},
      {R"({"code":{"code":405}})", false},
      {R"([405])", false},
      {R"({"code":18446744073709551111})", false},
      {"<html>405 Not Allowed</html>", false},
      {"", false},
      {std::string(100, '[') + R"({"code":405})" + std::string(100, ']'), false},
  };
  for (const example& e : examples) EXPECT_EQ(asks_to_slow_down(e.body), e.slow_down) << e.body;
}

TEST(json_answer, nesting_is_counted_outside_strings) {
  // The object and its two arrays make three levels.
  EXPECT_TRUE(nesting_within(R"({"a":[[1]]})", 3));
  EXPECT_FALSE(nesting_within(R"({"a":[[1]]})", 2));
  // The escaped quote does not end the string, so its brackets still do not count.
  EXPECT_TRUE(nesting_within(R"({"a":"[[[[\"[[["})", 1));
  // Closing brackets with nothing open must not upset the count for what follows.
  EXPECT_TRUE(nesting_within("]]]]{}", 1));
}

}  // namespace
}  // namespace quavelin
