#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/requestwindow.h"

namespace hinoteku::sync {
namespace {

// One case: a window of limit, and a script of what happens: 's' sends a
// request if one may go (else notes that none may), a digit n answers
// request n, 'x' stops. What is seen: for each 's' the request's number or
// '-' when none may go, for each answer the requests taken then, in order,
// in brackets; "done" at the end when nothing is left to take.
struct WindowCase {
  const char* name;
  std::size_t limit;
  std::string script;
  std::string seen;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

std::string play(const WindowCase& c) {
  RequestWindow w(c.limit);
  std::string out;
  for (char step : c.script) {
    if (step == 's') {
      out += w.canSend() ? std::to_string(w.send()) : "-";
    } else if (step == 'x') {
      w.stop();
      out += "x";
    } else {
      out += "[";
      for (std::size_t n : w.answered(std::size_t(step - '0'))) out += std::to_string(n);
      out += "]";
    }
  }
  if (w.done()) out += " done";
  return out;
}

class Window : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Window, SendsAndTakesInOrder) { EXPECT_EQ(play(GetParam()), GetParam().seen); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Window,
    ::testing::Values(
        WindowCase{"OneAtATime", 1, "ss0ss1x", "0-[0]1-[1]x done"},
        WindowCase{"UpToTheLimitOut", 3, "ssss", "012-"},
        WindowCase{"AnswersInOrder", 3, "sss012x", "012[0][1][2]x done"},
        // A later answer waits for those before it, then all go at once.
        WindowCase{"ALaterAnswerWaitsForTheFirst", 3, "sss210", "012[][][012]"},
        WindowCase{"AWaitingAnswerStillHoldsItsPlace", 2, "ss1s0ss", "01[]-[01]23"},
        // After a stop nothing goes, and what is out is still taken.
        WindowCase{"AStopSendsNoMoreAndTakesWhatIsOut", 4, "sssxs10", "012x-[][01]"},
        WindowCase{"DoneOnceTheLastIsTaken", 4, "sssx102", "012x[][01][2] done"},
        WindowCase{"AStopWithNothingOutIsDone", 2, "xs", "x- done"},
        // An answer to no request sent, or one taken already, changes nothing.
        WindowCase{"AnAnswerToNoRequestIsIgnored", 2, "s500x", "0[][0][]x done"},
        WindowCase{"NoLimitBelowOne", 0, "ss", "0-"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hinoteku::sync
