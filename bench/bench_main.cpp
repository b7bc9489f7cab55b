// The benchmarks' own main: the windows need a QApplication, set up as the
// program sets up its own, before any benchmark runs.
#include <QApplication>

#include <benchmark/benchmark.h>

#include "benchenv.h"
#include "toolkit/appsetup.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  QApplication app(argc, argv);
  hinoteku::setUpApplication(app);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  hinoteku::bench::printQueryPlans();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
