#pragma once

// How many trials a fault-injection test runs, and the rows of the figures
// table that scripts/reliability.sh prints.

#include <string>

namespace hinoteku::reliability {

// Trials per test: a handful by default, as many as HINOTEKU_TRIALS asks for
// in the long runs of scripts/reliability.sh.
int trials(int ordinary);

// The long runs also take the larger shapes of each fault (a whole year's entry).
bool longRun();

// One row of the figures table. A count of -1 was not measured by this test.
struct Figure {
  std::string fault;
  int trials = 0;
  int lost = 0;          // entries that had been saved and are gone
  int halfWritten = 0;   // entries or settings left with only part of their rows
  int filesChanged = -1; // files that differ from what they were before the fault
  int failures = -1;     // failures a person had to be told of
  int told = -1;         // of those, the ones told in a message box
  std::string finding;
};

// Appends the figure to the file named by HINOTEKU_FIGURES, when there is one.
void report(const Figure& f);

}  // namespace hinoteku::reliability
