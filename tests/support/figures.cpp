/*
 * Reads the number of trials from the environment and appends results as tab-separated rows to a
 * file named there.
 */
#include "support/figures.h"

#include <QString>
#include <QtGlobal>

#include <fstream>

namespace hinoteku::reliability {

int trials(int ordinary) {
  bool ok = false;
  const int n = qEnvironmentVariable("HINOTEKU_TRIALS").toInt(&ok);
  // An unset variable, text that is no number, and 0 all give the ordinary count.
  return ok && n > 0 ? n : ordinary;
}

bool longRun() { return trials(0) >= 50; }

void report(const Figure& f) {
  const QString file = qEnvironmentVariable("HINOTEKU_FIGURES");
  if (file.isEmpty()) return;
  std::ofstream out(file.toStdString(), std::ios::app);
  out << f.fault << '\t' << f.trials << '\t' << f.lost << '\t' << f.halfWritten << '\t'
      << f.filesChanged << '\t' << f.failures << '\t' << f.told << '\t' << f.finding << '\n';
}

}  // namespace hinoteku::reliability
